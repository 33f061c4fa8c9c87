"""End-to-end test harness: the real program in a real X server with the real web engine.

Each test runs in a private loopback (a network namespace of its own when run as root), so the
test flavour's fixed home port never meets another test's; in a temporary folder that stands for
the user's HOME and XDG folders; with an X server of its own and a local web app whose pages report
what they observe back to the test.
"""

import http.server
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from Xlib import X, Xatom, display as xdisplay, protocol

HOME_PORT = 47613
UPDATE_PORT = 47614
HOME = f"http://127.0.0.1:{HOME_PORT}"
BIN_DIR = os.environ.get("QD_BIN_DIR", "")
IDENTIFIER = "app.quorvelane.desktop"
TITLE = "Quorvelane"


def enter_private_loopback():
    """Re-runs this test in namespaces of its own: a network with only loopback up, and an X socket
    folder of its own, so that X servers of parallel tests never meet through their sockets."""
    if os.environ.get("QD_E2E_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"], check=True)
        return
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return  # tests then share the machine's loopback; CTest runs them one at a time
    env = dict(os.environ, QD_E2E_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                           sys.executable, *sys.argv], env)


def wait_for(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


# The script every test page carries: report(kind, data) posts to the test server.
REPORT_SCRIPT = """
<script>
function report(kind, data) {
  return fetch('%s/__report', {method: 'POST', mode: 'no-cors', keepalive: true,
    headers: {'Content-Type': 'text/plain'},
    body: JSON.stringify({kind: kind, page: location.href, data: data})});
}
</script>
"""


# call(name, args): calls a command and gives how its promise settled, {ok, value} or {ok, error}.
CALL = """
<script>
function call(name, args) {
  return __QUORVELANE_INVOKE__(name, args).then(
    function (value) { return {ok: true, value: value}; },
    function (error) { return {ok: false, error: error}; });
}
</script>
"""


class WebApp:
    """The local web app: pages by path, and the reports that pages send back."""

    def __init__(self, port=HOME_PORT, host="127.0.0.1"):
        self.pages = {}
        self.reports = queue.Queue()
        self.requests = []
        app = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if self.path.startswith("/__report"):
                    try:
                        app.reports.put(json.loads(body.decode("utf-8")))
                    except ValueError:
                        app.reports.put({"kind": "unreadable", "data": body.decode("latin-1")})
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def do_GET(self):
                app.requests.append(self.path)
                path = urllib.parse.urlsplit(self.path).path
                page = app.pages.get(path)
                if page is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                if isinstance(page, str):
                    page = {"body": page}
                if "hold" in page:  # a threading.Event: the answer waits until the test sets it
                    page["hold"].wait(60)
                body = page.get("body", "")
                data = body.encode("utf-8") if isinstance(body, str) else body
                self.send_response(page.get("status", 200))
                self.send_header("Content-Type", page.get("type", "text/html") + "; charset=utf-8")
                for name, value in page.get("headers", {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer((host, port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def page(self, path, body_html, head="", headers=None, status=200):
        """Adds an HTML page that can call report()."""
        self.pages[path] = {
            "body": f"<!doctype html><html><head><meta charset='utf-8'>{REPORT_SCRIPT % HOME}{head}</head>"
                    f"<body>{body_html}</body></html>",
            "headers": headers or {}, "status": status}

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def next_report(self, kind=None, timeout=30.0):
        """The next report (of the given kind); other reports are kept in order."""
        deadline = time.monotonic() + timeout
        skipped = []
        try:
            while True:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no report of kind {kind!r} within {timeout}s")
                try:
                    item = self.reports.get(timeout=remaining)
                except queue.Empty:
                    raise AssertionError(f"no report of kind {kind!r} within {timeout}s") from None
                if kind is None or item.get("kind") == kind:
                    return item
                skipped.append(item)
        finally:
            for item in skipped:
                self.reports.put(item)

    def clear_reports(self):
        """Drops the reports received so far."""
        while True:
            try:
                self.reports.get_nowait()
            except queue.Empty:
                return


class NothingNewerUpdateServer:
    """The update server a session has unless its test brings its own: the test flavour checks for
    updates at start (its home is its production origin), and this server announces the running
    version, so the check finds nothing newer and writes nothing."""

    def __init__(self, port=UPDATE_PORT, host="127.0.0.1"):
        body = json.dumps({"version": "0.1.4", "url": f"http://{host}:{port}/none", "signature": ""}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer((host, port), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class XServer:
    """An Xvfb server of the test's own."""

    def __init__(self):
        # Xvfb picks the first display number without a lock file; two servers starting at once
        # may pick the same one, and the later one ends. Another try picks another number.
        for attempt in range(5):
            number, why = self._start()
            if number is not None:
                break
        else:
            raise RuntimeError("Xvfb did not start: " + why)
        self.name = ":" + number
        self.display = xdisplay.Display(self.name)

    def _start(self):
        """The display number of a new Xvfb and None, or None and what it said when it ended."""
        read_fd, write_fd = os.pipe()
        with tempfile.TemporaryFile() as errors:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=errors)
            os.close(write_fd)
            number = b""
            with os.fdopen(read_fd, "rb") as pipe:
                while not number.endswith(b"\n"):
                    chunk = pipe.read(1)
                    if not chunk:
                        self.process.wait()
                        errors.seek(0)
                        return None, errors.read().decode(errors="replace")[-2000:]
                    number += chunk
        return number.decode().strip(), None

    def stop(self):
        try:
            self.display.close()
        except Exception:
            pass
        self.process.terminate()
        self.process.wait(10)

    def top_levels(self, title=TITLE):
        """The client windows whose title is `title`."""
        found = []
        root = self.display.screen().root
        net_wm_name = self.display.intern_atom("_NET_WM_NAME")
        utf8 = self.display.intern_atom("UTF8_STRING")

        def walk(window):
            try:
                name = window.get_full_property(net_wm_name, utf8)
                text = name.value.decode("utf-8") if name else window.get_wm_name()
                if text == title:
                    found.append(window)
                    return
                for child in window.query_tree().children:
                    walk(child)
            except Exception:
                pass

        for child in root.query_tree().children:
            walk(child)
        return found

    def is_viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def viewable_windows(self, title=TITLE):
        return [w for w in self.top_levels(title) if self.is_viewable(w)]

    def shown_of_type(self, type_name):
        """The shown top-level windows whose _NET_WM_WINDOW_TYPE holds `type_name`."""
        d = self.display
        window_type = d.intern_atom("_NET_WM_WINDOW_TYPE")
        wanted = d.intern_atom(type_name)
        found = []
        for window in d.screen().root.query_tree().children:
            try:
                types = window.get_full_property(window_type, 0)
                if types is not None and wanted in types.value and self.is_viewable(window):
                    found.append(window)
            except Exception:
                pass  # a window that went meanwhile
        return found

    def request_close(self, window):
        """Asks the window to close the way a window manager does (WM_DELETE_WINDOW)."""
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.display.flush()

    def ping(self, window=None, timeout=20.0):
        """Waits until the program that owns `window` (the main window by default) has answered a
        window manager's ping (_NET_WM_PING).

        The program handles the ping on its main loop and answers over its one X connection, so
        once the answer is here the server has carried out every request the program sent before
        it: a window it showed earlier is viewable by now. The window may be hidden."""
        if window is None:
            windows = self.top_levels()
            if len(windows) != 1:
                raise AssertionError(f"no single main window to ping: {windows}")
            window = windows[0]
        self._pings = getattr(self, "_pings", 0) + 1
        stamp = self._pings
        connection = xdisplay.Display(self.name)
        try:
            root = connection.screen().root
            root.change_attributes(event_mask=X.SubstructureNotifyMask)
            protocols = connection.intern_atom("WM_PROTOCOLS")
            ping = connection.intern_atom("_NET_WM_PING")
            target = connection.create_resource_object("window", window.id)
            target.send_event(protocol.event.ClientMessage(window=target, client_type=protocols,
                                                           data=(32, [ping, stamp, window.id, 0, 0])))
            connection.flush()
            deadline = time.monotonic() + timeout
            while True:
                while connection.pending_events():
                    event = connection.next_event()
                    if (event.type == X.ClientMessage and event.client_type == protocols and
                            event.data[1][0] == ping and event.data[1][1] == stamp):
                        return
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"the program did not answer a ping within {timeout}s")
                select.select([connection.fileno()], [], [], remaining)
        finally:
            connection.close()

    def window_recorder(self):
        """A connection of its own that records the top-level windows created or mapped from now on."""
        return WindowRecorder(self.name)

    def client_windows(self):
        """The shown top-level windows of any title, menus and tooltips (override-redirect) left out.

        With no window manager every top-level window a program maps is a child of the root."""
        found = []
        for child in self.display.screen().root.query_tree().children:
            try:
                attributes = child.get_attributes()
            except Exception:
                continue
            if attributes.map_state == X.IsViewable and not attributes.override_redirect:
                found.append(child)
        return found

    def origin_of(self, window):
        """The window's top-left corner in screen coordinates."""
        place = self.display.screen().root.translate_coords(window, 0, 0)
        return place.x, place.y

    def click(self, x, y, button=1):
        """A real pointer click at screen coordinates, through the X server's test extension."""
        env = dict(os.environ, DISPLAY=self.name)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)],
                       env=env, check=True, stdout=subprocess.DEVNULL)

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=True)


class UrlHandler:
    """A program registered for the session's user as the default one for URL schemes.

    It only writes down each address it is given, one a line, so that no real browser, mail or
    telephone program is ever started. GIO finds it through the session's XDG_DATA_HOME (the
    desktop file) and XDG_CONFIG_HOME (mimeapps.list) alone; no desktop database cache is needed.
    """

    DESKTOP_ID = "qd-e2e-url-handler.desktop"

    def __init__(self, session, schemes):
        self.schemes = tuple(schemes)
        self.log = os.path.join(session.root, "handled-urls.txt")
        self.script = os.path.join(session.root, "url-handler.sh")
        with open(self.script, "w") as f:
            f.write("#!/bin/sh\n"
                    "for address in \"$@\"; do printf '%%s\\n' \"$address\" >> '%s'; done\n" % self.log)
        os.chmod(self.script, 0o755)
        mime_types = "".join(f"x-scheme-handler/{scheme};" for scheme in self.schemes)
        applications = os.path.join(session.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, self.DESKTOP_ID), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=URL recorder\nNoDisplay=true\n"
                    f"Exec=\"{self.script}\" %u\nMimeType={mime_types}\n")
        with open(os.path.join(session.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in self.schemes:
                f.write(f"x-scheme-handler/{scheme}={self.DESKTOP_ID}\n")
        self.clear()

    def received(self):
        """The addresses handed over so far, in order."""
        try:
            with open(self.log, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def running(self):
        """The hand-overs still at work: processes started with this recorder's script."""
        script = self.script.encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    arguments = f.read().split(b"\0")
            except OSError:
                continue  # gone meanwhile
            if script in arguments:
                found.append(int(entry))
        return found

    def wait_settled(self, timeout=20):
        """Waits until every hand-over started so far has written its line.

        The program starts the default program synchronously and GIO returns only once the child
        has executed, so a hand-over started before one already seen is either in the log or still
        a process running the script."""
        wait_for(lambda: not self.running(), timeout=timeout, what="the hand-overs to finish")

    def clear(self):
        with open(self.log, "w"):
            pass


class Session:
    """One user's folders, one X server, one web app, and the program's processes."""

    def __init__(self, flavour="quorvelane-desktop-test", update_server=True):
        self.root = tempfile.mkdtemp(prefix="qd-e2e-")
        self.home = os.path.join(self.root, "home")
        self.env = dict(os.environ)
        for key in list(self.env):
            if key.startswith("XDG_") or key in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
                del self.env[key]
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        })
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            os.makedirs(self.env[key], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.flavour = flavour
        self.x = XServer()
        self.env["DISPLAY"] = self.x.name
        self.web = WebApp().start()
        self.updates = NothingNewerUpdateServer() if update_server else None
        self.processes = []
        self.bus = None

    def start_session_bus(self):
        """Gives the session a private session bus of its own (dbus-run-session), which the
        program and every desktop service a test starts in this session share. Returns its address,
        which is also set in the session's environment."""
        if self.bus is not None:
            return self.env["DBUS_SESSION_BUS_ADDRESS"]
        read_fd, write_fd = os.pipe()
        announce = ("import os, signal, sys\n"
                    "fd = int(sys.argv[1])\n"
                    "os.write(fd, os.environ['DBUS_SESSION_BUS_ADDRESS'].encode() + b'\\n')\n"
                    "os.close(fd)\n"
                    "signal.pause()\n")
        self.bus = subprocess.Popen(["dbus-run-session", "--", sys.executable, "-c", announce, str(write_fd)],
                                    pass_fds=(write_fd,), env=self.env, start_new_session=True,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as pipe:
            address = pipe.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-run-session did not start a bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return address

    def executable(self, flavour=None):
        return os.path.join(BIN_DIR, flavour or self.flavour)

    def start(self, *args, flavour=None):
        """Starts the program; args may be str or bytes."""
        index = len(self.processes)
        stderr_path = os.path.join(self.root, f"stderr-{index}.txt")
        argv = [os.fsencode(self.executable(flavour))] + [a if isinstance(a, bytes) else os.fsencode(a) for a in args]
        with open(stderr_path, "wb") as stderr:
            process = subprocess.Popen(argv, env=self.env, stdout=stderr, stderr=stderr,
                                       cwd=self.home)
        process.stderr_path = stderr_path
        self.processes.append(process)
        return process

    @staticmethod
    def stderr_of(process):
        with open(process.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def register_url_handler(self, schemes=("http", "https", "mailto", "tel")):
        return UrlHandler(self, schemes)

    def default_program_for(self, scheme):
        """The desktop id GIO would start for the scheme with this session's folders, or None."""
        result = subprocess.run(["gio", "mime", f"x-scheme-handler/{scheme}"], env=self.env,
                                capture_output=True, text=True)
        found = re.search(r"^Default application for .*: (\S+)$", result.stdout, re.MULTILINE)
        return found.group(1) if found else None

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.web.stop()
        if self.updates is not None:
            self.updates.stop()
        if self.bus is not None:
            # The bus ends with its child; the whole group goes, dbus-run-session included.
            try:
                os.killpg(self.bus.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.bus.wait(10)
        self.x.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class WindowRecorder:
    """Records the top-level windows created or mapped on the root, in the order the server
    carried that out. A window manager may put a window into a frame of its own, but the program
    creates it on the root first, so its creation is seen with or without one."""

    def __init__(self, name):
        self.connection = xdisplay.Display(name)
        self.connection.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.connection.sync()
        self.seen = []

    def collect(self):
        """The windows created or mapped so far: a round trip first, so that every creation and
        map the server carried out before this call is among them."""
        self.connection.sync()
        while self.connection.pending_events():
            event = self.connection.next_event()
            if event.type in (X.CreateNotify, X.MapNotify):
                self.seen.append(event.window.id)
        return list(self.seen)

    def close(self):
        self.connection.close()


class E2ETestCase(unittest.TestCase):
    flavour = "quorvelane-desktop-test"
    # False for tests that run an update server of their own on the update port.
    update_server = True

    def setUp(self):
        self.session = Session(self.flavour, self.update_server)
        self.addCleanup(self.session.close)
        self.web = self.session.web
        self.x = self.session.x

    def start_app(self, *args, flavour=None):
        return self.session.start(*args, flavour=flavour)

    def assert_running(self, process):
        self.assertIsNone(process.poll(), "the program ended:\n" + Session.stderr_of(process))

    def wait_viewable(self, timeout=30.0):
        return wait_for(lambda: self.x.viewable_windows(), timeout, what="a shown main window")

    def record_windows(self):
        """Starts recording top-level windows; call it before the program starts."""
        recorder = self.x.window_recorder()
        self.addCleanup(recorder.close)
        return recorder

    def assert_hidden_until_a_plain_start(self, recorder):
        """For a running program whose page has loaded in a hidden window: a plain later start
        shows the window, and only then is its X window created and mapped.

        A window the program shows at start is created and mapped in its setup, before its main
        loop runs; the page cannot load before that loop has run, and the loop sends the X
        requests made so far before it waits. The later start is taken on the same loop after
        that, and its requests follow on the same X connection. So a window wrongly shown by the
        first start is on record before the later start is made."""
        before = recorder.collect()
        later = self.start_app()
        self.assertEqual(later.wait(30), 0, Session.stderr_of(later))
        window = self.wait_viewable()[0]
        self.x.ping(window)
        self.assertNotIn(window.id, before, "the hidden start created or showed its window")
        self.assertIn(window.id, recorder.collect())
        return window


def main():
    enter_private_loopback()
    unittest.main(verbosity=2)
