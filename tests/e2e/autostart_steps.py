"""A page that calls commands in steps the test paces: ["call", name, args] calls a command,
["report", kind] reports the answers gathered since the last report, ["wait", path] waits until the
test adds a page at that path (so the test can look at the folders, or change them, in between)."""

import json
import os

import harness
from harness import CALL, E2ETestCase

STEPS = """
<script>
(async function () {
  var steps = %s, answers = [];
  for (var i = 0; i < steps.length; i++) {
    var step = steps[i];
    if (step[0] === 'call') {
      answers.push(await call(step[1], step[2]));
    } else if (step[0] === 'report') {
      await report(step[1], answers);
      answers = [];
    } else {
      while ((await fetch(step[1], {cache: 'no-store'})).status !== 200)
        await new Promise(function (done) { setTimeout(done, 50); });
    }
  }
})();
</script>
"""


def steps_page(web, steps):
    web.page("/", STEPS % json.dumps(steps), head=CALL)


def go_on(web, path):
    """Lets a page that waits at `path` go on."""
    web.page(path, "")


def ok(value):
    return {"ok": True, "value": value}


def error(text):
    return {"ok": False, "error": text}


def write_replacing(path, content):
    """Writes a file the way desktops' settings do: a new file renamed over the old one."""
    temporary = path + ".new"
    with open(temporary, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
    os.replace(temporary, path)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class AutostartTestCase(E2ETestCase):
    """A session with a machine root of its own, and the places start at sign-in writes: the
    autostart folder, the program's entry in it and the marker of the one-time default."""

    def setUp(self):
        super().setUp()
        env = self.session.env
        env["QUORVELANE_MACHINE_DIR"] = os.path.join(self.session.root, "machine")
        self.folder = os.path.join(env["XDG_CONFIG_HOME"], "autostart")
        self.entry = os.path.join(self.folder, "Quorvelane.desktop")
        self.marker = os.path.join(env["XDG_CONFIG_HOME"], harness.IDENTIFIER, "autostart-default-applied")
