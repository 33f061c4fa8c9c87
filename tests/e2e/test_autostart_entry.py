"""Start at sign-in as a Linux desktop sees it: the entry in the XDG autostart folder that the first
start writes, started as a desktop session starts it; the page switching it off and on; and the
switches that desktops' startup settings write into the entry."""

import os

import desktop_entries
import harness
from autostart_steps import AutostartTestCase, go_on, ok, read_bytes, steps_page, write_replacing


class AutostartEntryTest(AutostartTestCase):
    def assert_valid(self, path):
        valid, report = desktop_entries.validate(path)
        self.assertTrue(valid, report + read_bytes(path).decode("utf-8", "replace"))

    def test_first_start_writes_an_entry_that_starts_the_program_hidden_at_sign_in(self):
        steps_page(self.web, [["call", "desktop_autostart", {}], ["report", "answers"]])
        first = self.start_app()
        self.assertEqual(self.web.next_report("answers")["data"], [ok(True)])

        self.assert_valid(self.entry)
        keys = desktop_entries.keys(self.entry)
        self.assertEqual(keys["Type"], "Application")
        self.assertEqual(keys["Name"], "Quorvelane")
        self.assertEqual(keys["Icon"], harness.IDENTIFIER)
        self.assertTrue(desktop_entries.gio_loads(self.entry))
        program = os.path.realpath(self.session.executable())
        self.assertEqual(desktop_entries.launch_arguments(self.entry), [program, "--autostart"])
        written = read_bytes(self.entry)
        first.terminate()
        first.wait(10)

        # Sign-in: the desktop starts the entry's command; the window stays hidden.
        steps_page(self.web, [["report", "loaded"]])
        recorder = self.record_windows()
        started = desktop_entries.start(self.session, self.entry)
        self.web.next_report("loaded")
        self.assertEqual(desktop_entries.command_line_of(started), [program, "--autostart"])
        self.assertEqual(read_bytes(self.entry), written, "a later start rewrote the entry")
        self.assert_hidden_until_a_plain_start(recorder)
        self.assert_running(started)
        self.assertEqual(harness.Session.stderr_of(started), "")

    def test_the_page_and_the_desktops_startup_settings_switch_the_same_entry(self):
        steps_page(self.web, [
            ["call", "desktop_set_autostart", {"enabled": False}], ["report", "off"], ["wait", "/go-1"],
            ["call", "desktop_set_autostart", {"enabled": True}], ["report", "on"], ["wait", "/go-2"],
            ["call", "desktop_autostart", {}], ["report", "gnome-off"], ["wait", "/go-3"],
            ["call", "desktop_autostart", {}], ["report", "hidden"], ["wait", "/go-4"],
            ["call", "desktop_set_autostart", {"enabled": True}], ["call", "desktop_autostart", {}],
            ["report", "back-on"]])
        process = self.start_app()

        self.assertEqual(self.web.next_report("off")["data"], [ok(False)])
        self.assertEqual(os.listdir(self.folder), [], "switching off leaves no entry")
        go_on(self.web, "/go-1")
        self.assertEqual(self.web.next_report("on")["data"], [ok(True)])
        self.assert_valid(self.entry)
        switched_on = read_bytes(self.entry).decode()

        # A desktop's startup settings switch it off in the entry itself.
        write_replacing(self.entry, switched_on + "X-GNOME-Autostart-enabled=false\n")
        go_on(self.web, "/go-2")
        self.assertEqual(self.web.next_report("gnome-off")["data"], [ok(False)])
        write_replacing(self.entry, switched_on + "Hidden=true\n")
        go_on(self.web, "/go-3")
        self.assertEqual(self.web.next_report("hidden")["data"], [ok(False)])

        # Switching on from the page takes the switch out again, and only that.
        go_on(self.web, "/go-4")
        self.assertEqual(self.web.next_report("back-on")["data"], [ok(True), ok(True)])
        self.assertEqual(read_bytes(self.entry).decode(), switched_on)
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
