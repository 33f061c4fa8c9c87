"""Start at sign-in over an autostart folder the program did not make: damaged, unreadable and other
programs' entries never crash it; other programs' entries are never written over, and a damaged
entry of its own name gives way to a whole one and is kept beside it; a folder it may not write
gives the registry's access-denied text."""

import os
import subprocess

import desktop_entries
import harness
from autostart_steps import AutostartTestCase, error, go_on, ok, read_bytes, steps_page

DAMAGED = "The registry file is damaged or of an unknown format. (os error -2147023887)"
DENIED = "Access was denied. (os error -2147024891)"


class AutostartBadEntriesTest(AutostartTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.folder)

    def snapshot(self):
        """Every file of the folder but the program's own entry and the damaged ones it kept: its
        kind and its bytes."""
        seen = {}
        for name in sorted(os.listdir(self.folder)):
            path = os.path.join(self.folder, name)
            if name.startswith("Quorvelane.desktop"):
                continue
            if os.path.isfile(path) and not os.path.islink(path):
                seen[name] = read_bytes(path)
            else:
                seen[name] = "link" if os.path.islink(path) else "dir" if os.path.isdir(path) else "other"
        return seen

    def test_a_damaged_entry_gives_way_and_other_entries_are_left_as_they_are(self):
        damaged = b"[Desktop Entry]\nType=Application\nExec=\"/opt/q\xff --autostart\n"
        with open(self.entry, "wb") as f:
            f.write(damaged)
        others = {
            "org.example.Chat.desktop": "# another program's entry\n[Desktop Entry]\nType=Application\n"
                                        "Name=Chat\nName[ko]=\ucc44\ud305\nExec=chat --tray %U\n"
                                        "X-GNOME-Autostart-enabled=false\n",
            "garbage.desktop": "\x00\x01 not an entry at all",
            "half.desktop": "[Desktop Entry]\nType=Application\nExec=\"unterminated\n",
        }
        for name, content in others.items():
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(content)
        os.mkfifo(os.path.join(self.folder, "pipe.desktop"))
        os.mkdir(os.path.join(self.folder, "folder.desktop"))
        os.symlink("/nonexistent/entry.desktop", os.path.join(self.folder, "dangling.desktop"))
        before = self.snapshot()

        steps_page(self.web, [
            ["call", "desktop_autostart", {}], ["report", "replaced"], ["wait", "/go-1"],
            ["call", "desktop_autostart", {}], ["call", "desktop_set_autostart", {"enabled": True}],
            ["report", "again"]])
        process = self.start_app()

        # The one-time default switched it on: the damaged entry gave way to a whole one and stays
        # beside it under a name no desktop reads.
        self.assertEqual(self.web.next_report("replaced")["data"], [ok(True)])
        self.assertEqual(harness.Session.stderr_of(process), "")
        self.assertTrue(os.path.exists(self.marker))
        self.assertEqual(read_bytes(self.entry + ".damaged"), damaged)
        valid, report = desktop_entries.validate(self.entry)
        self.assertTrue(valid, report)
        self.assertEqual(desktop_entries.launch_arguments(self.entry),
                         [os.path.realpath(self.session.executable()), "--autostart"])
        self.assertEqual(self.snapshot(), before)

        # Damaged again: the page is told so, and switching on replaces it once more.
        with open(self.entry, "wb") as f:
            f.write(damaged)
        go_on(self.web, "/go-1")
        self.assertEqual(self.web.next_report("again")["data"], [error(DAMAGED), ok(True)])
        self.assertEqual(read_bytes(self.entry + ".damaged-2"), damaged)
        self.assertTrue(desktop_entries.validate(self.entry)[0])
        self.assertEqual(self.snapshot(), before)
        self.assert_running(process)

    def test_a_folder_that_cannot_be_written_gives_the_access_denied_text(self):
        if os.geteuid() == 0:
            # File modes do not bind root: a read-only mount, in the test's own mount namespace.
            subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tmpfs", self.folder], check=True)
            self.addCleanup(subprocess.run, ["umount", self.folder])
        else:
            os.chmod(self.folder, 0o500)
            self.addCleanup(os.chmod, self.folder, 0o700)
        steps_page(self.web, [
            ["call", "desktop_set_autostart", {"enabled": True}], ["call", "desktop_autostart", {}],
            ["call", "desktop_set_autostart", {"enabled": False}], ["report", "answers"]])
        process = self.start_app()
        self.assertEqual(self.web.next_report("answers")["data"], [error(DENIED), ok(False), ok(False)])
        self.assertEqual(harness.Session.stderr_of(process), "자동 시작을 켜지 못했다: " + DENIED + "\n")
        self.assertFalse(os.path.exists(self.marker))
        self.assertEqual(os.listdir(self.folder), [])
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
