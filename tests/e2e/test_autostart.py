"""Start at sign-in in the real program: the one-time default and the page's two commands."""

import json
import os
import subprocess

import harness
from autostart_steps import AutostartTestCase
from harness import CALL

RUN_KEY = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

# Runs the calls one after the other and reports every answer.
SEQUENCE = """
<script>
(async function () {
  var steps = %s, results = [];
  for (var i = 0; i < steps.length; i++) results.push(await call(steps[i][0], steps[i][1]));
  report('result', results);
})();
</script>
"""


class AutostartTest(AutostartTestCase):
    def reg(self, *args):
        tool = os.path.join(harness.BIN_DIR, "..", "qd_reg")
        return subprocess.run([tool, *args], env=self.session.env, capture_output=True, text=True)

    def run_value(self):
        """The per-user Run value as text, or None when there is none."""
        result = self.reg("query", "HKCU", RUN_KEY, "Quorvelane")
        if result.returncode != 0:
            return None
        kind, data = result.stdout.split()
        self.assertIn(kind, ("sz", "expand_sz"))
        return bytes.fromhex(data).decode("utf-16-le").rstrip("\0")

    def run_steps(self, steps):
        self.web.page("/", SEQUENCE % json.dumps(steps), head=CALL)
        process = self.start_app()
        return process, self.web.next_report("result")["data"]

    def test_first_start_switches_it_on_once_and_the_page_reads_it(self):
        process, seen = self.run_steps([["desktop_autostart", {}]])
        self.assertEqual(seen, [{"ok": True, "value": True}])
        self.assertTrue(os.path.isfile(self.marker))
        self.assertEqual(os.path.getsize(self.marker), 0)
        self.assertEqual(self.run_value(),
                         '"%s" --autostart' % os.path.realpath(self.session.executable()))
        self.assertEqual(harness.Session.stderr_of(process), "")

    def test_page_switches_it_off_and_on(self):
        _, seen = self.run_steps([["desktop_set_autostart", {"enabled": False}], ["desktop_autostart", {}],
                                  ["desktop_set_autostart", {"enabled": True}], ["desktop_autostart", {"x": 1}]])
        self.assertEqual(seen, [{"ok": True, "value": False}, {"ok": True, "value": False},
                                {"ok": True, "value": True}, {"ok": True, "value": True}])
        self.assertIsNotNone(self.run_value())

    def test_switched_off_stays_off_at_the_next_start(self):
        process, seen = self.run_steps([["desktop_set_autostart", {"enabled": False}]])
        self.assertEqual(seen, [{"ok": True, "value": False}])
        process.terminate()
        process.wait(10)
        process, seen = self.run_steps([["desktop_autostart", {}]])
        self.assertEqual(seen, [{"ok": True, "value": False}])
        self.assertIsNone(self.run_value())

    def test_unreadable_enabled_gets_the_argument_error_and_touches_nothing(self):
        _, seen = self.run_steps([["desktop_set_autostart", {"enabled": False}],
                                  ["desktop_set_autostart", {"enabled": "true"}],
                                  ["desktop_set_autostart", {"enabled": 1}],
                                  ["desktop_set_autostart", {"enabled": None}],
                                  ["desktop_set_autostart", {}],
                                  ["desktop_autostart", {}]])
        prefix = "invalid args `enabled` for command `desktop_set_autostart`: "
        self.assertEqual(seen[1:], [
            {"ok": False, "error": prefix + 'invalid type: string "true", expected a boolean'},
            {"ok": False, "error": prefix + "invalid type: integer `1`, expected a boolean"},
            {"ok": False, "error": prefix + "invalid type: null, expected a boolean"},
            {"ok": False, "error": prefix + "command desktop_set_autostart missing required key enabled"},
            {"ok": True, "value": False}])

    def test_machine_wide_entry_survives_switching_off(self):
        self.assertEqual(self.reg("set", "HKLM", RUN_KEY, "Quorvelane", "sz", '"C:\\other" --autostart').returncode, 0)
        _, seen = self.run_steps([["desktop_set_autostart", {"enabled": False}]])
        self.assertEqual(seen, [{"ok": True, "value": True}])
        self.assertIsNone(self.run_value())


if __name__ == "__main__":
    harness.main()
