"""The start-at-sign-in entry names exactly the program that is to start: after the program file is
replaced while it runs (an upgrade), the file now at its place; never a path that names no file,
nor one that a desktop would split or refuse; and an entry of its name that another program wrote
loses whatever would keep the desktop from starting it."""

import os
import shutil

import desktop_entries
import harness
from autostart_steps import AutostartTestCase, go_on, ok, read_bytes, steps_page
from harness import Session

UNWRITABLE = "이 프로그램의 경로는 자동 시작 항목에 쓸 수 없다 (큰따옴표, % 또는 UTF-8이 아닌 바이트가 있다): "

LOADED = [["report", "loaded"]]


class AutostartProgramPathTest(AutostartTestCase):
    def install_copy(self, folder):
        """A copy of the program at <root>/<folder>/bin, with the web process extension where an
        installed program finds it. `folder` may be bytes."""
        root = os.path.join(os.fsencode(self.session.root), os.fsencode(folder))
        os.makedirs(os.path.join(root, b"bin"))
        built_lib = os.path.join(os.path.dirname(os.path.abspath(harness.BIN_DIR)), "lib")
        os.symlink(os.fsencode(built_lib), os.path.join(root, b"lib"))
        program = os.path.join(root, b"bin", b"quorvelane-desktop-test")
        shutil.copy2(os.fsencode(self.session.executable()), program)
        return program

    def replace_file(self, program):
        """Puts a new copy of the program in place the way a package upgrade does."""
        shutil.copy2(os.fsencode(self.session.executable()), program + b".new")
        os.replace(program + b".new", program)

    def test_a_program_replaced_while_it_runs_is_named_by_its_place_and_a_removed_one_never(self):
        program = self.install_copy("opt")
        steps_page(self.web, LOADED + [
            ["wait", "/go-1"], ["call", "desktop_set_autostart", {"enabled": True}], ["report", "replaced"],
            ["wait", "/go-2"], ["call", "desktop_set_autostart", {"enabled": True}], ["report", "removed"]])
        process = self.session.start(flavour=os.fsdecode(program))
        self.web.next_report("loaded")
        self.assertEqual(desktop_entries.launch_arguments(self.entry), [os.fsdecode(program), "--autostart"])

        self.replace_file(program)
        self.assertTrue(os.readlink(f"/proc/{process.pid}/exe").endswith(" (deleted)"))
        go_on(self.web, "/go-1")
        self.assertEqual(self.web.next_report("replaced")["data"], [ok(True)])
        valid, report = desktop_entries.validate(self.entry)
        self.assertTrue(valid, report)
        self.assertEqual(desktop_entries.launch_arguments(self.entry), [os.fsdecode(program), "--autostart"])
        written = read_bytes(self.entry)

        # With nothing at its place, no path names the program: an error, and the entry stays.
        os.remove(program)
        go_on(self.web, "/go-2")
        answers = self.web.next_report("removed")["data"]
        self.assertFalse(answers[0]["ok"], answers)
        self.assertIn("(os error 2)", answers[0]["error"])
        self.assertEqual(read_bytes(self.entry), written)
        self.assert_running(process)

    def test_a_path_no_entry_can_start_exactly_is_refused_with_a_clear_error(self):
        # An entry that was there before stays as it was.
        os.makedirs(self.folder)
        before = b"[Desktop Entry]\nType=Application\nName=Quorvelane\nExec=/bin/true --autostart\n"
        with open(self.entry, "wb") as f:
            f.write(before)
        for folder in (b'q"uote', b"100% sure", b"q\xff"):
            with self.subTest(folder=folder):
                program = self.install_copy(folder)
                shown = os.fsdecode(program).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
                steps_page(self.web, [["call", "desktop_set_autostart", {"enabled": True}],
                                      ["call", "desktop_autostart", {}], ["report", "answers"]])
                process = self.session.start(flavour=os.fsdecode(program))
                try:
                    answers = self.web.next_report("answers", timeout=60)["data"]
                finally:
                    process.terminate()
                    process.wait(10)
                self.assertEqual(answers, [{"ok": False, "error": UNWRITABLE + shown}, ok(True)],
                                 Session.stderr_of(process))
                self.assertEqual(read_bytes(self.entry), before)
                self.assertFalse(os.path.exists(self.marker))
                # The one-time default failed the same way and said so.
                self.assertIn("\n자동 시작을 켜지 못했다: " + UNWRITABLE + shown + "\n", "\n" + Session.stderr_of(process))

    def test_switching_on_an_entry_another_program_wrote_leaves_nothing_that_stops_the_start(self):
        os.makedirs(self.folder)
        os.makedirs(os.path.dirname(self.marker))
        open(self.marker, "w").close()
        with open(self.entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Quorvelane\nComment=kept\nExec=/opt/other --tray\n"
                    "TryExec=/opt/other\nOnlyShowIn=NoSuchDesktop;\nX-MATE-Autostart-enabled=false\n"
                    "X-GNOME-Autostart-enabled=true\n")
        steps_page(self.web, [["call", "desktop_autostart", {}], ["call", "desktop_set_autostart", {"enabled": True}],
                              ["report", "answers"]])
        process = self.start_app()
        # MATE's off switch reads as off; switching on clears it.
        self.assertEqual(self.web.next_report("answers")["data"], [ok(False), ok(True)])
        valid, report = desktop_entries.validate(self.entry)
        self.assertTrue(valid, report)
        keys = desktop_entries.keys(self.entry)
        for gone in ("TryExec", "OnlyShowIn", "X-MATE-Autostart-enabled", "X-GNOME-Autostart-enabled", "Hidden"):
            self.assertNotIn(gone, keys)
        self.assertEqual(keys["Comment"], "kept")
        self.assertTrue(desktop_entries.gio_loads(self.entry))
        program = os.path.realpath(self.session.executable())
        self.assertEqual(desktop_entries.launch_arguments(self.entry), [program, "--autostart"])
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
