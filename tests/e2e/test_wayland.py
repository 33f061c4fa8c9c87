"""The program on a Wayland desktop (sway, no X display at all): the window shows and closes
through the compositor; with nothing to show the tray icon (no X panel can exist there) closing
ends the program, with a StatusNotifier host it hides the window; a start at sign-in stays hidden
until a later start or a toast click brings the window forward."""

import harness
import tray_hosts
import wayland
from harness import CALL, IDENTIFIER, E2ETestCase, Session, wait_for
from notification_support import OPENER, Tools

# The page reports its load with its visibility, and every change of it.
PAGE = OPENER + """
<script>
report('loaded', {visibility: document.visibilityState});
document.addEventListener('visibilitychange', function () {
  report('visibility', {visibility: document.visibilityState});
});
</script>
"""


class WaylandTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.sway = wayland.Sway(self)
        self.web.page("/", PAGE, head=CALL)

    def wait_window(self):
        """The main window as sway shows it, once it does."""
        windows = wait_for(self.sway.windows, what="the window on the Wayland desktop")
        self.assertEqual(len(windows), 1)
        return windows[0]

    def next_visibility(self):
        return self.web.next_report("visibility")["data"]["visibility"]

    def hand_over(self):
        later = self.start_app()
        self.assertEqual(later.wait(30), 0, Session.stderr_of(later))
        self.assertEqual(Session.stderr_of(later), "")

    def test_the_window_shows_and_with_nothing_to_show_the_icon_closing_ends_the_program(self):
        self.session.start_session_bus()  # a desktop's bus, with no StatusNotifier watcher on it
        process = self.start_app()
        self.assertEqual(self.web.next_report("loaded")["data"], {"visibility": "visible"})
        window = self.wait_window()
        self.assertEqual(window["name"], "Quorvelane")
        self.assertEqual(window["shell"], "xdg_shell")
        self.assertTrue(window["visible"])
        self.assertEqual(window["pid"], process.pid)

        # A later start hands over to this instance and ends; the window stays the only one.
        self.hand_over()
        self.assertEqual(len(self.sway.windows()), 1)

        self.sway.close()
        self.assertEqual(process.wait(30), 0, Session.stderr_of(process))
        self.assertEqual(Session.stderr_of(process), "")

    def test_with_a_status_notifier_host_closing_hides_and_the_window_comes_back(self):
        watcher = tray_hosts.SniWatcher(self)
        bus = tray_hosts.SessionBus(self)
        process = self.start_app()
        self.web.next_report("loaded")
        self.wait_window()
        service = watcher.item_taken(bus)

        # Closing hides the window: the program and its page go on.
        self.sway.close()
        self.assertEqual(self.next_visibility(), "hidden")
        wait_for(lambda: not self.sway.windows(), what="the window to leave the desktop")
        self.assert_running(process)

        # A later start brings it back.
        self.hand_over()
        self.assertEqual(self.next_visibility(), "visible")
        self.assertTrue(self.wait_window()["visible"])

        # So does the host's click on the icon, once the window is hidden again.
        self.sway.close()
        self.assertEqual(self.next_visibility(), "hidden")
        bus.item(service, "Activate")
        self.assertEqual(self.next_visibility(), "visible")
        self.assertTrue(self.wait_window()["visible"])
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def test_a_start_at_sign_in_stays_hidden_until_a_later_start(self):
        self.session.start_session_bus()
        process = self.start_app("--autostart")
        self.assertEqual(self.web.next_report("loaded")["data"], {"visibility": "hidden"})
        self.assertEqual(self.sway.windows(), [])

        self.hand_over()
        self.assertEqual(self.next_visibility(), "visible")
        self.assertTrue(self.wait_window()["visible"])
        self.assert_running(process)

    def test_a_toast_click_brings_the_hidden_window_forward_and_opens_the_conversation(self):
        self.session.start_session_bus()
        process = self.start_app("--autostart")
        self.assertEqual(self.web.next_report("loaded")["data"], {"visibility": "hidden"})

        result = Tools(self.session).click("--identity", IDENTIFIER, "--launch", "room-7")
        self.assertEqual((result.returncode, result.stdout), (0, "Activate returned 0x00000000\n"), result.stderr)
        self.assertEqual(self.web.next_report("open-chat")["data"], {"id": "room-7", "path": "/"})
        self.assertEqual(self.next_visibility(), "visible")
        self.assertTrue(self.wait_window()["visible"])
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")


if __name__ == "__main__":
    harness.main()
