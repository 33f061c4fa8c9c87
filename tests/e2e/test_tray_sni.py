"""The tray icon as a StatusNotifierItem on a private session bus: the test is the watcher and the
host, and plays the host's calls on the item and on its exported menu."""

import os

from gi.repository import GLib

import harness
import tray_hosts
from harness import Session, wait_for
TRAY_PIXELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "icons", "tray-32.rgba")


def argb_network_order(rgba):
    out = bytearray()
    for i in range(0, len(rgba), 4):
        r, g, b, a = rgba[i:i + 4]
        out += bytes((a, r, g, b))
    return bytes(out)


class StatusNotifierItemTest(tray_hosts.TrayTestCase):
    def setUp(self):
        super().setUp()
        self.watcher = tray_hosts.SniWatcher(self)
        self.bus = tray_hosts.SessionBus(self)

    def start_hidden(self):
        """Starts the program, waits for its item, and hides its window; gives (process, item, window)."""
        process, window = self.start_shown()
        service = self.watcher.item_taken(self.bus)
        self.hide(window)
        return process, service, window

    def menu_ids(self, service):
        """The exported menu's item ids by label, and the separator's id."""
        ids = {}
        separator = None
        for item_id, properties in self.bus.layout(service):
            if properties.get("type") == "separator":
                separator = item_id
            else:
                ids[properties["label"]] = item_id
        return ids, separator

    def assert_dbus_error(self, name, call):
        with self.assertRaises(GLib.Error) as raised:
            call()
        self.assertIn(name, raised.exception.message)

    def test_the_item_registers_with_its_properties_and_its_menu(self):
        tray_hosts.start_trayer(self)
        process, service, _ = self.start_hidden()
        self.assertTrue(service.startswith("org.kde.StatusNotifierItem-"), service)

        properties = self.bus.properties(service)
        self.assertEqual(properties["Id"], harness.IDENTIFIER)
        self.assertEqual(properties["Title"], "Quorvelane")
        self.assertEqual(properties["ToolTip"], ("", [], "Quorvelane", ""))
        self.assertEqual(properties["Category"], "ApplicationStatus")
        self.assertEqual(properties["Status"], "Active")
        self.assertIs(properties["ItemIsMenu"], False)
        self.assertEqual(properties["IconName"], "")
        with open(TRAY_PIXELS, "rb") as f:
            rgba = f.read()
        self.assertEqual(len(properties["IconPixmap"]), 1)
        width, height, pixels = properties["IconPixmap"][0]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(bytes(pixels), argb_network_order(rgba))

        layout = self.bus.layout(service)
        self.assertEqual([p.get("label") for _, p in layout], ["Quorvelane 열기", "업데이트 확인\u2026", None, "종료"])
        self.assertEqual([p.get("type") for _, p in layout], [None, None, "separator", None])

        # Where the item is taken, the XEmbed icon does not show as well.
        tray_hosts.settle_xembed(self.x)
        self.assertEqual(tray_hosts.xembed_icons(self.x), [])
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def test_host_calls_and_menu_events(self):
        process, service, window = self.start_hidden()
        ids, separator = self.menu_ids(service)

        # The host's primary click shows the window, and again after it was hidden.
        self.bus.item(service, "Activate", 1500, 10)
        self.wait_shown(window, "the window shown by Activate")
        self.hide(window)
        self.bus.item(service, "Activate", 0, 0)
        self.wait_shown(window, "the window shown by Activate")
        self.hide(window)

        # The middle click, scrolling and the context menu show nothing; the menu opens at the pointer.
        self.bus.item(service, "SecondaryActivate", 5, 5)
        self.bus.call(service, tray_hosts.ITEM_PATH, tray_hosts.ITEM_INTERFACE, "Scroll", (3, "vertical"), "(is)")
        self.bus.item(service, "ContextMenu", 5, 5)
        wait_for(lambda: tray_hosts.popup_menus(self.x), what="the context menu")
        self.assert_stays_hidden(window)
        tray_hosts.press_keys(self, "Escape")
        wait_for(lambda: not tray_hosts.popup_menus(self.x), what="the context menu to close")

        # Calls of the wrong shape get a D-Bus error and change nothing.
        item = (service, tray_hosts.ITEM_PATH, tray_hosts.ITEM_INTERFACE)
        self.assert_dbus_error("InvalidArgs", lambda: self.bus.call(*item, "Activate", (1,), "(i)"))
        self.assert_dbus_error("InvalidArgs", lambda: self.bus.call(*item, "Activate", ("1", "2"), "(ss)"))
        self.assert_dbus_error("InvalidArgs", lambda: self.bus.call(*item, "Activate"))
        self.assert_dbus_error("InvalidArgs", lambda: self.bus.call(*item, "Scroll", (1, 2), "(ii)"))
        self.assert_dbus_error("UnknownMethod", lambda: self.bus.call(*item, "Quit"))
        self.assert_dbus_error("InvalidArgs", lambda: self.bus.call(
            service, tray_hosts.ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
            (tray_hosts.ITEM_INTERFACE, "Nothing"), "(ss)"))
        self.assert_dbus_error("InvalidArgs", lambda: self.bus.call(
            service, tray_hosts.ITEM_PATH, "org.freedesktop.DBus.Properties", "Set",
            (tray_hosts.ITEM_INTERFACE, "Title", GLib.Variant("s", "x")), "(ssv)"))
        menu = (service, self.bus.menu_path(service), tray_hosts.MENU_INTERFACE)
        self.assert_dbus_error("InvalidArgs", lambda: self.bus.call(*menu, "Event", ("quit", "clicked"), "(ss)"))
        self.assert_dbus_error("InvalidArgs", lambda: self.bus.call(*menu, "GetLayout", (0,), "(i)"))
        # Events for items the menu does not have are refused; the separator and other events do nothing.
        self.assert_dbus_error("does not refer to a menu item", lambda: self.bus.menu_event(service, 9999))
        self.assert_dbus_error("does not refer to a menu item", lambda: self.bus.menu_event(service, -1))
        self.bus.menu_event(service, separator)
        self.bus.menu_event(service, ids["Quorvelane 열기"], "hovered")
        self.bus.menu_event(service, ids["종료"], "opened")
        self.assert_stays_hidden(window)
        self.assertEqual(self.bus.properties(service)["Title"], "Quorvelane")

        # The first item shows the window.
        self.bus.menu_event(service, ids["Quorvelane 열기"])
        self.wait_shown(window, "the window shown by the menu")
        self.hide(window)

        # "종료" ends the program with 0 while the window is hidden, and the host gets its answer.
        self.bus.menu_event(service, ids["종료"])
        self.assertEqual(process.wait(30), 0, Session.stderr_of(process))
        self.assertEqual(Session.stderr_of(process), "")
        wait_for(lambda: not self.bus.has_owner(service), what="the item's name to go")


if __name__ == "__main__":
    harness.main()
