"""The item follows the session's StatusNotifierWatcher: one that appears after the program started
gets the item, one that restarts gets it again, and while none takes it, or the one that took it
reports no host to show it, the XEmbed icon stands in on an X11 panel (trayer)."""


import harness
import tray_hosts
from harness import Session, wait_for


class WatcherTest(tray_hosts.TrayTestCase):
    def setUp(self):
        super().setUp()
        self.bus = tray_hosts.SessionBus(self)
        tray_hosts.start_trayer(self)

    def start(self):
        process, self.window = self.start_shown()
        return process

    def assert_item_shows_the_window(self, service):
        self.hide(self.window)
        self.bus.item(service, "Activate")
        self.wait_shown(self.window, "the window shown by Activate")

    def wait_no_xembed_icon(self):
        wait_for(lambda: not tray_hosts.xembed_icons(self.x), what="the XEmbed icon to leave the panel")

    def test_a_watcher_that_appears_later_gets_the_item(self):
        process = self.start()
        # No watcher yet: the panel shows the XEmbed icon.
        tray_hosts.wait_xembed_icon(self.x)

        watcher = tray_hosts.SniWatcher(self)
        service = watcher.next("registered")["service"]
        self.wait_no_xembed_icon()
        self.assert_item_shows_the_window(service)
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def test_a_watcher_that_restarts_gets_the_item_again(self):
        watcher = tray_hosts.SniWatcher(self)
        process = self.start()
        first = watcher.next("registered")
        tray_hosts.settle_xembed(self.x)
        self.assertEqual(tray_hosts.xembed_icons(self.x), [])

        # The watcher goes: the XEmbed icon stands in until the next one takes the item.
        watcher.stop()
        tray_hosts.wait_xembed_icon(self.x)
        again = tray_hosts.SniWatcher(self).next("registered")
        self.assertEqual(again["service"], first["service"])
        self.wait_no_xembed_icon()
        self.assert_item_shows_the_window(again["service"])
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def assert_xembed_icon_shows_the_window(self):
        tray_hosts.wait_xembed_icon(self.x)
        self.hide(self.window)
        tray_hosts.click_icon(self)
        self.wait_shown(self.window, "the window shown by the XEmbed icon")

    def test_the_item_counts_only_while_the_watcher_reports_a_host(self):
        watcher = tray_hosts.SniWatcher(self, host=False)
        process = self.start()
        service = watcher.item_taken(self.bus)
        # The watcher took the item but nothing shows it: the panel keeps the XEmbed icon.
        self.assert_xembed_icon_shows_the_window()

        # A host comes: the item takes the icon's place.
        watcher.set_host(True)
        self.wait_no_xembed_icon()
        self.assert_item_shows_the_window(service)

        # The host goes: the XEmbed icon stands in again.
        watcher.set_host(False)
        self.assert_xembed_icon_shows_the_window()
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def test_a_watcher_that_refuses_the_item_leaves_the_xembed_icon(self):
        watcher = tray_hosts.SniWatcher(self, refuse=True)
        process = self.start()
        watcher.next("refused")
        tray_hosts.wait_xembed_icon(self.x)
        self.hide(self.window)
        tray_hosts.click_icon(self)
        self.wait_shown(self.window, "the window shown by the XEmbed icon")
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process),
                         "트레이 아이콘을 등록하지 못했다: no more items here\n")


if __name__ == "__main__":
    harness.main()
