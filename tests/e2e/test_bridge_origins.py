"""Which pages the commands serve, with the program's real access check, command table and origin
guard: a page on the development server's origin is admitted by the permissions and refused by the
guard, a page on a third origin is refused by the permissions, and a call is judged by the address
of the document that made it. The window is bridge_host's: the program's own window with its
bridge, page script and new-window hook, without the navigation hook that would keep it on the
home origin (the only way such a page gets into the window)."""

import json
import os
import subprocess
import threading

import harness
import test_autostart
from harness import CALL, HOME, E2ETestCase, Session, wait_for

DEV = "http://localhost:3000"
OTHER = "http://localhost:47613"
GUARD = "앱 웹에서만 부를 수 있습니다."

CALLS = test_autostart.SEQUENCE

STEPS = [["desktop_set_autostart", {"enabled": True}], ["desktop_autostart", {}], ["desktop_update_status", {}],
         ["desktop_set_autostart", {}], ["desktop_nope", {}]]


class BridgeOriginsTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.session.env["QUORVELANE_MACHINE_DIR"] = os.path.join(self.session.root, "machine")

    def run_value(self):
        """The per-user Run value's raw query, or None when there is none."""
        tool = os.path.join(harness.BIN_DIR, "..", "qd_reg")
        result = subprocess.run([tool, "query", "HKCU", test_autostart.RUN_KEY, "Quorvelane"], env=self.session.env,
                                capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else None

    def host(self, address):
        return self.start_app(address, flavour="bridge_host")

    def test_a_page_on_the_development_origin_is_refused_by_the_guard(self):
        dev = harness.WebApp(port=3000).start()
        self.addCleanup(dev.stop)
        dev.page("/", CALLS % json.dumps(STEPS), head=CALL)
        process = self.host(DEV + "/")
        seen = self.web.next_report("result")
        self.assertEqual(seen["page"], DEV + "/")
        self.assertEqual(seen["data"], [
            {"ok": False, "error": GUARD},
            {"ok": False, "error": GUARD},
            {"ok": False, "error": GUARD},
            # The argument is read before the guard runs.
            {"ok": False, "error": "invalid args `enabled` for command `desktop_set_autostart`: "
                                   "command desktop_set_autostart missing required key enabled"},
            {"ok": False, "error": "Command desktop_nope not allowed by ACL"},
        ])
        self.assertIsNone(self.run_value())
        self.assertEqual(Session.stderr_of(process), "")

    def test_a_page_on_a_third_origin_is_refused_by_the_permissions(self):
        self.web.page("/third", CALLS % json.dumps(STEPS), head=CALL)
        process = self.host(OTHER + "/third")
        seen = self.web.next_report("result")
        self.assertEqual(seen["page"], OTHER + "/third")
        self.assertEqual(seen["data"], [{"ok": False, "error": "Command %s not allowed by ACL" % name}
                                        for name, _ in STEPS])
        self.assertIsNone(self.run_value())
        self.assertEqual(Session.stderr_of(process), "")

    def test_the_home_page_in_the_same_window_is_served(self):
        # What the refusals above are measured against: the same window on the home origin.
        self.web.page("/", CALLS % json.dumps(STEPS[:3]), head=CALL)
        process = self.host(HOME + "/")
        seen = self.web.next_report("result")["data"]
        self.assertEqual(seen[:2], [{"ok": True, "value": True}, {"ok": True, "value": True}])
        self.assertEqual(seen[2]["value"]["state"], "unsupported")
        self.assertIsNotNone(self.run_value())
        self.assertEqual(Session.stderr_of(process), "")

    def test_a_call_is_judged_by_the_address_of_the_document_that_made_it(self):
        # The third-origin page has the window load a home page (a new-window request on the home
        # origin loads in the window), whose answer the server holds back. From that request on,
        # the window's address is the home page's, while the third-origin document still runs;
        # it asks to switch start at sign-in on at once. (It cannot report: the window's new load
        # stops its own loads.)
        release = threading.Event()
        self.addCleanup(release.set)
        self.web.pages["/slow"] = {"body": "<!doctype html><html><head><meta charset='utf-8'>" +
                                   (harness.REPORT_SCRIPT % HOME) + CALL + "</head><body><script>"
                                   "call('desktop_autostart').then(function (r) { report('home', r); });"
                                   "</script></body></html>", "hold": release}
        self.web.page("/third", "<script>window.open(%r); call('desktop_set_autostart', {enabled: true});</script>"
                      % (HOME + "/slow"), head=CALL)
        process = self.host(OTHER + "/third")
        # The call went out before the window asked for the home page, so the window has handled
        # it before the home page, let through now, can ask.
        wait_for(lambda: "/slow" in self.web.requests, what="the home page's request")
        release.set()
        home = self.web.next_report("home")
        self.assertEqual(home["page"], HOME + "/slow")
        self.assertEqual(home["data"], {"ok": True, "value": False})
        self.assertIsNone(self.run_value())
        self.assertEqual(Session.stderr_of(process), "")

if __name__ == "__main__":
    harness.main()
