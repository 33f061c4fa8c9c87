"""Nothing on the desktop can start a release's installer (no association for .exe, no Windows
Installer program): a found release is not offered at start or from the tray, nothing is
downloaded, the page still reads "available" with the version, and its install is answered at
once with the reason. A loopback update server announces a release signed by the real minisign."""

import harness
import tray_hosts
from harness import CALL, wait_for
from update_support import (CHECK_FAILED, GO_SCRIPT, INSTALL_FAILED, ReleaseTestCase, Reply, manifest, program_lines,
                            sign, update_windows)

NO_INSTALLER = "업데이트 설치 불가: "
REASON = ("no program here can start the update's installer: for .exe installers, no application is associated "
          "with the file's kind (code 31); for .msi packages, msiexec.exe: the file was not found (code 2)")
AVAILABLE = {"currentVersion": "0.1.4", "state": "available", "version": "0.2.0"}

PAGE = """
<p>the web app</p>
<script>""" + GO_SCRIPT + """(async function () {
  await go('page');
  await report('status', await call('desktop_update_status'));
  await report('check', await call('desktop_update_check'));
  await report('install', await call('desktop_update_install'));
  await report('after', await call('desktop_update_status'));
})();
</script>
"""


class NoInstallerTest(ReleaseTestCase):
    def setUp(self):
        super().setUp()
        # The user has nothing associated with .exe files.
        self.installer.reg("delete-key", "HKCU", r"Software\Classes\.exe")
        tray_hosts.start_trayer(self)

    def lines_with(self, process, prefix, count):
        return wait_for(lambda: (lambda found: found if len(found) >= count else None)(
            [line for line in program_lines(process) if line.startswith(prefix)]),
            timeout=60, what=f"{count} diagnostic lines {prefix!r}")

    def test_a_release_that_nothing_can_install_is_neither_offered_nor_downloaded(self):
        self.serve_release(Reply(manifest("0.2.0", signature=sign(self.payload_path, version="0.2.0"))))
        self.web.page("/", PAGE, head=CALL)
        process = self.start_app()
        tray_hosts.wait_xembed_icon(self.x)
        self.wait_viewable()

        # The start-up check found the release and says once why it offers nothing.
        self.assertEqual(self.lines_with(process, NO_INSTALLER, 1), [NO_INSTALLER + REASON])
        self.assertEqual(update_windows(self.session), [])

        # The tray's check: no prompt either.
        tray_hosts.open_menu(self)
        tray_hosts.press_keys(self, "Down", "Down", "Return")
        wait_for(lambda: len(self.updates.manifest_requests()) == 2, what="the tray's check")
        self.assertEqual(self.lines_with(process, NO_INSTALLER, 2), [NO_INSTALLER + REASON] * 2)
        self.assertEqual(update_windows(self.session), [])

        # The page sees the release, and its install is answered without a download.
        self.web.page("/go/page", "go")
        self.assertEqual(self.web.next_report("status")["data"], {"ok": True, "value": AVAILABLE})
        self.assertEqual(self.web.next_report("check")["data"], {"ok": True, "value": AVAILABLE})
        self.assertEqual(self.web.next_report("install")["data"], {"ok": False, "error": REASON})
        self.assertEqual(self.web.next_report("after")["data"], {"ok": True, "value": AVAILABLE})

        self.assertEqual(self.updates.file_requests(), [])
        self.assertEqual(len(self.updates.manifest_requests()), 3)
        self.assertFalse(self.installer.started())
        self.assertEqual(program_lines(process), [NO_INSTALLER + REASON] * 2 + [INSTALL_FAILED + REASON])
        self.assertFalse([line for line in program_lines(process) if line.startswith(CHECK_FAILED)])
        self.assertEqual(update_windows(self.session), [])
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
