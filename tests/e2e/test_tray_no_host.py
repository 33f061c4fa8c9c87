"""A desktop where nothing shows the tray icon (no panel, no StatusNotifier host): a hidden window
could be neither reached nor quit there, so closing the window ends the program. Once a panel
shows the icon, closing hides the window again; when the panel goes, closing ends the program
again. A start at sign-in stays hidden, and a later start brings the window forward."""


import harness
import tray_hosts
from harness import Session, wait_for

LOADED_PAGE = "<script>report('loaded', {})</script>"


class NoTrayHostTest(tray_hosts.TrayTestCase):
    def setUp(self):
        super().setUp()
        tray_hosts.start_window_manager(self)

    def close(self, window):
        tray_hosts.close_by_window_manager(self.x, window)

    def assert_close_ends(self, process, window):
        self.close(window)
        self.assertEqual(process.wait(30), 0, Session.stderr_of(process))
        self.assertEqual(Session.stderr_of(process), "")

    def test_no_session_bus_and_no_panel(self):
        process, window = self.start_shown()
        self.assert_close_ends(process, window)

    def test_a_session_bus_without_a_watcher_and_no_panel(self):
        bus = tray_hosts.SessionBus(self)
        process, window = self.start_shown()
        self.assert_close_ends(process, window)
        self.assertFalse(bus.has_owner(tray_hosts.WATCHER))

    def test_a_watcher_without_a_host_and_no_panel(self):
        watcher = tray_hosts.SniWatcher(self, host=False)
        bus = tray_hosts.SessionBus(self)
        process, window = self.start_shown()
        watcher.item_taken(bus)
        self.assert_close_ends(process, window)

    def test_a_panel_that_comes_and_goes(self):
        process, window = self.start_shown()

        # The panel embeds the icon: closing hides, and the icon brings the window back.
        trayer = tray_hosts.start_trayer(self)
        tray_hosts.wait_xembed_icon(self.x)
        self.close(window)
        wait_for(lambda: not self.x.is_viewable(window), what="the window to hide")
        self.assert_running(process)
        tray_hosts.click_icon(self)
        self.wait_shown(window, "the window shown by the icon")

        # The panel goes: nothing shows the icon, and closing ends the program.
        tray_hosts.stop(trayer)
        wait_for(lambda: tray_hosts.trayer_panel(self.x) is None, what="the panel to go")
        self.assert_running(process)
        self.assert_close_ends(process, window)

    def test_a_start_at_sign_in_stays_hidden_until_a_later_start(self):
        self.web.page("/", LOADED_PAGE)
        recorder = self.record_windows()
        process = self.start_app("--autostart")
        self.web.next_report("loaded")
        self.assert_running(process)
        window = self.assert_hidden_until_a_plain_start(recorder)
        self.assert_close_ends(process, window)


if __name__ == "__main__":
    harness.main()
