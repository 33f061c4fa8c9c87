"""The tray icon on an X11 panel that embeds XEmbed icons (trayer), without a session bus: real
clicks on the embedded icon, with a window manager that minimizes and focuses windows."""

import harness
import tray_hosts
from harness import Session, wait_for


class XEmbedTrayTest(tray_hosts.TrayTestCase):
    def setUp(self):
        super().setUp()
        tray_hosts.start_trayer(self)
        tray_hosts.start_window_manager(self)

    def xdotool(self, *args):
        tray_hosts.xdotool(self, *args)

    def click_icon(self, button, repeat=1):
        tray_hosts.click_icon(self, button, repeat)

    def wait_shown_and_focused(self, window):
        wait_for(lambda: self.x.is_viewable(window) and not tray_hosts.is_minimized(self.x, window)
                 and tray_hosts.active_window(self.x) == window.id,
                 what="the main window shown, restored and focused")

    def open_menu(self):
        return tray_hosts.open_menu(self)[0]

    def test_a_left_click_shows_the_window_hidden_minimized_or_in_front(self):
        process, window = self.start_shown()
        self.wait_shown_and_focused(window)

        # Another window in front takes the focus; the left click brings ours back.
        other = self.x.display.screen().root.create_window(0, 0, 300, 200, 0, self.x.display.screen().root_depth)
        other.map()
        self.x.display.flush()
        wait_for(lambda: tray_hosts.active_window(self.x) != window.id, what="another window to take the focus")
        self.click_icon(1)
        self.wait_shown_and_focused(window)
        self.assertEqual(tray_hosts.popup_menus(self.x), [], "the left button never opens the menu")

        # Already in front: it stays so.
        self.click_icon(1)
        self.wait_shown_and_focused(window)

        self.hide(window)
        self.click_icon(1)
        self.wait_shown_and_focused(window)

        self.xdotool("windowminimize", "--sync", window.id)
        wait_for(lambda: tray_hosts.is_minimized(self.x, window), what="the window to be minimized")
        self.click_icon(1)
        self.wait_shown_and_focused(window)

        # A double click shows it through its left-button releases.
        self.hide(window)
        self.click_icon(1, repeat=2)
        self.wait_shown_and_focused(window)
        self.assertEqual(tray_hosts.popup_menus(self.x), [])
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def test_the_right_click_opens_the_menu_and_quit_ends_the_hidden_program(self):
        process, window = self.start_shown()
        icon = tray_hosts.wait_xembed_icon(self.x)
        self.hide(window)

        # The pointer over the icon and away, a middle click: nothing shows.
        x, y = tray_hosts.icon_centre(self.x, icon)
        self.xdotool("mousemove", x, y, "sleep", 0.2, "mousemove", x - 3, y + 2, "click", 2,
                     "mousemove", 200, 600)
        self.assert_stays_hidden(window)

        # The right button opens the menu at the pointer and leaves the window hidden.
        menu = self.open_menu()
        menu_x, menu_y = self.x.origin_of(menu)
        self.assertLess(abs(menu_y - y), 200, "the menu opens at the pointer")
        self.assertLess(abs(menu_x - x), 400, "the menu opens at the pointer")
        self.assert_stays_hidden(window)
        tray_hosts.press_keys(self, "Escape")
        wait_for(lambda: not tray_hosts.popup_menus(self.x), what="the menu to close")
        self.assert_stays_hidden(window)

        # Its first item shows the window.
        self.open_menu()
        tray_hosts.press_keys(self, "Down", "Return")
        self.wait_shown_and_focused(window)
        self.hide(window)

        # "종료" (the last item) ends the program with 0 while the window is hidden.
        self.open_menu()
        tray_hosts.press_keys(self, "Up", "Return")
        self.assertEqual(process.wait(30), 0, Session.stderr_of(process))
        self.assertEqual(Session.stderr_of(process), "")
        wait_for(lambda: not tray_hosts.xembed_icons(self.x), what="the icon to leave the panel")


if __name__ == "__main__":
    harness.main()
