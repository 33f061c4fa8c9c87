"""A silent update server: the check ends in "failed" in bounded time instead of hanging, the page
reads "checking" meanwhile, an install asked for meanwhile is refused, and the next check starts
cleanly."""

import harness
from harness import CALL, E2ETestCase
from update_support import CHECK_FAILED, NOTHING_TO_INSTALL, Reply, UpdateServer, manifest


class SlowUpdateServerTest(E2ETestCase):
    update_server = False  # the test runs its own
    def test_a_server_that_never_answers_ends_in_failed(self):
        # The start-up check meets a server that takes the request and never answers; the page's
        # check after it gets an answer.
        updates = UpdateServer([Reply(silent=True), Reply(manifest("0.1.4"))])
        self.addCleanup(updates.stop)
        self.web.page("/", """<script>
          (async function () {
            await report('status', await call('desktop_update_status'));
            await report('install', await call('desktop_update_install'));
            await report('check', await call('desktop_update_check'));
            await report('after', await call('desktop_update_status'));
          })();</script>""", head=CALL)
        process = self.start_app()

        checking = {"ok": True, "value": {"currentVersion": "0.1.4", "state": "checking"}}
        self.assertEqual(self.web.next_report("status")["data"], checking)
        self.assertEqual(self.web.next_report("install")["data"], {"ok": False, "error": NOTHING_TO_INSTALL})
        # The page's check waits for the start-up check, which the service's time-outs end.
        up_to_date = {"ok": True, "value": {"currentVersion": "0.1.4", "state": "up-to-date"}}
        self.assertEqual(self.web.next_report("check", timeout=120)["data"], up_to_date)
        self.assertEqual(self.web.next_report("after")["data"], up_to_date)

        lines = harness.Session.stderr_of(process).splitlines()
        self.assertEqual(len(lines), 1, lines)
        prefix = CHECK_FAILED + "the request for the update manifest at http://127.0.0.1:47614/channels/stable.json failed: "
        self.assertTrue(lines[0].startswith(prefix), lines[0])
        self.assertIn("too slow", lines[0])
        requests = updates.manifest_requests()
        self.assertEqual(len(requests), 2)
        self.assertIsNone(requests[0]["answered"])
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
