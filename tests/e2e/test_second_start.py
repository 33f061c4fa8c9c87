"""A later start of the program while an instance runs: it hands over to the running instance and
ends, and the running instance shows its window unless the later start must stay invisible."""

import fcntl
import os
import signal
import socket
import struct
import subprocess
import time

import harness
import tray_hosts
from harness import IDENTIFIER, E2ETestCase, Session, wait_for

LOCK_FILE = IDENTIFIER + "-sim.lock"
ENDPOINT_FILE = f"{IDENTIFIER}-sic.{IDENTIFIER}-siw.sock"

# Every document load of the main window reports itself, so a page load of a later start shows.
PAGE = "<script>report('loaded', {})</script>"


class SecondStartTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.web.page("/", PAGE)
        self.runtime = self.session.env["XDG_RUNTIME_DIR"]
        # A panel that shows the tray icon, so that closing the window hides it.
        tray_hosts.start_trayer(self)

    # --- helpers -------------------------------------------------------------------------------

    def start_hidden_instance(self):
        """Starts the first instance, waits for its page, then closes its window to hidden."""
        first = self.start_app()
        window = self.wait_viewable()[0]
        self.web.next_report("loaded")
        self.hide(window)
        return first

    def hide(self, window=None):
        window = window or self.x.top_levels()[0]
        tray_hosts.wait_xembed_icon(self.x)
        self.x.request_close(window)
        wait_for(lambda: not self.x.viewable_windows(), what="the window to hide")

    def hand_over(self, *args, timeout=30):
        """Runs a later start to its end and checks it ended quietly with 0."""
        later = self.start_app(*args)
        self.assertEqual(later.wait(timeout), 0, Session.stderr_of(later))
        self.assertEqual(Session.stderr_of(later), "")
        return later

    def assert_stays_hidden(self):
        # The later start ended only after the running instance answered, that is after the
        # callback ran; a window it showed is viewable once the program has answered a ping.
        self.x.ping()
        self.assertEqual(self.x.viewable_windows(), [])

    def assert_single_window(self):
        self.assertEqual(len(self.x.top_levels()), 1, "a later start must not open a window of its own")

    def assert_no_page_load(self):
        # A pause, not an awaited event: a wrong load would be asked for before the later start
        # ended, but nothing the test can set off is ordered after it in the engine (the old
        # document runs and answers until the new one is committed), so a sentinel here could
        # come first and prove nothing.
        time.sleep(0.5)
        self.assertTrue(self.web.reports.empty(), "a later start must not load the web app")

    def start_with_argv0(self, argv0, *args, env=None):
        stderr_path = os.path.join(self.session.root, f"stderr-argv0-{len(self.session.processes)}.txt")
        with open(stderr_path, "wb") as stderr:
            process = subprocess.Popen([argv0, *args], executable=self.session.executable(),
                                       env=env or self.session.env, stdout=stderr, stderr=stderr,
                                       cwd=self.session.home)
        process.stderr_path = stderr_path
        self.session.processes.append(process)
        return process

    # --- tests ---------------------------------------------------------------------------------

    def test_plain_second_start_shows_the_hidden_window_and_ends(self):
        first = self.start_hidden_instance()
        self.hand_over()
        self.wait_viewable()
        self.assert_single_window()
        self.assert_no_page_load()
        self.assert_running(first)
        self.assertEqual(Session.stderr_of(first), "")

        # Again after hiding: every hand-over is handled on its own.
        self.hide()
        self.hand_over("https://example.invalid/a-link", "some file.txt")
        self.wait_viewable()
        self.assert_single_window()
        self.assert_running(first)

    def test_a_later_start_needs_no_display(self):
        first = self.start_hidden_instance()
        env = dict(self.session.env)
        del env["DISPLAY"]
        later = self.start_with_argv0(self.session.executable(), env=env)
        self.assertEqual(later.wait(30), 0, Session.stderr_of(later))
        self.assertEqual(Session.stderr_of(later), "")
        self.wait_viewable()
        self.assert_running(first)

    def test_invisible_starts_leave_the_window_hidden(self):
        first = self.start_hidden_instance()
        cases = [
            ["--autostart"],
            ["-Embedding"],
            ["--autostart", "-Embedding"],
            ["-Embedding", "--autostart"],
            ["a-file.txt", "--autostart"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.hand_over(*args)
                self.assert_stays_hidden()
        self.assert_single_window()
        self.assert_no_page_load()
        self.assert_running(first)
        # The same instance still answers a start that shows it.
        self.hand_over()
        self.wait_viewable()

    def test_near_switches_count_as_a_plain_start(self):
        first = self.start_hidden_instance()
        cases = [
            ["--Autostart"],
            ["-embedding"],
            ["/autostart"],
            ["/Embedding"],
            ["--autostart=1"],
            ["-Embedding=1"],
            [b"--autostart\xff"],
            [b"\xff\xfe", b"\xc3("],
            [""],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.hand_over(*args)
                self.wait_viewable()
                self.hide()
        self.assert_single_window()
        self.assert_running(first)

    def test_a_program_path_reading_embedding_is_skipped(self):
        first = self.start_hidden_instance()
        later = self.start_with_argv0("-Embedding")
        self.assertEqual(later.wait(30), 0, Session.stderr_of(later))
        self.assertEqual(Session.stderr_of(later), "")
        self.wait_viewable()
        self.assert_single_window()
        self.assert_running(first)

    def test_a_blocked_instance_lets_the_later_start_end_after_the_timeout(self):
        first = self.start_hidden_instance()
        first.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: first.poll() is None and first.send_signal(signal.SIGCONT))
        began = time.monotonic()
        later = self.start_app()
        code = later.wait(60)
        elapsed = time.monotonic() - began
        first.send_signal(signal.SIGCONT)
        self.assertEqual(code, 0, Session.stderr_of(later))
        self.assertEqual(Session.stderr_of(later), "")
        self.assertGreaterEqual(elapsed, 9.0)
        self.assertLessEqual(elapsed, 30.0)
        self.assert_single_window()
        # The running instance carries on and still takes hand-overs.
        self.assert_running(first)
        self.hand_over()
        self.wait_viewable()

    def test_a_held_lock_without_endpoint_starts_an_independent_instance(self):
        with open(os.path.join(self.runtime, LOCK_FILE), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            process = self.start_app()
            self.wait_viewable()
            self.web.next_report("loaded")
            self.x.ping()  # its main loop still runs after the page has loaded
            self.assert_running(process)
            self.assertEqual(Session.stderr_of(process), "")
            # Without the lock it serves no endpoint, so later starts cannot reach it.
            self.assertFalse(os.path.exists(os.path.join(self.runtime, ENDPOINT_FILE)))

    def test_the_next_start_after_an_ended_instance_becomes_the_running_one(self):
        gone = self.start_app()
        self.wait_viewable()
        self.web.next_report("loaded")
        gone.kill()  # no clean-up of its own: its endpoint file stays behind
        gone.wait(10)
        wait_for(lambda: not self.x.top_levels(), what="the window to go")
        self.assertTrue(os.path.exists(os.path.join(self.runtime, ENDPOINT_FILE)))

        first = self.start_hidden_instance()
        self.hand_over()
        self.wait_viewable()
        self.assert_single_window()
        self.assert_running(first)

    def test_stray_frames_are_dropped_or_answered_without_harm(self):
        first = self.start_hidden_instance()
        path = os.path.join(self.runtime, ENDPOINT_FILE)
        text = b"/\0prog"

        def exchange(data, close_early=False):
            """Sends `data` and gives what came back before the connection ended."""
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
                sock.settimeout(15)
                sock.connect(path)
                sock.sendall(data)
                if close_early:
                    return None
                sock.shutdown(socket.SHUT_WR)
                received = b""
                while True:
                    try:
                        chunk = sock.recv(16)
                    except ConnectionResetError:  # closed with our bytes unread
                        chunk = b""
                    if not chunk:
                        return received
                    received += chunk

        frame = lambda kind, body, length=None: b"QDSI" + struct.pack(
            "<II", kind, len(body) if length is None else length) + body
        # Another kind is answered and ignored.
        self.assertEqual(exchange(frame(7, text)), b"\x01")
        # Wrong magic, a length over the limit and a frame cut short end without an answer.
        self.assertEqual(exchange(b"XXXX" + struct.pack("<II", 1543, len(text)) + text), b"")
        self.assertEqual(exchange(frame(1543, b"", length=0xFFFFFFFF)), b"")
        self.assertEqual(exchange(frame(1543, text, length=len(text) + 10)), b"")
        self.assertEqual(exchange(b"QD"), b"")
        self.assertIsNone(exchange(frame(1543, b"\xff" * 4096, length=1 << 20), close_early=True))
        self.assert_stays_hidden()
        self.assert_running(first)
        # A well-formed hand-over with invalid text is still handled as a plain start.
        self.assertEqual(exchange(frame(1543, b"\xc0/\0\xff\0")), b"\x01")
        self.wait_viewable()
        self.assert_single_window()
        self.assert_running(first)
        self.assertEqual(Session.stderr_of(first), "")


if __name__ == "__main__":
    harness.main()
