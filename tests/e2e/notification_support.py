"""Helpers of the notification end-to-end tests: a real notification service (dunst) on the
session's private bus inside its X server, the toast-click tool, the registry tool, and a way to
see the processes a click starts."""

import ctypes
import json
import os
import re
import shutil
import subprocess
import time

import harness
from harness import IDENTIFIER, wait_for

TOOLS_DIR = os.path.join(harness.BIN_DIR, "..")
APP_KEY = "Software\\Classes\\AppUserModelId\\" + IDENTIFIER
SETTINGS_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\" + IDENTIFIER
PUSH_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications"

# The page's function that opens a conversation: it reports each one and keeps, in order, the
# conversations this document has opened (a DRIVER round reports that list with its answers).
OPENER = """
<script>
window.__OPENED__ = [];
window.__QUORVELANE_OPEN_CHAT__ = function (id) {
  window.__OPENED__.push(id);
  report('open-chat', {id: id, path: location.pathname});
};
</script>
"""

# A page that opens conversations with its own function and reports them.
OPEN_CHAT_PAGE = OPENER + """
<script>
report('loaded', {path: location.pathname});
</script>
"""


def json_lines(path):
    """The JSON values of a log written one a line; none while the log is not there yet."""
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def become_subreaper():
    """Processes that a click starts and that outlive the tool become this test's children, so the
    test can see and reap every one of them."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def program_pids(session):
    """The live (not zombie) processes of the session's user running the program's executable
    (other tests run the same executable with homes of their own)."""
    real = os.path.realpath(session.executable())
    home = b"HOME=" + os.fsencode(session.home)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != real:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if home not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z":
            found.append(int(entry))
    return found


def reap_children():
    """Reaps every ended child (including adopted ones); gives their pids."""
    reaped = []
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return reaped
        if pid == 0:
            return reaped
        reaped.append(pid)


class Dunst:
    """A real notification service on the session's bus, shown in the session's X server. Every
    notification it displays is written down (one JSON object a line) by a rule script. dunst draws
    its whole stack again for each new notification, so a test that shows hundreds gives a limit."""

    def __init__(self, session, log=True, limit=None, sticky=False):
        self.session = session
        session.start_session_bus()
        folder = os.path.join(session.root, "dunst")
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "shown.jsonl")
        script = os.path.join(folder, "log.py")
        with open(script, "w") as f:
            f.write("#!/usr/bin/python3\nimport json, os\n"
                    "keys = ['DUNST_ID', 'DUNST_APP_NAME', 'DUNST_SUMMARY', 'DUNST_BODY', 'DUNST_DESKTOP_ENTRY', 'DUNST_ICON_PATH']\n"
                    f"with open({self.log!r}, 'a') as out:\n"
                    "    out.write(json.dumps({k: os.environ.get(k) for k in keys}) + '\\n')\n")
        os.chmod(script, 0o755)
        config = os.path.join(folder, "dunstrc")
        with open(config, "w") as f:
            f.write("[global]\n    font = Monospace 8\n    markup = full\n    history_length = 100\n"
                    "    idle_threshold = 0\n    show_indicators = no\n")
            if limit is not None:
                # At most this many on the screen at once, the rest queued, as desktops show them.
                f.write(f"    notification_limit = {limit}\n")
            if sticky:
                # Nothing expires: a notification leaves the screen only when it is closed.
                for urgency in ("low", "normal", "critical"):
                    f.write(f"[urgency_{urgency}]\n    timeout = 0\n")
            if log:
                f.write(f"[log]\n    appname = \"*\"\n    script = {script}\n")
        self.stderr_path = os.path.join(folder, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(["dunst", "-config", config], env=session.env,
                                            stdout=subprocess.DEVNULL, stderr=err)
        session.processes.append(self.process)
        # This dunst must own the name before anything calls the service: a call made earlier
        # would have the bus start another dunst of its own (dunst installs a bus service for
        # the name), which this one would then lose the name to.
        def owned():
            if self.process.poll() is not None:
                with open(self.stderr_path, errors="replace") as f:
                    raise AssertionError(f"dunst ended: {f.read()}")
            return self.owner_pid() == self.process.pid
        wait_for(owned, what="dunst to own the notification name")

    def owner_pid(self):
        """The process owning the notification name on the session's bus, or None. Asking the bus
        itself starts no service."""
        result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                 "--object-path", "/org/freedesktop/DBus",
                                 "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                 "org.freedesktop.Notifications"],
                                env=self.session.env, capture_output=True, text=True, timeout=30)
        found = re.fullmatch(r"\(uint32 (\d+),\)\s*", result.stdout)
        return int(found.group(1)) if found else None

    def ctl(self, *args, check=True):
        result = subprocess.run(["dunstctl", *args], env=self.session.env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"dunstctl {args} failed: {result.stderr}")
        return result

    def displayed(self):
        return int(self.ctl("count", "displayed").stdout.strip())

    def shown(self):
        """The notifications dunst displayed so far, in order (replacements included)."""
        return json_lines(self.log)

    def history(self):
        data = json.loads(self.ctl("history").stdout)["data"][0]
        return [{key: value["data"] for key, value in item.items()} for item in data]

    def click(self):
        """The user's click on the newest displayed notification: its default action."""
        self.ctl("action")


class Tools:
    def __init__(self, session):
        self.session = session

    def run(self, tool, *args, timeout=90):
        return subprocess.run([os.path.join(TOOLS_DIR, tool), *args], env=self.session.env, capture_output=True,
                              text=True, timeout=timeout)

    def toasts(self):
        result = self.run("qd_toast", "list")
        assert result.returncode == 0, result.stderr
        return [json.loads(line) for line in result.stdout.splitlines()]

    def click(self, *args, timeout=90):
        return self.run("qd_toast", "click", *args, timeout=timeout)

    def start_click(self, *args):
        """A click played in the background; its process, with text output pipes."""
        return subprocess.Popen([os.path.join(TOOLS_DIR, "qd_toast"), "click", *args], env=self.session.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def reg_query(self, root, key, name):
        """A REG_SZ value as text, or None."""
        result = self.run("qd_reg", "query", root, key, name)
        if result.returncode != 0:
            return None
        kind, data = result.stdout.split()
        return bytes.fromhex(data).decode("utf-16-le").rstrip("\0") if kind in ("sz", "expand_sz") else (kind, data)

    def reg(self, *args):
        result = self.run("qd_reg", *args)
        assert result.returncode == 0, result.stderr
        return result

# A page that asks the test for rounds of command calls (/round/0, /round/1, ...) and reports each
# round's answers, so that a test can change the world between rounds.
DRIVER = """
<script>
(async function () {
  for (var round = 0; ; round++) {
    var steps = null;
    while (steps === null) {
      var response = await fetch('/round/' + round, {cache: 'no-store'});
      if (response.ok) steps = await response.json();
      else await new Promise(function (done) { setTimeout(done, 50); });
    }
    var results = [];
    for (var i = 0; i < steps.length; i++) results.push(await call(steps[i][0], steps[i][1]));
    report('round', {round: round, results: results, opened: (window.__OPENED__ || []).slice()});
  }
})();
</script>
"""


class Driver:
    """Runs rounds of command calls in a page that carries DRIVER. A document loaded later starts
    again from the first round, so the steps of a round should be safe to run twice."""

    def __init__(self, web):
        self.web = web
        self.next = 0
        # The conversations the page (with OPENER) had opened when the last round's answers came.
        self.opened = None

    def run(self, steps, timeout=60):
        number = self.next
        self.next += 1
        self.web.pages[f"/round/{number}"] = {"body": json.dumps(steps), "type": "application/json"}
        while True:
            report = self.web.next_report("round", timeout=timeout)
            if report["data"]["round"] == number:
                self.opened = report["data"]["opened"]
                return report["data"]["results"]


def notice(conversation, title, body):
    return ["desktop_notify", {"notice": {"conversationId": conversation, "title": title, "body": body}}]


def gdbus_call(session, dest, path, method, *args):
    """A method call on the session's bus by the gdbus tool; gives its output."""
    result = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                             *args], env=session.env, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise AssertionError(f"gdbus call {method} failed: {result.stderr}")
    return result.stdout


def notify_as_another_client(session, summary):
    """A notification of another program on the session's service; gives its id."""
    output = gdbus_call(session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        "org.freedesktop.Notifications.Notify", "--", "other-program", "0", "", summary, "theirs", "[]",
                        "{}", "-1")
    return int(re.fullmatch(r"\(uint32 (\d+),\)\s*", output).group(1))


def bus_daemon_pid(session):
    """The process of the session's bus daemon (the child of dbus-run-session)."""
    with open(f"/proc/{session.bus.pid}/task/{session.bus.pid}/children") as f:
        children = [int(pid) for pid in f.read().split()]
    for pid in children:
        with open(f"/proc/{pid}/comm") as f:
            if f.read().strip() == "dbus-daemon":
                return pid
    raise AssertionError("no bus daemon found")


class ScriptedNotifier:
    """scripted_notifier.py on the session's bus: a notification service whose answers the test
    holds and releases, and which sends the clicks (with an activation token) the test asks for."""

    def __init__(self, session, plain=False):
        self.session = session
        session.start_session_bus()
        folder = os.path.join(session.root, "scripted-notifier")
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, f"calls-{len(session.processes)}.jsonl")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripted_notifier.py")
        self.process = subprocess.Popen(["/usr/bin/python3", script, self.log] + (["--plain"] if plain else []),
                                        env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        session.processes.append(self.process)
        wait_for(lambda: {"ready": True} in self.entries(), what="the scripted service to own the name")

    def entries(self):
        return json_lines(self.log)

    def calls(self, name="Notify"):
        return [entry for entry in self.entries() if entry.get("call") == name]

    def control(self, method, *args):
        return gdbus_call(self.session, "org.freedesktop.Notifications", "/control",
                          "org.quorvelane.test.Control." + method, *args)

    def hold(self, on=True):
        self.control("Hold", "true" if on else "false")

    def release(self):
        return int(re.fullmatch(r"\(uint32 (\d+),\)\s*", self.control("Release")).group(1))

    def held(self):
        return int(re.fullmatch(r"\(uint32 (\d+),\)\s*", self.control("Held")).group(1))

    def click(self, number, token="''"):
        self.control("Click", str(number), token)

    def expire(self, number):
        self.control("Expire", str(number))

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
