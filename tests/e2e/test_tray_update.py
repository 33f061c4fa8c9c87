"""The tray menu's "업데이트 확인…" on an X11 panel (trayer), against a local update server: the
result dialog when nothing is newer, the install prompt when a newer release is announced (and an
installer is registered), and two choices in quick succession running two checks one after the
other. The dialogs are read through the accessibility bus."""

import harness
import tray_hosts
from harness import wait_for
from update_support import (Installer, Reply, UpdateServer, click_button, enable_accessibility, manifest, program_lines,
                            shown_dialogs, update_windows, wait_dialog)

UP_TO_DATE = "최신 버전(0.1.4)입니다."
PROMPT = "새 버전이 나왔습니다(0.2.0). 지금 설치하고 다시 시작할까요?"


class TrayUpdateCheckTest(tray_hosts.TrayTestCase):
    update_server = False  # the test runs its own

    def setUp(self):
        super().setUp()
        enable_accessibility(self.session)
        tray_hosts.start_trayer(self)
        self.updates = None

    def tearDown(self):
        if self.updates is not None:
            self.updates.stop()
        super().tearDown()

    def start(self, *plan):
        """Starts the program hidden in the tray once its start-up check (the first reply) is done."""
        self.updates = UpdateServer(plan)
        process = self.start_app("--autostart")
        tray_hosts.wait_xembed_icon(self.x)
        wait_for(lambda: any(r["answered"] for r in self.updates.manifest_requests()),
                 what="the start-up check")
        return process

    def choose_check_update(self):
        """Right click on the icon, then the menu's second item."""
        tray_hosts.open_menu(self)
        tray_hosts.press_keys(self, "Down", "Down", "Return")
        wait_for(lambda: not tray_hosts.popup_menus(self.x), what="the menu to close")

    def test_nothing_newer_shows_the_result_dialog(self):
        process = self.start(Reply(manifest("0.1.4")))
        self.choose_check_update()
        dialog = wait_dialog(self.session)
        self.assertEqual(dialog["labels"], [UP_TO_DATE])
        self.assertEqual(len(update_windows(self.session)), 1)
        self.assertEqual(len(self.updates.manifest_requests()), 2)
        click_button(self.session, dialog, dialog["buttons"][0]["name"])
        wait_for(lambda: not update_windows(self.session), what="the dialog to close")
        self.assert_running(process)
        self.assertEqual(program_lines(process), [])

    def test_a_newer_release_shows_the_install_prompt(self):
        # A release is offered only where an installer could be started.
        installer = Installer(self.session)
        self.addCleanup(installer.finish)
        process = self.start(Reply(manifest("0.1.4")), Reply(manifest("0.2.0")))
        self.choose_check_update()
        dialog = wait_dialog(self.session)
        self.assertEqual(dialog["labels"], [PROMPT])
        self.assertEqual(sorted(b["name"] for b in dialog["buttons"]), sorted(["설치", "나중에"]))
        click_button(self.session, dialog, "나중에")
        wait_for(lambda: not update_windows(self.session), what="the prompt to close")
        self.assert_running(process)
        self.assertEqual(program_lines(process), [])

    def test_chosen_twice_quickly_two_checks_run_one_after_the_other(self):
        # Each tray check's request is slow, so the second choice comes while the first check runs.
        slow = Reply(manifest("0.1.4"), delay=1.5)
        process = self.start(Reply(manifest("0.1.4")), slow, slow)
        self.choose_check_update()
        wait_for(lambda: len(self.updates.manifest_requests()) == 2, what="the first tray check's request")
        self.choose_check_update()

        wait_for(lambda: len(update_windows(self.session)) == 2, timeout=60, what="two result dialogs")
        requests = self.updates.manifest_requests()
        self.assertEqual(len(requests), 3)
        first, second = requests[1], requests[2]
        # The second check asked the server only once the first had its answer.
        self.assertGreaterEqual(second["came"], first["answered"])
        self.assertEqual([d["labels"] for d in shown_dialogs(self.session)], [[UP_TO_DATE], [UP_TO_DATE]])
        self.assert_running(process)
        self.assertEqual(program_lines(process), [])


if __name__ == "__main__":
    harness.main()
