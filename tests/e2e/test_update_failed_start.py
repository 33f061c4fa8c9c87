"""An installer that does not start, from each of the three ways an install begins (the start-up
prompt, the tray's check and its prompt, the page): the association opens the installer itself,
which Linux cannot execute (code 11), or the release is a Windows Installer package and the Windows
Installer program is not there (code 2). Each time the program keeps its window, the tray brings
it back, the page's call settles with the reason and the status says "failed" with it. Releases
come from a loopback update server, signed by the real minisign."""

import os
import re

import harness
import tray_hosts
from harness import CALL, wait_for
from update_support import (GO_SCRIPT, INSTALL_ERROR, INSTALL_FAILED, UPDATE_BASE, ReleaseTestCase, Reply,
                            accept_install_prompt, click_button, enable_accessibility, manifest, program_lines, sign,
                            update_windows)

PROMPT = "새 버전이 나왔습니다(0.2.0). 지금 설치하고 다시 시작할까요?"
NOT_EXECUTABLE = ("the installer {tmp}/quorvelane-update-[A-Za-z0-9]{{6}}/installer.exe could not be started: "
                  "the program is not in a format that can be started \\(code 11\\)")
NO_WINDOWS_INSTALLER = "the installer msiexec.exe could not be started: the file was not found (code 2)"
PACKAGE_MAGIC = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])

PAGE = """
<p>the web app</p>
<script>""" + GO_SCRIPT + """(async function () {
  await go('page');
  await report('check', await call('desktop_update_check'));
  await report('install', await call('desktop_update_install'));
  await report('after', await call('desktop_update_status'));
  await go('alive');
  await report('alive', await call('desktop_update_status'));
})();
</script>
"""


class FailedInstallerStartTest(ReleaseTestCase):
    def setUp(self):
        super().setUp()
        enable_accessibility(self.session)
        tray_hosts.start_trayer(self)
        # The installer itself is what the association opens: an "MZ" file, which Linux cannot run.
        self.installer.reg("set", "HKCU", r"Software\Classes\QdTest.Installer\shell\open\command", "", "sz",
                           '"%1" %*')
        self.package_path = os.path.join(self.session.root, "setup.msi")
        with open(self.package_path, "wb") as f:
            f.write(PACKAGE_MAGIC + os.urandom(100_000))
        self.releases = {
            "exe": Reply(manifest("0.2.0", signature=sign(self.payload_path, version="0.2.0"))),
            "msi": Reply(manifest("0.2.0", url=f"{UPDATE_BASE}/releases/setup.msi",
                                  signature=sign(self.package_path, version="0.2.0"))),
        }
        self.expected = {"exe": re.compile("^" + NOT_EXECUTABLE.format(tmp=re.escape(self.tmp)) + "$"),
                         "msi": re.compile("^" + re.escape(NO_WINDOWS_INSTALLER) + "$")}

    def serve(self, *kinds):
        """The update server announcing the releases `kinds` to the checks in turn."""
        self.serve_release(*(self.releases[kind] for kind in kinds))
        with open(self.package_path, "rb") as f:
            self.updates.serve("/releases/setup.msi", Reply(f.read(), content_type="application/octet-stream"))

    def accept_and_read_error(self):
        """Accepts the shown prompt with a real click; the failure the error dialog names, once the
        dialog has been closed again."""
        error = accept_install_prompt(self.session, PROMPT)
        self.assertEqual(len(error["buttons"]), 1)
        click_button(self.session, error, error["buttons"][0]["name"])
        wait_for(lambda: update_windows(self.session) == [], what="the error dialog to close")
        return error["labels"][0][len(INSTALL_ERROR):]

    def tray_item(self, downs):
        tray_hosts.open_menu(self)
        tray_hosts.press_keys(self, *(["Down"] * downs), "Return")
        wait_for(lambda: not tray_hosts.popup_menus(self.x), what="the menu to close")

    def assert_window_kept(self, process, window):
        """The main window is still there: closed to the tray, "Quorvelane 열기" brings it back."""
        self.assert_running(process)
        self.assertEqual(self.x.top_levels(), [window])
        self.x.request_close(window)
        wait_for(lambda: not self.x.is_viewable(window), what="the window to hide")
        self.tray_item(1)
        wait_for(lambda: self.x.is_viewable(window), what="the window to show from the tray")

    def run_each_trigger(self, startup, tray, page):
        # The start-up check, the tray's check and the page's check find these releases in turn.
        self.serve(startup, tray, page)
        self.web.page("/", PAGE, head=CALL)
        process = self.start_app()
        tray_hosts.wait_xembed_icon(self.x)
        window = self.wait_viewable()[0]

        # The start-up prompt.
        self.assertRegex(self.accept_and_read_error(), self.expected[startup])
        self.assert_window_kept(process, window)

        # The tray's check and its prompt.
        self.tray_item(2)
        self.assertRegex(self.accept_and_read_error(), self.expected[tray])
        self.assert_window_kept(process, window)

        # The page: its call settles with the reason, and the status carries it.
        self.web.page("/go/page", "go")
        self.assertEqual(self.web.next_report("check")["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "available", "version": "0.2.0"}})
        install = self.web.next_report("install", timeout=60)["data"]
        self.assertFalse(install["ok"])
        self.assertRegex(install["error"], self.expected[page])
        self.assertEqual(self.web.next_report("after")["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "failed",
                                                "message": install["error"]}})
        self.assert_window_kept(process, window)
        # The page in the kept window still answers.
        self.web.page("/go/alive", "go")
        self.assertEqual(self.web.next_report("alive")["data"]["value"]["state"], "failed")

        self.assertFalse(self.installer.started())
        self.assertEqual(len(self.updates.file_requests()), 3)
        lines = program_lines(process)
        self.assertEqual(len(lines), 3, lines)
        for line, kind in zip(lines, (startup, tray, page)):
            self.assertTrue(line.startswith(INSTALL_FAILED), line)
            self.assertRegex(line[len(INSTALL_FAILED):], self.expected[kind])
        # Nothing of the failed installs is left in the temporary folder.
        self.assertEqual(os.listdir(self.tmp), [])
        self.assert_running(process)

    def test_an_installer_that_cannot_be_executed_then_a_missing_program_then_again(self):
        self.run_each_trigger("exe", "msi", "exe")

    def test_a_missing_program_then_an_installer_that_cannot_be_executed_then_again(self):
        self.run_each_trigger("msi", "exe", "msi")


if __name__ == "__main__":
    harness.main()
