"""The folder of a started installer stays while the installer runs and goes at the first start
after it has ended; folders that earlier installs left go at the next start, and nothing else in
the temporary folder is touched."""

import os
import time

import harness
from harness import CALL, wait_for
from update_support import STARTUP_CHECK_DONE, ReleaseTestCase, Reply, manifest, sign

READY = "<script>report('ready', 1);</script>"


class LeftoverFoldersTest(ReleaseTestCase):
    def old_folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, mode=0o700)
        with open(os.path.join(path, "installer.exe"), "wb") as f:
            f.write(b"MZ")
        hour_ago = time.time() - 3600
        os.utime(path, (hour_ago, hour_ago))
        return path

    def start_and_wait(self):
        """Starts the program and waits for its page, which it shows after its services started."""
        self.web.page("/", READY)
        process = self.start_app()
        self.web.next_report("ready", timeout=60)
        return process

    def stop(self, process):
        process.terminate()
        process.wait(30)

    def test_folders_of_earlier_installs_go_once_nothing_uses_them(self):
        leftover = self.old_folder("quorvelane-update-Old123")
        not_ours = [self.old_folder("quorvelane-update-notours"), self.old_folder("other-folder")]

        # A start whose page installs a release: the installer starts and the program ends.
        signature = sign(self.payload_path, version="0.2.0")
        self.serve_release(Reply(manifest("0.1.4")), Reply(manifest("0.2.0", signature=signature)))
        self.web.page("/", """<script>
          (async function () {
            await startup_check_done();
            await report('check', await call('desktop_update_check'));
            await call('desktop_update_install');
          })();</script>""", head=CALL + STARTUP_CHECK_DONE)
        first = self.start_app()
        self.assertEqual(first.wait(60), 0, harness.Session.stderr_of(first))
        installer_file = self.installer.record()["argv"][0]
        folder = os.path.dirname(installer_file)
        self.assertFalse(os.path.exists(leftover))
        self.updates.set_plan(Reply(manifest("0.1.4")))

        # The installer still runs from its folder: a start leaves it alone.
        self.assertTrue(self.installer.running())
        second = self.start_and_wait()
        self.assertTrue(os.path.exists(installer_file))
        self.stop(second)

        # Once it has ended, the next start removes the folder.
        self.installer.finish()
        wait_for(lambda: not self.installer.running(), 30, what="the installer to end")
        third = self.start_and_wait()
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(os.path.basename(p) for p in not_ours))
        for path in not_ours:
            self.assertTrue(os.path.exists(os.path.join(path, "installer.exe")), path)
        self.assert_running(third)


if __name__ == "__main__":
    harness.main()
