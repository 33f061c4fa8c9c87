"""The periodic check, on a build whose pause between checks is 2 seconds: checks keep coming, each
pause counts from the end of the previous check, and what they find shows no dialog."""

import harness
from harness import CALL, E2ETestCase, wait_for
from update_support import Reply, UpdateServer, manifest, update_windows

INTERVAL = 2.0  # UPDATE_INTERVAL of quorvelane-desktop-test-update-interval (tests/CMakeLists.txt)


class PeriodicCheckTest(E2ETestCase):
    flavour = "quorvelane-desktop-test-update-interval"
    update_server = False  # the test runs its own

    def test_checks_repeat_after_the_pause_and_stay_quiet(self):
        # Each answer takes a second; from the third check on a newer version is announced.
        updates = UpdateServer([Reply(manifest("0.1.4"), delay=1.0), Reply(manifest("0.1.4"), delay=1.0),
                                Reply(manifest("0.2.0"), delay=1.0)])
        self.addCleanup(updates.stop)
        self.web.page("/", """<script>
          (async function () {
            for (;;) {
              var s = await call('desktop_update_status');
              if (s.value.state === 'available') { await report('available', s); return; }
              await new Promise(function (r) { setTimeout(r, 100); });
            }
          })();</script>""", head=CALL)
        process = self.start_app()

        self.assertEqual(self.web.next_report("available", timeout=60)["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "available", "version": "0.2.0"}})
        wait_for(lambda: sum(1 for r in updates.manifest_requests() if r["answered"]) >= 5, timeout=60,
                 what="five answered checks")
        requests = [r for r in updates.manifest_requests() if r["answered"]]
        # The first request is the start-up check; the periodic ones follow one another, each
        # starting a full pause after the previous one was answered.
        periodic = requests[1:]
        for previous, following in zip(periodic, periodic[1:]):
            self.assertGreaterEqual(following["came"] - previous["answered"], INTERVAL - 0.05)
        # Neither the start-up check (which found nothing) nor the periodic ones show a dialog.
        self.assertEqual(update_windows(self.session), [])
        self.assertEqual(harness.Session.stderr_of(process), "")
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
