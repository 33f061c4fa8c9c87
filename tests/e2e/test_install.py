"""The install target into a prefix of the user's choice: a desktop entry a desktop accepts, the
icons in the hicolor theme, and the installed program's window grouped under that entry."""

import os
import struct
import subprocess

import desktop_entries
import harness
from harness import E2ETestCase

ICON_SIZES = (16, 24, 32, 48, 64, 256)
ENTRY_ID = harness.IDENTIFIER + ".desktop"


def install(prefix):
    build = os.path.dirname(harness.BIN_DIR)
    result = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return os.path.join(prefix, "share", "applications", ENTRY_ID), os.path.join(prefix, "bin", "quorvelane-desktop")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


class InstallTest(E2ETestCase):
    def assert_valid(self, path):
        valid, report = desktop_entries.validate(path)
        self.assertTrue(valid, report)

    def test_the_installed_entry_and_icons_are_what_a_desktop_finds(self):
        prefix = os.path.join(self.session.root, "my apps $HOME")
        entry, program = install(prefix)
        self.assert_valid(entry)
        keys = desktop_entries.keys(entry)
        self.assertEqual(keys["Type"], "Application")
        self.assertEqual(keys["Name"], "Quorvelane")
        self.assertEqual(keys["Icon"], harness.IDENTIFIER)
        self.assertEqual(keys["StartupWMClass"], harness.IDENTIFIER)
        self.assertIn("InstantMessaging", keys["Categories"].split(";"))
        # Desktops list it among the programs whose notifications the user can set.
        self.assertEqual(keys["X-GNOME-UsesNotifications"], "true")
        self.assertEqual(desktop_entries.launch_arguments(entry), [program])
        self.assertTrue(os.access(program, os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "lib", "quorvelane-desktop", "libquorvelane-web-extension.so")))
        # GIO finds it by its desktop id in the prefix's data folder, as a menu or a launcher does.
        self.assertTrue(desktop_entries.gio_loads(entry, os.path.join(prefix, "share"), ENTRY_ID))
        for size in ICON_SIZES:
            icon = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", harness.IDENTIFIER + ".png")
            self.assertEqual(png_size(icon), (size, size), icon)

        # A prefix with characters the Exec quoting must escape.
        odd_entry, odd_program = install(os.path.join(self.session.root, "100% \"odd\" `prefix`"))
        self.assert_valid(odd_entry)
        self.assertEqual(desktop_entries.launch_arguments(odd_entry), [odd_program])

    def test_the_installed_program_is_grouped_under_its_entry(self):
        entry, program = install(os.path.join(self.session.root, "prefix"))
        # The installed program's home is on the network, so it runs only inside a private loopback,
        # where it reaches nothing; elsewhere the test flavour, built from the same sources, stands in.
        if os.environ.get("QD_E2E_NETNS") == "1":
            process = desktop_entries.start(self.session, entry)
        else:
            program = os.path.realpath(self.session.executable())
            process = self.start_app()
        window = self.wait_viewable()[0]
        self.assertEqual(window.get_wm_class(), (harness.IDENTIFIER, harness.IDENTIFIER))
        self.assertEqual(desktop_entries.keys(entry)["StartupWMClass"], harness.IDENTIFIER)

        # Its first start on its production origin switched start at sign-in on, with the same icon.
        autostart = os.path.join(self.session.env["XDG_CONFIG_HOME"], "autostart", "Quorvelane.desktop")
        harness.wait_for(lambda: os.path.exists(autostart), what="the autostart entry")
        self.assert_valid(autostart)
        self.assertEqual(desktop_entries.keys(autostart)["Icon"], desktop_entries.keys(entry)["Icon"])
        self.assertEqual(desktop_entries.launch_arguments(autostart), [program, "--autostart"])
        self.assert_running(process)
        # The installed program found its web process extension where the install put it.
        self.assertNotIn("웹 프로세스 확장을 찾지 못했다", harness.Session.stderr_of(process))


if __name__ == "__main__":
    harness.main()
