"""Toast clicks on a running program: a click on the desktop notification or one played by the
toast-click tool brings the hidden window back and opens the conversation in the page, through the
page's own function or its /chats/<id> path; a click while the page is on /login waits for the page
to leave it; of two clicks before the main thread gets to them, only the later opens."""

import os
import subprocess
import threading

import harness
import tray_hosts
from harness import CALL, IDENTIFIER, E2ETestCase, Session, wait_for
from notification_support import (DRIVER, OPEN_CHAT_PAGE, OPENER, Driver, Dunst, Tools, notice)

# Leaves the page when the test says so (GET /leave answers).
WAIT_TO_LEAVE = """
<script>
report('loaded', {path: location.pathname, search: location.search});
(async function () {
  while (!(await fetch('/leave', {cache: 'no-store'})).ok) await new Promise(function (d) { setTimeout(d, 50); });
  location.assign(%r);
})();
</script>
"""


class ToastClickTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.tools = Tools(self.session)
        # A panel that shows the tray icon, so that closing the window hides it.
        tray_hosts.start_trayer(self)

    def hide_window(self):
        window = self.wait_viewable()[0]
        tray_hosts.wait_xembed_icon(self.x)
        self.x.request_close(window)
        wait_for(lambda: not self.x.viewable_windows(), what="the window to hide")

    def assert_opened_only(self, driver, expected):
        """The page (with OPENER and DRIVER) has opened exactly the conversations `expected`, in
        order, counting every click played so far.

        The click tool ends only after the program has taken the click, and a click that it acts
        on is queued then on the main loop. The answer of a task command is queued on that loop
        too, later, and the loop runs what it queued at one priority in order. So the script of
        every such click has reached the page before the page gets the answer."""
        self.assertEqual(driver.run([["desktop_notification_permission", {}]])[0]["ok"], True)
        self.assertEqual(driver.opened, expected)

    def click(self, *args):
        result = self.tools.click(*args)
        self.assertEqual((result.returncode, result.stdout), (0, "Activate returned 0x00000000\n"), result.stderr)

    def test_a_desktop_click_shows_the_hidden_window_and_calls_the_page(self):
        dunst = Dunst(self.session)
        self.web.page("/", OPEN_CHAT_PAGE + DRIVER, head=CALL)
        process = self.start_app()
        self.web.next_report("loaded")
        self.hide_window()
        self.assertEqual(Driver(self.web).run([notice("room-42", "Alice", "Hi")]), [{"ok": True, "value": None}])
        wait_for(lambda: dunst.displayed() == 1, what="the notification on the desktop")

        dunst.click()
        self.assertEqual(self.web.next_report("open-chat")["data"], {"id": "room-42", "path": "/"})
        self.wait_viewable()
        self.assertEqual(len(self.x.top_levels()), 1)
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def test_without_the_page_function_the_page_goes_to_the_conversation_path(self):
        self.web.page("/", "<script>report('loaded', {path: location.pathname})</script>")
        self.web.page("/chats/c_7-x", "<script>report('loaded', {path: location.pathname})</script>")
        self.start_app()
        self.assertEqual(self.web.next_report("loaded")["data"]["path"], "/")
        self.click("--identity", IDENTIFIER, "--launch", "c_7-x")
        self.assertEqual(self.web.next_report("loaded")["data"]["path"], "/chats/c_7-x")

    def test_a_click_on_the_login_page_waits_until_the_page_leaves_it(self):
        self.web.page("/", "<script>location.replace('/login?next=x')</script>")
        self.web.page("/login", OPENER + DRIVER + WAIT_TO_LEAVE % "/inbox", head=CALL)
        self.web.page("/inbox", OPEN_CHAT_PAGE + DRIVER, head=CALL)
        process = self.start_app()
        self.assertEqual(self.web.next_report("loaded")["data"], {"path": "/login", "search": "?next=x"})
        self.hide_window()
        driver = Driver(self.web)
        self.click("--identity", IDENTIFIER, "--launch", "first")
        self.wait_viewable()  # the window comes forward at once
        self.click("--identity", IDENTIFIER, "--launch", "second")
        self.assert_opened_only(driver, [])

        self.web.pages["/leave"] = "ok"
        self.assertEqual(self.web.next_report("loaded")["data"]["path"], "/inbox")
        self.assertEqual(self.web.next_report("open-chat")["data"], {"id": "second", "path": "/inbox"})
        self.assert_opened_only(driver, ["second"])
        self.assert_running(process)

    def test_of_two_clicks_before_the_main_thread_runs_only_the_later_opens(self):
        # The page's start-at-sign-in query reads the machine root of the registry on the main
        # thread; while the test holds that root's lock, the main thread waits there.
        machine = os.path.join(self.session.root, "machine")
        self.session.env["QUORVELANE_MACHINE_DIR"] = machine
        self.tools.reg("set", "HKLM", "Software\\Quorvelane-test", "x", "dword", "1")
        self.web.page("/", OPEN_CHAT_PAGE + DRIVER, head=CALL)
        process = self.start_app()
        self.web.next_report("loaded")
        driver = Driver(self.web)
        driver.run([])
        self.hide_window()

        import fcntl
        with open(os.path.join(machine, "registry", "HKEY_LOCAL_MACHINE.reg.lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.web.pages["/round/1"] = {"body": '[["desktop_autostart", {}]]', "type": "application/json"}
            driver.next = 2

            def main_thread_in_flock():
                with open(f"/proc/{process.pid}/syscall") as f:
                    return f.read().split()[0] == "73"  # flock
            wait_for(main_thread_in_flock, what="the main thread to wait for the registry")
            self.click("--identity", IDENTIFIER, "--launch", "earlier")
            self.click("--identity", IDENTIFIER, "--launch", "later")
            self.assertEqual(self.x.viewable_windows(), [])
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "later")
        self.wait_viewable()
        self.assert_opened_only(driver, ["later"])
        self.assert_running(process)

    def test_a_click_while_an_image_of_the_page_is_still_loading_opens_at_once(self):
        # The document is committed and its script has run; its one image hangs, so the page's
        # load does not finish until the test lets the image go.
        image = threading.Event()
        self.addCleanup(image.set)
        self.web.pages["/slow.png"] = {"body": b"", "type": "image/png", "hold": image}
        dunst = Dunst(self.session)
        self.web.page("/", OPEN_CHAT_PAGE + DRIVER + "<img src='/slow.png'>", head=CALL)
        process = self.start_app()
        self.web.next_report("loaded")
        wait_for(lambda: "/slow.png" in self.web.requests, what="the image to be asked for")
        self.assertEqual(Driver(self.web).run([notice("held-1", "Alice", "Hi")]), [{"ok": True, "value": None}])
        wait_for(lambda: dunst.displayed() == 1, what="the notification on the desktop")

        dunst.click()
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "held-1")
        self.click("--identity", IDENTIFIER, "--launch", "held-2")
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "held-2")
        self.assertFalse(image.is_set())
        image.set()
        self.assert_running(process)

    def test_clicks_that_fail_the_checks_are_ignored(self):
        self.web.page("/", OPEN_CHAT_PAGE + DRIVER, head=CALL)
        process = self.start_app()
        self.web.next_report("loaded")
        self.hide_window()
        driver = Driver(self.web)
        cases = [
            ("--app-id", IDENTIFIER.upper(), "--launch", "c1"),   # another identity (letter case)
            ("--launch", "a" * 65),                               # too long
            ("--launch", ""),                                     # empty
            ("--launch", "c.1"),                                  # a full stop
            ("--launch", "c 1"),                                  # a blank
            ("--launch", "대화"),                                  # not ASCII
            ("--launch", "x');alert(1);('"),                      # a quote
        ]
        for args in cases:
            with self.subTest(args=args):
                self.click("--identity", IDENTIFIER, *args)
        # Unpaired surrogates never become text: Activate refuses them.
        for option, value in (("--launch-utf16", "0063D800"), ("--app-id-utf16", "DC000061")):
            with self.subTest(option=option):
                result = self.tools.click("--identity", IDENTIFIER, "--launch", "c1", option, value) \
                    if option == "--app-id-utf16" else self.tools.click("--identity", IDENTIFIER, option, value)
                self.assertEqual(result.stdout, "Activate returned 0x80070459\n", result.stderr)
        self.assert_opened_only(driver, [])
        # A click acted on would have shown the window before the answer above; the answer of a
        # ping is sent after it.
        self.x.ping()
        self.assertEqual(self.x.viewable_windows(), [])
        # 64 valid bytes are a conversation.
        self.click("--identity", IDENTIFIER, "--launch", "A-z_9" * 12 + "abcd")
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "A-z_9" * 12 + "abcd")
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")


if __name__ == "__main__":
    harness.main()
