"""Updates that must not be installed: the prompt declined with the keyboard, a payload signed with
another key, a signature made for another version. Such signatures are refused before anything is
downloaded, and nothing refused is ever written or started; the prompt's install shows the error
dialog, the page's install answers the refusal."""

import os
import subprocess

import harness
from harness import CALL, wait_for
from update_support import (INSTALL_ERROR, INSTALL_FAILED, ReleaseTestCase, Reply, accept_install_prompt,
                            click_button, enable_accessibility, manifest, other_key, program_lines,
                            sign, update_windows, wait_dialog)

PROMPT = "새 버전이 나왔습니다(0.2.0). 지금 설치하고 다시 시작할까요?"

POLL = """
<script>
async function status_until(predicate) {
  for (;;) {
    var s = await call('desktop_update_status');
    if (predicate(s.value)) return s;
    await new Promise(function (r) { setTimeout(r, 100); });
  }
}
async function go(name) {
  while (!(await fetch('/go/' + name, {cache: 'no-store'})).ok)
    await new Promise(function (r) { setTimeout(r, 100); });
}
</script>
"""


class UpdateRefusalTest(ReleaseTestCase):
    def setUp(self):
        super().setUp()
        enable_accessibility(self.session)
        self.serve_release()

    def press(self, *keys):
        """Real key presses on the program's dialog."""
        window = wait_for(lambda: self.x.top_levels("업데이트"), what="the dialog's window")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "--delay", "100", *keys],
                       env=self.session.env, check=True, timeout=30)

    def test_declined_prompt_leaves_everything_as_it_was(self):
        self.updates.set_plan(Reply(manifest("0.2.0", signature=sign(self.payload_path, version="0.2.0"))))
        self.web.page("/", """<script>
          (async function () {
            await report('found', await status_until(function (s) { return s.state === 'available'; }));
            await go('declined');
            await report('after', await call('desktop_update_status'));
          })();</script>""", head=CALL + POLL)
        process = self.start_app()
        self.assertEqual(self.web.next_report("found")["data"]["value"]["version"], "0.2.0")
        dialog = wait_dialog(self.session)
        self.assertEqual(dialog["labels"], [PROMPT])
        self.press("shift+Tab", "space")  # to "나중에", left of the default "설치"
        wait_for(lambda: update_windows(self.session) == [], what="the prompt to go")
        self.web.page("/go/declined", "go")
        self.assertEqual(self.web.next_report("after")["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "available", "version": "0.2.0"}})
        self.assertEqual(self.updates.file_requests(), [])
        self.assertFalse(self.installer.started())
        self.assertEqual(os.listdir(self.tmp), [])
        self.assert_running(process)

    def test_payloads_that_fail_verification_are_never_written_or_started(self):
        other = other_key(self.session.root)
        wrong_key = sign(self.payload_path, version="0.2.0", key=other)
        wrong_version = sign(self.payload_path, version="0.3.0")
        # The start-up check offers a release signed with another key; later the page's check finds
        # one whose signature names another version.
        self.updates.set_plan(Reply(manifest("0.2.0", signature=wrong_key)),
                              Reply(manifest("0.2.0", signature=wrong_version)))
        self.web.page("/", """<script>
          (async function () {
            await go('page');
            await report('check', await call('desktop_update_check'));
            await report('install', await call('desktop_update_install'));
            await report('after', await call('desktop_update_status'));
          })();</script>""", head=CALL + POLL)
        process = self.start_app()

        # The prompt goes and the error dialog comes, naming the refusal.
        error = accept_install_prompt(self.session, PROMPT)
        refusal = error["labels"][0][len(INSTALL_ERROR):]
        self.assertRegex(refusal, r"^the update was signed with another key \(key id [0-9A-F]{16}, expected "
                                  r"[0-9A-F]{16}\)$")
        # A signature that cannot be valid is refused before the download.
        self.assertEqual(self.updates.file_requests(), [])
        self.assertFalse(self.installer.started())
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(len(error["buttons"]), 1)
        click_button(self.session, error, error["buttons"][0]["name"])
        wait_for(lambda: update_windows(self.session) == [], what="the error dialog to go")

        self.web.page("/go/page", "go")
        self.assertEqual(self.web.next_report("check")["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "available", "version": "0.2.0"}})
        version_refusal = "the update signature was made for version 0.3.0, not for version 0.2.0"
        self.assertEqual(self.web.next_report("install")["data"], {"ok": False, "error": version_refusal})
        self.assertEqual(self.web.next_report("after")["data"],
                         {"ok": True, "value": {"currentVersion": "0.1.4", "state": "failed",
                                                "message": version_refusal}})
        # The page's install shows no dialog; neither payload was downloaded, written or started.
        self.assertEqual(update_windows(self.session), [])
        self.assertEqual(self.updates.file_requests(), [])
        self.assertFalse(self.installer.started())
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(program_lines(process), [INSTALL_FAILED + refusal, INSTALL_FAILED + version_refusal])
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
