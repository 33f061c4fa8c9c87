"""The local flavour that scripts/run.sh starts next to the product, for the same user: each has its
own running instance, its own start-at-sign-in entry and its own per-user folders, so neither
takes the other's place."""

import json
import os

import desktop_entries
import harness
from autostart_steps import go_on, ok, steps_page
from harness import E2ETestCase, Session, WebApp, wait_for

LOCAL = "../quorvelane-desktop-local"
LOCAL_PORT = 47620
LOCAL_IDENTIFIER = harness.IDENTIFIER + ".local"
LOCAL_TITLE = "Quorvelane Local"


class LocalFlavourTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.session.env["QUORVELANE_MACHINE_DIR"] = os.path.join(self.session.root, "machine")
        self.folder = os.path.join(self.session.env["XDG_CONFIG_HOME"], "autostart")
        # The local flavour's home (also its production origin) and its update manifest.
        self.local_web = WebApp(port=LOCAL_PORT).start()
        self.addCleanup(self.local_web.stop)
        manifest = {"version": "0.1.4", "url": f"http://127.0.0.1:{LOCAL_PORT}/none", "signature": ""}
        self.local_web.pages["/channels/stable.json"] = {"body": json.dumps(manifest), "type": "application/json"}

    def local_windows(self):
        return self.x.viewable_windows(LOCAL_TITLE)

    def test_the_product_and_the_local_flavour_run_side_by_side_and_keep_apart(self):
        steps_page(self.web, [["call", "desktop_autostart", {}], ["report", "product"]])
        steps_page(self.local_web, [
            ["call", "desktop_autostart", {}], ["report", "local"], ["wait", "/go-1"],
            ["call", "desktop_set_autostart", {"enabled": False}], ["report", "local-off"]])

        product = self.start_app()
        self.assertEqual(self.web.next_report("product")["data"], [ok(True)])
        self.wait_viewable()
        # The product runs; the local flavour's start is a first start of its own, not a hand-over.
        local = self.start_app(flavour=LOCAL)
        self.assertEqual(self.web.next_report("local", timeout=60)["data"], [ok(True)])
        wait_for(self.local_windows, what="the local flavour's window")
        self.assert_running(product)
        self.assert_running(local)

        # Each first start wrote an entry of its own, naming its own program.
        product_entry = os.path.join(self.folder, "Quorvelane.desktop")
        local_entry = os.path.join(self.folder, "Quorvelane_20Local.desktop")
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(map(os.path.basename, [product_entry, local_entry])))
        for entry, program in ((product_entry, self.session.executable()), (local_entry, self.session.executable(LOCAL))):
            with self.subTest(entry=entry):
                valid, report = desktop_entries.validate(entry)
                self.assertTrue(valid, report)
                self.assertTrue(desktop_entries.gio_loads(entry))
                self.assertEqual(desktop_entries.launch_arguments(entry), [os.path.realpath(program), "--autostart"])
        self.assertEqual(desktop_entries.keys(local_entry)["Name"], LOCAL_TITLE)
        self.assertEqual(desktop_entries.keys(product_entry)["Name"], "Quorvelane")

        # Per-user data of its own: the one-time marker and the web data lie in folders of its identifier.
        config, data = self.session.env["XDG_CONFIG_HOME"], self.session.env["XDG_DATA_HOME"]
        for identifier in (harness.IDENTIFIER, LOCAL_IDENTIFIER):
            with self.subTest(identifier=identifier):
                self.assertTrue(os.path.isfile(os.path.join(config, identifier, "autostart-default-applied")))
                self.assertTrue(os.path.isdir(os.path.join(data, identifier)))

        # A later start of either hands over to its own running instance and ends.
        for flavour in (None, LOCAL):
            with self.subTest(later=flavour or "product"):
                later = self.start_app(flavour=flavour)
                self.assertEqual(later.wait(30), 0, Session.stderr_of(later))
        self.assertEqual(len(self.x.top_levels()), 1)
        self.assertEqual(len(self.x.top_levels(LOCAL_TITLE)), 1)
        self.assert_running(product)
        self.assert_running(local)

        # Switching the local flavour off leaves the product's entry as it was.
        with open(product_entry, "rb") as f:
            product_bytes = f.read()
        go_on(self.local_web, "/go-1")
        self.assertEqual(self.web.next_report("local-off")["data"], [ok(False)])
        self.assertEqual(os.listdir(self.folder), ["Quorvelane.desktop"])
        with open(product_entry, "rb") as f:
            self.assertEqual(f.read(), product_bytes)


if __name__ == "__main__":
    harness.main()
