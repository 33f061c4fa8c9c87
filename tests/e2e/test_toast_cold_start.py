"""A toast click when the program is not running: the toast-click tool, through the component
object model stand-in, starts the registered server command (the program with "-Embedding"), which
starts hidden, registers its activator and takes the click; the window is shown and the
conversation opens once the page has loaded. A program that cannot start ends the click with a
clear message within the stated wait."""

import os
import signal
import subprocess
import time

import harness
import tray_hosts
from harness import CALL, IDENTIFIER, E2ETestCase, Session, wait_for
from notification_support import (APP_KEY, OPEN_CHAT_PAGE, Tools, become_subreaper, program_pids, reap_children)


def queued_connections(clsid):
    """Connections waiting in the queue of the class's listening socket, not yet taken by its
    process (the socket is bound under a temporary name that holds the class identifier)."""
    result = subprocess.run(["ss", "-xlH"], capture_output=True, text=True, check=True)
    return sum(int(line.split()[2]) for line in result.stdout.splitlines() if clsid in line)


def all_threads_stopped(pid):
    states = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except FileNotFoundError:
            pass  # a thread that has just ended
    return all(state in ("T", "t") for state in states)


class ColdStartTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        become_subreaper()
        self.tools = Tools(self.session)
        self.web.page("/", OPEN_CHAT_PAGE)

    def register_and_quit(self):
        """One normal start leaves the registration; then the program ends."""
        process = self.start_app()
        self.web.next_report("loaded")
        wait_for(lambda: self.tools.reg_query("HKCU", APP_KEY, "CustomActivator"), what="the registration")
        process.terminate()
        process.wait(10)
        self.x.display.sync()
        wait_for(lambda: not self.x.top_levels(), what="the first window to go")
        self.web.clear_reports()
        self.assertEqual(program_pids(self.session), [])

    def server_key(self):
        return f"Software\\Classes\\CLSID\\{self.tools.reg_query('HKCU', APP_KEY, 'CustomActivator')}\\LocalServer32"

    def test_a_click_starts_the_program_which_opens_the_conversation(self):
        self.register_and_quit()
        output = os.path.join(self.session.root, "server-output.txt")
        result = self.tools.click("--identity", IDENTIFIER, "--launch", "cold-1", "--server-output", output)
        self.assertEqual((result.returncode, result.stdout), (0, "Activate returned 0x00000000\n"), result.stderr)

        # The started program: its command line, one process, its page loaded, then the chat opened.
        pids = wait_for(lambda: program_pids(self.session), what="the started program")
        self.assertEqual(len(pids), 1)
        with open(f"/proc/{pids[0]}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:-1], [b"-Embedding"])
        self.assertEqual(self.web.next_report("loaded")["data"]["path"], "/")
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "cold-1")
        self.wait_viewable()

        # A second click reaches the running program: no new process, no second window. A panel
        # shows the tray icon, so that closing the window hides it.
        tray_hosts.start_trayer(self)
        tray_hosts.wait_xembed_icon(self.x)
        window = self.x.viewable_windows()[0]
        self.x.request_close(window)
        wait_for(lambda: not self.x.viewable_windows(), what="the window to hide")
        result = self.tools.click("--identity", IDENTIFIER, "--launch", "cold-2")
        self.assertEqual(result.stdout, "Activate returned 0x00000000\n", result.stderr)
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "cold-2")
        self.wait_viewable()
        self.assertEqual(program_pids(self.session), pids)
        self.assertEqual(len(self.x.top_levels()), 1)
        with open(output, encoding="utf-8", errors="replace") as f:
            self.assertEqual(f.read(), "")

        # When it quits, nothing of it is left.
        os.kill(pids[0], signal.SIGTERM)
        wait_for(lambda: pids[0] in reap_children() or not os.path.exists(f"/proc/{pids[0]}"), what="the program to end")
        wait_for(lambda: program_pids(self.session) == [], what="no program process")

    def test_a_click_that_meets_an_ending_program_starts_a_new_one(self):
        """A program that is ending keeps its socket until its last thread is gone; a click queued
        on it then is cut off unanswered. Played here for certain: the program is frozen, a click
        waits in its socket's queue, then the program is killed. The click starts a new program."""
        self.register_and_quit()
        clsid = self.tools.reg_query("HKCU", APP_KEY, "CustomActivator")
        result = self.tools.click("--identity", IDENTIFIER, "--launch", "cold-1")
        self.assertEqual(result.stdout, "Activate returned 0x00000000\n", result.stderr)
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "cold-1")
        [ending] = program_pids(self.session)

        os.kill(ending, signal.SIGSTOP)
        wait_for(lambda: all_threads_stopped(ending), what="every thread of the program to stop")
        output = os.path.join(self.session.root, "server-output.txt")
        click = self.tools.start_click("--identity", IDENTIFIER, "--launch", "cold-2", "--server-output", output)
        wait_for(lambda: queued_connections(clsid) > 0, what="the click to wait on the frozen program")
        os.kill(ending, signal.SIGKILL)
        os.waitpid(ending, 0)  # adopted by this test when the tool that started it ended

        stdout, stderr = click.communicate(timeout=90)
        self.assertEqual((click.returncode, stdout), (0, "Activate returned 0x00000000\n"), stderr)
        self.assertEqual(self.web.next_report("loaded")["data"]["path"], "/")
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "cold-2")
        self.wait_viewable()
        [started] = program_pids(self.session)
        self.assertNotEqual(started, ending)
        with open(f"/proc/{started}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:-1], [b"-Embedding"])
        os.kill(started, signal.SIGTERM)
        wait_for(lambda: started in reap_children() or not os.path.exists(f"/proc/{started}"), what="the program to end")

    def test_a_server_that_cannot_start_ends_the_click_with_a_clear_message(self):
        self.register_and_quit()
        key = self.server_key()
        cases = [
            ('"/nonexistent/quorvelane-desktop" -Embedding', "cannot start \"/nonexistent/quorvelane-desktop\": No such file or directory"),
            ('"/bin/false" -Embedding', "the server \"/bin/false\" ended with exit code 1 before it registered the class"),
            ('"/bin/true" -Embedding', "the server \"/bin/true\" ended without registering the class"),
        ]
        for command, reason in cases:
            with self.subTest(command=command):
                self.tools.reg("set", "HKCU", key, "", "sz", command)
                started = time.monotonic()
                result = self.tools.click("--identity", IDENTIFIER, "--launch", "c1")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertIn(reason, result.stderr)
                self.assertIn("(0x80080005)", result.stderr)
                # The grace after a clean exit is 5 seconds; a failed start is noticed at once.
                self.assertLess(time.monotonic() - started, 20)

    def test_a_server_that_never_registers_is_given_up_after_the_stated_wait(self):
        self.register_and_quit()
        self.tools.reg("set", "HKCU", self.server_key(), "", "sz", '"/bin/sleep" 120')
        started = time.monotonic()
        result = self.tools.click("--identity", IDENTIFIER, "--launch", "c1", timeout=60)
        waited = time.monotonic() - started
        self.assertEqual(result.returncode, 1)
        self.assertIn("did not register the class within 25 seconds (0x80080005)", result.stderr)
        self.assertGreaterEqual(waited, 25)
        for pid in [int(p) for p in os.listdir("/proc") if p.isdigit()]:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read() == b"/bin/sleep\x00120\x00":
                        os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def test_without_a_registration_the_click_says_so(self):
        result = self.tools.click("--identity", IDENTIFIER, "--launch", "c1")
        self.assertEqual(result.returncode, 1)
        self.assertIn(f'No CustomActivator class is registered for "{IDENTIFIER}". (0x80040154)', result.stderr)
        result = self.tools.click()
        self.assertEqual((result.returncode, result.stderr), (1, "qd_toast: no recorded toast matches\n"))


if __name__ == "__main__":
    harness.main()
