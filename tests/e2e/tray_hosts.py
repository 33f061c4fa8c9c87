"""Tray hosts for end-to-end tests: trayer, an X11 panel that embeds XEmbed icons; a
StatusNotifierWatcher and host on the session's bus (sni_watcher.py); a window manager for the
window's minimized and focused states; and a client of the session bus to play the host's calls.
"""

import json
import os
import queue
import subprocess
import sys
import threading
import time

from gi.repository import Gio, GLib
from Xlib import X, protocol

from harness import E2ETestCase, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
WATCHER = "org.kde.StatusNotifierWatcher"


class TrayTestCase(E2ETestCase):
    """A test of the tray against the local web app's page."""

    def setUp(self):
        super().setUp()
        self.web.page("/", "<p>the web app</p>")

    def start_shown(self, *args):
        """Starts the program and waits for its shown main window; gives (process, window)."""
        process = self.start_app(*args)
        self.wait_viewable()
        windows = self.x.top_levels()
        self.assertEqual(len(windows), 1)
        return process, windows[0]

    def hide(self, window):
        self.x.request_close(window)
        wait_for(lambda: not self.x.is_viewable(window), what="the window to hide")

    def wait_shown(self, window, what="the window to show"):
        wait_for(lambda: self.x.is_viewable(window), what=what)

    def assert_stays_hidden(self, window):
        self.x.ping(window)  # a window shown before the program answered is viewable by now
        self.assertFalse(self.x.is_viewable(window))


def start_trayer(test):
    """trayer in the test's X server; ended with the test."""
    process = subprocess.Popen(
        ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
         "--transparent", "false", "--SetDockType", "false"],
        env=test.session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(stop, process)
    wait_for(lambda: trayer_panel(test.x), what="trayer's panel")
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def children(window):
    """The window's children; none once it has gone (windows come and go while a test looks)."""
    try:
        return window.query_tree().children
    except Exception:
        return []


def trayer_panel(x):
    """trayer's shown panel, also inside a window manager's frame."""
    def walk(window):
        for child in children(window):
            try:
                if child.get_wm_class() == ("panel", "trayer"):
                    return child if x.is_viewable(child) else None
            except Exception:
                continue
            found = walk(child)
            if found is not None:
                return found
        return None

    return walk(x.display.screen().root)


def xembed_icons(x):
    """The shown icons that trayer embeds: the program's windows inside its panel."""
    panel = trayer_panel(x)
    found = []

    def walk(window):
        for child in children(window):
            try:
                wm_class = child.get_wm_class()
                geometry = child.get_geometry()
                if wm_class and wm_class[1] != "trayer" and x.is_viewable(child) and geometry.width > 1:
                    found.append(child)
                    continue
            except Exception:
                continue
            walk(child)

    if panel is not None:
        walk(panel)
    return found


def settle_xembed(x):
    """Waits until an icon the program has asked trayer to embed by now would be in the panel.

    The program answers a ping only after the requests it sent before it (a dock request among
    them); trayer, pinged next, answers only after it has handled that request and embedded the
    icon."""
    x.ping()
    panel = trayer_panel(x)
    if panel is not None:
        x.ping(panel)


def wait_xembed_icon(x, timeout=30):
    icons = wait_for(lambda: xembed_icons(x), timeout, what="the tray icon in trayer")
    assert len(icons) == 1, f"more than one icon: {icons}"
    return icons[0]


def icon_centre(x, icon):
    left, top = x.origin_of(icon)
    geometry = icon.get_geometry()
    return left + geometry.width // 2, top + geometry.height // 2


def xdotool(test, *args):
    subprocess.run(["xdotool", *map(str, args)], env=test.session.env, check=True, timeout=30)


def click_icon(test, button=1, repeat=1):
    """Real clicks on the embedded icon. (No --sync on the move: it waits in vain when the pointer
    is already there; the server takes the move and the click in order anyway.)"""
    x, y = icon_centre(test.x, wait_xembed_icon(test.x))
    xdotool(test, "mousemove", x, y, "click", "--repeat", repeat, "--delay", 80, button)


def open_menu(test, tries=3):
    """Right clicks on the icon until its menu shows; the shown menus. A click can be lost while a
    loaded X server is still busy with the panel; a user clicks again, and so does this."""
    for attempt in range(tries):
        click_icon(test, 3)
        try:
            return wait_for(lambda: popup_menus(test.x), timeout=7, what="the tray menu")
        except AssertionError:
            if attempt + 1 == tries:
                raise


def popup_menus(x):
    """The shown menus: override-redirect windows with the popup-menu type."""
    return x.shown_of_type("_NET_WM_WINDOW_TYPE_POPUP_MENU")


def press_keys(test, *keys):
    """Keys as the user types them, to whatever holds the keyboard (an open menu grabs it)."""
    xdotool(test, "key", "--delay", 100, *keys)


def start_window_manager(test):
    """openbox on the test's X server, so that windows can be minimized, get the focus and are
    closed the way a desktop does it. A window mapped while openbox is still starting can stay
    unmanaged and unmapped, so openbox counts as ready once it has framed trayer's panel when
    there is one, else once it has framed a window of the test's own."""
    panel = trayer_panel(test.x)
    root = test.x.display.screen().root
    probe = None
    if panel is None:
        probe = root.create_window(0, 0, 50, 50, 0, test.x.display.screen().root_depth)
        probe.map()
        test.x.display.flush()
    process = subprocess.Popen(["openbox", "--sm-disable"], env=test.session.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(stop, process)
    framed = panel if panel is not None else probe
    wait_for(lambda: framed.query_tree().parent != root and test.x.is_viewable(framed),
             what="the window manager to frame a window")
    if probe is not None:
        probe.destroy()
        test.x.display.flush()
    return process


def close_by_window_manager(x, window):
    """Asks the window manager to close the window (_NET_CLOSE_WINDOW, as a panel's close button
    does); the window manager then asks the program."""
    d = x.display
    root = d.screen().root
    event = protocol.event.ClientMessage(window=window, client_type=d.intern_atom("_NET_CLOSE_WINDOW"),
                                         data=(32, [X.CurrentTime, 2, 0, 0, 0]))
    root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    d.flush()


def active_window(x):
    d = x.display
    active = d.screen().root.get_full_property(d.intern_atom("_NET_ACTIVE_WINDOW"), X.AnyPropertyType)
    return active.value[0] if active and len(active.value) else None


def is_minimized(x, window):
    d = x.display
    state = window.get_full_property(d.intern_atom("_NET_WM_STATE"), X.AnyPropertyType)
    return state is not None and d.intern_atom("_NET_WM_STATE_HIDDEN") in state.value


class SniWatcher:
    """sni_watcher.py on the session's bus: the watcher and host that items register with."""

    def __init__(self, test, refuse=False, host=True):
        self.test = test
        self.events = queue.Queue()
        self.seen = []  # events read but not yet asked for
        address = test.session.start_session_bus()
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "sni_watcher.py"), address]
                                        + (["--refuse"] if refuse else []) + ([] if host else ["--no-host"]),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=test.session.env)
        test.addCleanup(self.stop)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.next("ready")

    def _read(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))

    def next(self, kind, timeout=30):
        """The first event of this kind; events of other kinds wait for their own call."""
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.seen):
                if event["event"] == kind:
                    return self.seen.pop(i)
            try:
                self.seen.append(self.events.get(timeout=max(0, deadline - time.monotonic())))
            except queue.Empty:
                raise AssertionError(f"the watcher saw no {kind} within {timeout}s: {self.seen}") from None

    def item_taken(self, bus):
        """Waits for the item's registration and the program's question for a host, then for an
        answer of the item on the bus, which the program gives after the watcher's answers;
        gives the item's service."""
        service = self.next("registered")["service"]
        self.next("host-asked")
        bus.properties(service)
        return service

    def set_host(self, registered):
        """Lets a host come or go: the watcher reports it and sends the signal."""
        self.process.stdin.write(b"host-registered\n" if registered else b"host-unregistered\n")
        self.process.stdin.flush()
        assert self.next("host")["registered"] == registered

    def assert_quiet(self):
        assert not self.seen and self.events.empty(), self.seen or self.events.get()

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            stop(self.process)
        self.reader.join(10)
        self.process.stdout.close()


class SessionBus:
    """The test's own connection to the session's bus, to play what a host asks of an item."""

    def __init__(self, test):
        address = test.session.start_session_bus()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        test.addCleanup(self.bus.close_sync, None)

    def call(self, service, path, interface, method, args=None, signature=None):
        """The call's answer as Python values; a D-Bus error raises GLib.Error."""
        parameters = GLib.Variant(signature, args) if signature else None
        answer = self.bus.call_sync(service, path, interface, method, parameters, None,
                                    Gio.DBusCallFlags.NO_AUTO_START, 10000, None)
        return answer.unpack() if answer is not None else None

    def properties(self, service):
        return self.call(service, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll", (ITEM_INTERFACE,), "(s)")[0]

    def item(self, service, method, x=0, y=0):
        return self.call(service, ITEM_PATH, ITEM_INTERFACE, method, (x, y), "(ii)")

    def menu_path(self, service):
        return self.properties(service)["Menu"]

    def layout(self, service):
        """The exported menu's items under its root, as (id, properties) pairs."""
        _, (_, _, children) = self.call(service, self.menu_path(service), MENU_INTERFACE, "GetLayout",
                                        (0, -1, []), "(iias)")
        return [(child[0], child[1]) for child in children]

    def menu_event(self, service, item_id, event="clicked"):
        return self.call(service, self.menu_path(service), MENU_INTERFACE, "Event",
                         (item_id, event, GLib.Variant("s", ""), 0), "(isvu)")

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         (name,), "(s)")[0]
