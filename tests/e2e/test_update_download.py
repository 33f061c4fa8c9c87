"""A release download that drips: the install is abandoned within the build's download limits (this
flavour's: below 1 KiB/s for 2 seconds) instead of keeping "installing" for hours; the page's
install answers the failure, the status says it, nothing is written or started, and a later check
finds the release again."""

import os

import harness
from harness import CALL
from update_support import (INSTALL_FAILED, STARTUP_CHECK_DONE, ReleaseTestCase, Reply, UpdateServer, manifest,
                            program_lines, sign)


class SlowDownloadTest(ReleaseTestCase):
    flavour = "quorvelane-desktop-test-slow-download"

    def test_a_download_that_drips_ends_in_failed(self):
        signature = sign(self.payload_path, version="0.2.0")
        # The start-up check finds nothing; the page's checks find the release, whose 200 kB come
        # at 20 bytes a second: hours for the whole.
        self.updates = UpdateServer([Reply(manifest("0.1.4")), Reply(manifest("0.2.0", signature=signature))])
        self.addCleanup(self.updates.stop)
        self.updates.serve("/releases/setup.exe", Reply(self.payload, content_type="application/octet-stream",
                                                        drip=(10, 0.5)))
        self.web.page("/", """<script>
          (async function () {
            await startup_check_done();
            await report('check', await call('desktop_update_check'));
            var install = call('desktop_update_install');
            var during;
            do {
              during = await call('desktop_update_status');
            } while (during.value.state === 'available');
            await report('during', during);
            await report('install', await install);
            await report('after', await call('desktop_update_status'));
            await report('again', await call('desktop_update_check'));
          })();</script>""", head=CALL + STARTUP_CHECK_DONE)
        process = self.start_app()

        available = {"ok": True, "value": {"currentVersion": "0.1.4", "state": "available", "version": "0.2.0"}}
        self.assertEqual(self.web.next_report("check")["data"], available)
        self.assertEqual(self.web.next_report("during")["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "installing", "version": "0.2.0"}})
        answer = self.web.next_report("install", timeout=60)["data"]
        self.assertFalse(answer["ok"], answer)
        error = answer["error"]
        self.assertTrue(error.startswith("the request for the update at http://127.0.0.1:47614/releases/setup.exe "
                                         "failed: Operation too slow"), error)
        self.assertEqual(self.web.next_report("after")["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "failed", "message": error}})
        self.assertEqual(self.web.next_report("again")["data"], available)

        self.assertEqual(len(self.updates.file_requests()), 1)
        self.assertFalse(self.installer.started())
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(program_lines(process), [INSTALL_FAILED + error])
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
