"""A desktop without any tray host, with or without a session bus: the program starts normally and
shows its window, a later start brings the hidden window back, and the icon appears as soon as a
panel does."""

import harness
import tray_hosts
from harness import Session


class NoTrayHostTest(tray_hosts.TrayTestCase):
    def check_runs_without_a_host(self):
        process, window = self.start_shown()
        self.assertEqual(tray_hosts.trayer_panel(self.x), None)

        self.hide(window)
        later = self.start_app()
        self.assertEqual(later.wait(30), 0, Session.stderr_of(later))
        self.wait_shown(window, "the window brought back by a later start")

        # A panel that comes later embeds the icon, which then works.
        tray_hosts.start_trayer(self)
        tray_hosts.wait_xembed_icon(self.x)
        self.hide(window)
        tray_hosts.click_icon(self)
        self.wait_shown(window, "the window shown by the icon")
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def test_no_session_bus_and_no_panel(self):
        self.check_runs_without_a_host()

    def test_a_session_bus_without_a_watcher_and_no_panel(self):
        bus = tray_hosts.SessionBus(self)
        self.check_runs_without_a_host()
        self.assertFalse(bus.has_owner(tray_hosts.WATCHER))


if __name__ == "__main__":
    harness.main()
