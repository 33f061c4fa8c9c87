"""Chat toasts in the real program: shown by a real notification service on the session bus,
replaced per conversation, recorded in the notification centre, held back while the user has
switched notifications off; the permission the page reads; the registration the program leaves."""

import os

import harness
from harness import CALL, IDENTIFIER, E2ETestCase, Session, wait_for
from notification_support import (APP_KEY, DRIVER, PUSH_KEY, SETTINGS_KEY, TOOLS_DIR, Driver, Dunst, Tools, notice)


class ToastTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.dunst = Dunst(self.session)
        self.tools = Tools(self.session)
        self.web.page("/", DRIVER, head=CALL)
        self.driver = Driver(self.web)

    def test_toasts_reach_the_desktop_and_replace_each_other_per_conversation(self):
        process = self.start_app()
        self.assertEqual(self.driver.run([notice("c1", "Alice", "Hi <b>there</b> & \"you\"")]), [{"ok": True, "value": None}])
        first = wait_for(lambda: self.dunst.shown(), what="the first notification")[0]
        self.assertEqual(first["DUNST_SUMMARY"], "Alice")
        # The body reaches the service escaped for its markup, so it shows as typed.
        self.assertEqual(first["DUNST_BODY"], "Hi &lt;b&gt;there&lt;/b&gt; &amp; &quot;you&quot;")
        self.assertEqual(first["DUNST_APP_NAME"], "Quorvelane")
        self.assertEqual(first["DUNST_DESKTOP_ENTRY"], IDENTIFIER)
        # Its icon goes by file, found beside the program (here the build tree's copy of the
        # installed layout): dunst's own configuration searches no icon theme.
        icon = os.path.join(TOOLS_DIR, "share", "icons", "hicolor", "64x64", "apps", IDENTIFIER + ".png")
        self.assertEqual(first["DUNST_ICON_PATH"], os.path.realpath(icon))
        with open(self.dunst.stderr_path, errors="replace") as f:
            self.assertNotIn("No icon found", f.read())

        # The same conversation again replaces it; another conversation gets one of its own.
        self.assertEqual(self.driver.run([notice("c1", "Alice", "Second"), notice("c2", "Bob", "Yo")]),
                         [{"ok": True, "value": None}] * 2)
        shown = wait_for(lambda: len(self.dunst.shown()) >= 3 and self.dunst.shown(), what="three notifications")
        # dunst logs each notification from a script of its own, so the two may log in either order.
        by_body = {n["DUNST_BODY"]: n for n in shown[1:]}
        self.assertEqual(sorted(by_body), ["Second", "Yo"])
        self.assertEqual(by_body["Second"]["DUNST_ID"], first["DUNST_ID"])
        self.assertNotEqual(by_body["Yo"]["DUNST_ID"], first["DUNST_ID"])
        self.assertEqual(self.dunst.displayed(), 2)

        toasts = self.tools.toasts()
        self.assertEqual([(t["tag"], t["group"], t["launch"], t["texts"], t["suppressed"]) for t in toasts],
                         [("c1", "chats", "c1", ["Alice", "Second"], False), ("c2", "chats", "c2", ["Bob", "Yo"], False)])
        self.assertEqual({t["identity"] for t in toasts}, {IDENTIFIER})
        self.assertEqual(Session.stderr_of(process), "")

    def test_permission_follows_the_setting_and_switched_off_toasts_stay_in_the_centre(self):
        self.start_app()
        self.assertEqual(self.driver.run([["desktop_notification_permission", {}],
                                          ["desktop_request_notification_permission", {}]]),
                         [{"ok": True, "value": "granted"}] * 2)

        self.tools.reg("set", "HKCU", SETTINGS_KEY, "Enabled", "dword", "0")
        self.assertEqual(self.driver.run([["desktop_notification_permission", {}],
                                          ["desktop_request_notification_permission", {}],
                                          notice("c9", "Muted", "not on the desktop")]),
                         [{"ok": True, "value": "denied"}, {"ok": True, "value": "denied"}, {"ok": True, "value": None}])
        toasts = self.tools.toasts()
        self.assertEqual([(t["tag"], t["suppressed"], t["texts"]) for t in toasts], [("c9", True, ["Muted", "not on the desktop"])])

        # Switched on again for the program, but off for every program of the user.
        self.tools.reg("set", "HKCU", SETTINGS_KEY, "Enabled", "dword", "1")
        self.tools.reg("set", "HKCU", PUSH_KEY, "ToastEnabled", "dword", "0")
        self.assertEqual(self.driver.run([["desktop_notification_permission", {}]]), [{"ok": True, "value": "denied"}])
        self.tools.reg("delete-value", "HKCU", PUSH_KEY, "ToastEnabled")
        self.assertEqual(self.driver.run([["desktop_notification_permission", {}], notice("c10", "Back", "shown")]),
                         [{"ok": True, "value": "granted"}, {"ok": True, "value": None}])
        shown = wait_for(lambda: self.dunst.shown(), what="the notification after switching on")
        self.assertEqual([s["DUNST_SUMMARY"] for s in shown], ["Back"])
        self.assertEqual(self.dunst.displayed(), 1)

    def test_registration_values_and_a_stale_server_path_replaced(self):
        executable = os.path.realpath(self.session.executable())
        clsid_key = None
        # A stale entry of an earlier install: replaced at the next start.
        process = self.start_app()
        self.driver.run([])
        custom = self.tools.reg_query("HKCU", APP_KEY, "CustomActivator")
        self.assertRegex(custom, r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
        clsid_key = f"Software\\Classes\\CLSID\\{custom}\\LocalServer32"
        self.assertEqual(self.tools.reg_query("HKCU", clsid_key, ""), f'"{executable}" -Embedding')
        self.assertEqual(self.tools.reg_query("HKCU", APP_KEY, "DisplayName"), "Quorvelane")
        process.terminate()
        process.wait(10)

        self.tools.reg("set", "HKCU", clsid_key, "", "sz", '"/opt/old/quorvelane-desktop" -Embedding')
        self.web.clear_reports()
        self.driver = Driver(self.web)
        self.start_app()
        self.driver.run([])
        self.assertEqual(self.tools.reg_query("HKCU", clsid_key, ""), f'"{executable}" -Embedding')
        self.assertEqual(self.tools.reg_query("HKCU", APP_KEY, "CustomActivator"), custom)

    def test_a_damaged_centre_is_set_aside_and_toasts_go_on(self):
        folder = os.path.join(self.session.env["XDG_DATA_HOME"], "quorvelane-platform", "notifications")
        os.makedirs(folder, exist_ok=True)
        junk = b"not a database at all " * 200
        with open(os.path.join(folder, "toasts.db"), "wb") as f:
            f.write(junk)
        process = self.start_app()
        self.assertEqual(self.driver.run([notice("c1", "Alice", "after the damage"), ["desktop_notification_permission", {}]]),
                         [{"ok": True, "value": None}, {"ok": True, "value": "granted"}])
        shown = wait_for(lambda: self.dunst.shown(), what="the notification")
        self.assertEqual([(s["DUNST_SUMMARY"], s["DUNST_BODY"]) for s in shown], [("Alice", "after the damage")])
        # The damaged file is kept under another name, and a new centre holds the toast.
        aside = [name for name in os.listdir(folder) if name.startswith("toasts.db.damaged-")]
        self.assertEqual(len(aside), 1, os.listdir(folder))
        with open(os.path.join(folder, aside[0]), "rb") as f:
            self.assertEqual(f.read(), junk)
        self.assertEqual([(t["tag"], t["texts"]) for t in self.tools.toasts()], [("c1", ["Alice", "after the damage"])])
        # One line says what happened; the next toast goes to the new centre without another.
        self.assertEqual(self.driver.run([notice("c2", "Bob", "again")]), [{"ok": True, "value": None}])
        lines = Session.stderr_of(process).splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("file is not a database", lines[0])
        self.assertIn(aside[0], lines[0])


if __name__ == "__main__":
    harness.main()
