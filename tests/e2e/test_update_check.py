"""Update checks from the page against a local update server: what desktop_update_check answers
for each kind of server answer, the start-up check, and the diagnostic lines."""

import harness
from harness import CALL, E2ETestCase, wait_for
from update_support import (CHECK_FAILED, NOTHING_TO_INSTALL, Reply, UpdateServer, manifest,
                            update_windows)

# step(name, args): calls a command and reports how it settled under `name`; go(name): waits until
# the test adds the page /go/<name>.
STEPS = """
<script>
async function step(name, command) {
  var settled = await call(command);
  await report(name, settled);
  return settled;
}
async function go(name) {
  while (!(await fetch('/go/' + name, {cache: 'no-store'})).ok)
    await new Promise(function (r) { setTimeout(r, 100); });
}
async function after_start_up_check() {
  for (;;) {
    var status = await call('desktop_update_status');
    if (status.value.state !== 'idle' && status.value.state !== 'checking') return status;
    await new Promise(function (r) { setTimeout(r, 50); });
  }
}
</script>
"""


def status(state, **extra):
    return {"ok": True, "value": {"currentVersion": "0.1.4", "state": state, **extra}}


class UpdateCheckTest(E2ETestCase):
    update_server = False  # the test runs its own
    def setUp(self):
        super().setUp()
        self.updates = None

    def tearDown(self):
        if self.updates is not None:
            self.updates.stop()
        super().tearDown()

    def test_each_server_answer_gives_its_status(self):
        self.updates = UpdateServer([
            Reply(manifest("0.1.4")),                           # the start-up check
            Reply(manifest("0.1.4")),
            Reply(manifest("0.2.0")),
            Reply(manifest("0.1.3")),
            Reply("boom", status=500, content_type="text/plain"),
            Reply("<html>not json</html>", content_type="text/html"),
            Reply({"version": "0.2.0", "signature": "c2ln"}),
            Reply({"version": "0.2.0", "platforms": {"windows-x86_64": {"url": "http://x/y.exe"}}}),
            Reply(manifest("0.2.0", platform=True) | {"platforms": {"linux-x86_64": {"url": "u", "signature": "s"}}}),
            Reply(manifest("0.1.4")),
        ])
        self.web.page("/", """<script>
          (async function () {
            await report('after start', await after_start_up_check());
            for (var i = 0; i < 9; i++) await step('check ' + i, 'desktop_update_check');
            await step('status', 'desktop_update_status');
            await go('stopped');
            await step('stopped', 'desktop_update_check');
            await step('install', 'desktop_update_install');
          })();</script>""", head=CALL + STEPS)
        process = self.start_app()

        self.assertEqual(self.web.next_report("after start")["data"], status("up-to-date"))
        expected = [
            status("up-to-date"),
            status("available", version="0.2.0"),
            status("up-to-date"),
            status("failed", message="Update manifest request failed with status: 500 Internal Server Error"),
            None,  # garbage: the reader's text, checked below
            status("failed", message="the `url` field was not set on the updater response"),
            status("failed", message="the `signature` field was not set on the updater response"),
            status("failed", message="the platform `windows-x86_64` was not found on the response `platforms` object"),
            status("up-to-date"),
        ]
        for i, want in enumerate(expected):
            seen = self.web.next_report(f"check {i}")["data"]
            if want is None:
                self.assertEqual(seen["value"]["state"], "failed", seen)
                self.assertTrue(seen["value"]["message"].startswith("the update manifest is not valid JSON: "), seen)
                garbage = seen["value"]["message"]
            else:
                self.assertEqual(seen, want, f"check {i}")
        self.assertEqual(self.web.next_report("status")["data"], status("up-to-date"))

        # Every check asked for JSON at the configured address, and each failure wrote one line.
        requests = self.updates.manifest_requests()
        self.assertEqual(len(requests), 10)
        for request in requests:
            self.assertEqual(request["path"], "/channels/stable.json")
            self.assertEqual(request["headers"].get("accept"), "application/json")
        lines = [line for line in harness.Session.stderr_of(process).splitlines()]
        self.assertEqual(lines, [
            CHECK_FAILED + "Update manifest request failed with status: 500 Internal Server Error",
            CHECK_FAILED + garbage,
            CHECK_FAILED + "the `url` field was not set on the updater response",
            CHECK_FAILED + "the `signature` field was not set on the updater response",
            CHECK_FAILED + "the platform `windows-x86_64` was not found on the response `platforms` object",
        ])
        # Neither the start-up check that found nothing nor the page's checks show a dialog.
        self.assertEqual(update_windows(self.session), [])

        # A stopped server: "failed" with the service's text, and the next install is refused.
        self.updates.stop()
        self.updates = None
        self.web.page("/go/stopped", "go")
        seen = self.web.next_report("stopped")["data"]
        self.assertEqual(seen["value"]["state"], "failed", seen)
        self.assertTrue(seen["value"]["message"].startswith(
            "the request for the update manifest at http://127.0.0.1:47614/channels/stable.json failed: "), seen)
        self.assertEqual(self.web.next_report("install")["data"], {"ok": False, "error": NOTHING_TO_INSTALL})
        self.assert_running(process)

    def test_start_up_check_failure_is_one_line_and_shows_nothing(self):
        self.web.page("/", """<script>
          (async function () { await report('after start', await after_start_up_check()); })();</script>""",
                      head=CALL + STEPS)
        process = self.start_app()
        seen = self.web.next_report("after start")["data"]
        self.assertEqual(seen["value"]["state"], "failed", seen)
        message = seen["value"]["message"]
        self.assertTrue(message.startswith("the request for the update manifest at "), message)
        wait_for(lambda: harness.Session.stderr_of(process), what="the diagnostic line")
        self.assertEqual(harness.Session.stderr_of(process), CHECK_FAILED + message + "\n")
        self.assertEqual(update_windows(self.session), [])


class NotProductionTest(E2ETestCase):
    flavour = "quorvelane-desktop-test-not-production"
    update_server = False  # the test runs its own

    def test_off_the_production_origin_nothing_is_checked(self):
        updates = UpdateServer([Reply(manifest("0.2.0"))])
        self.addCleanup(updates.stop)
        self.web.page("/", """<script>
          (async function () {
            await report('status', await call('desktop_update_status'));
            await report('check', await call('desktop_update_check'));
            await report('install', await call('desktop_update_install'));
          })();</script>""", head=CALL)
        process = self.start_app()
        unsupported = {"ok": True, "value": {"currentVersion": "0.1.4", "state": "unsupported"}}
        self.assertEqual(self.web.next_report("status")["data"], unsupported)
        self.assertEqual(self.web.next_report("check")["data"], unsupported)
        self.assertEqual(self.web.next_report("install")["data"], {"ok": False, "error": NOTHING_TO_INSTALL})
        self.assertEqual(updates.requests, [])
        self.assertEqual(harness.Session.stderr_of(process), "")


if __name__ == "__main__":
    harness.main()
