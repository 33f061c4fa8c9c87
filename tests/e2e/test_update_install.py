"""The install of a found update: the start-up check's prompt answered with a real click, the
download, the signature made by minisign, the installer registered for the user started with the
program's own arguments, and the program's exit; and two installs from the page at once."""

import os

import harness
from harness import CALL
from update_support import (ALREADY_INSTALLING, ReleaseTestCase, Reply, click_button, enable_accessibility,
                            manifest, program_lines, sign, wait_dialog)

PROMPT = "새 버전이 나왔습니다(0.2.0). 지금 설치하고 다시 시작할까요?"


class UpdateInstallTest(ReleaseTestCase):
    def test_accepted_prompt_starts_the_installer_and_the_program_ends(self):
        enable_accessibility(self.session)
        signature = sign(self.payload_path, version="0.2.0")
        self.serve_release(Reply(manifest("0.2.0", signature=signature)))
        # Started at sign-in, with an argument that needs quoting: both are handed on.
        process = self.start_app("--autostart", "an arg/with space")

        dialog = wait_dialog(self.session)
        self.assertEqual(dialog["labels"], [PROMPT])
        self.assertEqual(sorted(b["name"] for b in dialog["buttons"]), sorted(["설치", "나중에"]))
        self.assertEqual(len(self.x.top_levels("업데이트")), 1)
        self.assertEqual(self.updates.file_requests(), [])  # nothing is downloaded before the answer
        click_button(self.session, dialog, "설치")

        self.assertEqual(process.wait(60), 0, harness.Session.stderr_of(process))
        record = self.installer.record()
        folder = os.path.dirname(record["argv"][0])
        self.assertEqual(os.path.dirname(folder), self.tmp)
        self.assertTrue(os.path.basename(folder).startswith("quorvelane-update-"), folder)
        self.assertEqual(record["mode"], "0o700")
        self.assertEqual(record["argv"], [os.path.join(folder, "installer.exe"), "/P", "/UPDATE", "/R", "/ARGS",
                                          "--autostart", "an arg/with space"])
        self.assertEqual(self.installer.payload(), self.payload)
        # The installer runs on after the program has ended, in a session of its own.
        self.assertTrue(self.installer.running())
        self.assertNotEqual(record["sid"], os.getsid(0))
        downloads = self.updates.file_requests()
        self.assertEqual(len(downloads), 1)
        self.assertEqual(downloads[0]["headers"].get("accept"), "application/octet-stream")
        self.assertEqual(program_lines(process), [])

    def test_two_installs_from_the_page_at_once_one_starts_the_other_is_refused(self):
        signature = sign(self.payload_path, version="0.2.0", legacy=True)
        # The start-up check finds nothing; the page's check finds the release. The download is
        # slow, so the refusal of the second install reaches the page first.
        self.serve_release(Reply(manifest("0.1.4")), Reply(manifest("0.2.0", signature=signature)), delay=1.5)
        self.web.page("/", """<script>
          (async function () {
            for (;;) {
              var s = await call('desktop_update_status');
              if (s.value.state !== 'idle' && s.value.state !== 'checking') break;
              await new Promise(function (r) { setTimeout(r, 50); });
            }
            await report('check', await call('desktop_update_check'));
            call('desktop_update_install').then(function (r) { report('install', r); });
            call('desktop_update_install').then(function (r) { report('install', r); });
          })();</script>""", head=CALL)
        process = self.start_app()
        self.assertEqual(self.web.next_report("check")["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "available", "version": "0.2.0"}})
        self.assertEqual(self.web.next_report("install")["data"], {"ok": False, "error": ALREADY_INSTALLING})
        self.assertEqual(process.wait(60), 0, harness.Session.stderr_of(process))
        record = self.installer.record()
        self.assertEqual(record["argv"][1:], ["/P", "/UPDATE", "/R", "/ARGS"])
        self.assertEqual(self.installer.payload(), self.payload)
        self.assertEqual(len(self.updates.file_requests()), 1)
        # The install that started never answers: the process ended first.
        with self.assertRaises(AssertionError):
            self.web.next_report("install", timeout=1)


if __name__ == "__main__":
    harness.main()
