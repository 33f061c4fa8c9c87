"""What the update tests share: a local update server on the test flavour's update port, releases
signed by the real minisign with the test key, an installer registered for the session's user in
the registry stand-in (a script that records what it was given), and the program's dialogs read
through the accessibility bus and answered with real clicks and key presses."""

import base64
import http.server
import json
import os
import re
import subprocess
import threading
import time

import harness
from harness import UPDATE_PORT, wait_for

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
TEST_KEY = os.path.join(FIXTURES, "update-test-ONLY-FOR-TESTS.minisign.key")
MANIFEST_PATH = "/channels/stable.json"
UPDATE_BASE = f"http://127.0.0.1:{UPDATE_PORT}"
CHECK_FAILED = "업데이트 확인 실패: "
INSTALL_FAILED = "업데이트 설치 실패: "
NOTHING_TO_INSTALL = "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요."
ALREADY_INSTALLING = "이미 업데이트를 설치하고 있습니다."

# For a page's head after CALL: waits until the start-up check has ended.
STARTUP_CHECK_DONE = """<script>
async function startup_check_done() {
  for (;;) {
    var s = await call('desktop_update_status');
    if (s.value.state !== 'idle' && s.value.state !== 'checking') return;
    await new Promise(function (r) { setTimeout(r, 50); });
  }
}
</script>"""


def manifest(version, url=None, signature="c2ln", platform=True):
    """A manifest announcing `version`, with the release under "platforms" or at the top level."""
    release = {"url": url or f"{UPDATE_BASE}/releases/setup.exe", "signature": signature}
    body = {"version": version, "notes": "Release notes", "pub_date": "2024-05-01T12:00:00Z"}
    if platform:
        body["platforms"] = {"windows-x86_64": release}
    else:
        body.update(release)
    return body


class Reply:
    """One answer of the update server."""

    def __init__(self, body=b"", status=200, content_type="application/json", delay=0.0, silent=False, drip=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.status = status
        self.content_type = content_type
        self.delay = delay
        self.silent = silent
        self.drip = drip  # (bytes, seconds): the body sent that many bytes at a time with that pause


class UpdateServer:
    """The update server on the update port. Manifest requests take the planned replies in order
    (the last one stays); other paths serve the files given with `serve`. Every request is
    recorded with its headers and the times it came and was answered."""

    def __init__(self, plan=(), port=UPDATE_PORT):
        self.plan = list(plan)
        self.files = {}
        self.requests = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                record = {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                          "came": time.monotonic(), "answered": None}
                with server.lock:
                    server.requests.append(record)
                    if self.path.split("?")[0] == MANIFEST_PATH:
                        reply = server.plan.pop(0) if len(server.plan) > 1 else (server.plan[0] if server.plan else None)
                    else:
                        reply = server.files.get(self.path)
                if reply is None:
                    reply = Reply(b"no such file", status=404, content_type="text/plain")
                if reply.silent:
                    server.stopping.wait()
                    return
                if reply.delay:
                    server.stopping.wait(reply.delay)
                try:
                    self.send_response(reply.status)
                    self.send_header("Content-Type", reply.content_type)
                    self.send_header("Content-Length", str(len(reply.body)))
                    self.send_header("Connection", "close")
                    self.end_headers()
                    if reply.drip:
                        size, pause = reply.drip
                        for at in range(0, len(reply.body), size):
                            self.wfile.write(reply.body[at:at + size])
                            self.wfile.flush()
                            if server.stopping.wait(pause):
                                break
                    else:
                        self.wfile.write(reply.body)
                        self.wfile.flush()
                except OSError:
                    pass
                record["answered"] = time.monotonic()
                self.close_connection = True

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def set_plan(self, *replies):
        with self.lock:
            self.plan = list(replies)

    def serve(self, path, reply):
        with self.lock:
            self.files[path] = reply

    def manifest_requests(self):
        with self.lock:
            return [r for r in self.requests if r["path"].split("?")[0] == MANIFEST_PATH]

    def file_requests(self):
        with self.lock:
            return [r for r in self.requests if r["path"].split("?")[0] != MANIFEST_PATH]

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def sign(path, version=None, key=TEST_KEY, legacy=False, trusted_comment=None):
    """Signs the file with the real minisign and gives the signature file as the manifest carries
    it: one line of base64."""
    if trusted_comment is None:
        trusted_comment = f"timestamp:{int(time.time())}\tfile:{os.path.basename(path)}"
        if version is not None:
            trusted_comment += f"\tversion:{version}"
    signature = path + ".minisig"
    args = ["minisign", "-S", "-s", key, "-m", path, "-x", signature, "-t", trusted_comment]
    if legacy:
        args.insert(2, "-l")
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(signature, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def other_key(folder):
    """A key pair that is not the program's: its secret key file."""
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, "other.pub"), "-s",
                    os.path.join(folder, "other.key")], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return os.path.join(folder, "other.key")


def release_payload(folder, name="setup.exe", size=200_000):
    """An executable-installer payload ("MZ" and random bytes) written to the folder."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(b"MZ" + os.urandom(size))
    return path


class ReleaseTestCase(harness.E2ETestCase):
    """A test that installs: a private TMPDIR for the program (where the installer would be
    written), the installer registered for the user, and a release payload with its bytes."""

    update_server = False  # the test runs its own

    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.session.root, "tmp")
        os.makedirs(self.tmp)
        self.session.env["TMPDIR"] = self.tmp
        self.installer = Installer(self.session)
        self.addCleanup(self.installer.finish)
        self.payload_path = release_payload(self.session.root)
        with open(self.payload_path, "rb") as f:
            self.payload = f.read()

    def serve_release(self, *plan, delay=0.0):
        """Starts the update server with the manifest replies `plan` and the payload."""
        self.updates = UpdateServer(plan)
        self.addCleanup(self.updates.stop)
        self.updates.serve("/releases/setup.exe", Reply(self.payload, content_type="application/octet-stream",
                                                        delay=delay))


class Installer:
    """The program registered for ".exe" files of the session's user in the registry stand-in: a
    script that records its arguments and a copy of the installer it was given, then keeps running
    until the test lets it end, as an installer outlives the program that started it."""

    def __init__(self, session):
        self.session = session
        self.folder = os.path.join(session.root, "installer")
        os.makedirs(self.folder, exist_ok=True)
        self.args_file = os.path.join(self.folder, "args.json")
        self.payload_copy = os.path.join(self.folder, "payload")
        self.pid_file = os.path.join(self.folder, "pid")
        self.finish_file = os.path.join(self.folder, "finish")
        self.script = os.path.join(self.folder, "record-installer.py")
        with open(self.script, "w") as f:
            f.write("#!/usr/bin/python3\n"
                    "import json, os, shutil, sys, time\n"
                    f"folder = {self.folder!r}\n"
                    "shutil.copyfile(sys.argv[1], os.path.join(folder, 'payload'))\n"
                    "info = {'argv': sys.argv[1:], 'sid': os.getsid(0), 'ppid': os.getppid(),\n"
                    "        'mode': oct(os.stat(os.path.dirname(sys.argv[1])).st_mode & 0o777)}\n"
                    "with open(os.path.join(folder, 'args.json.part'), 'w') as out:\n"
                    "    json.dump(info, out)\n"
                    "with open(os.path.join(folder, 'pid'), 'w') as out:\n"
                    "    out.write(str(os.getpid()))\n"
                    "os.rename(os.path.join(folder, 'args.json.part'), os.path.join(folder, 'args.json'))\n"
                    "deadline = time.monotonic() + 120\n"
                    "while not os.path.exists(os.path.join(folder, 'finish')) and time.monotonic() < deadline:\n"
                    "    time.sleep(0.05)\n")
        os.chmod(self.script, 0o755)
        session.env["QUORVELANE_MACHINE_DIR"] = os.path.join(session.root, "machine")
        self.reg("set", "HKCU", r"Software\Classes\.exe", "", "sz", "QdTest.Installer")
        self.reg("set", "HKCU", r"Software\Classes\QdTest.Installer\shell\open\command", "", "sz",
                 f'"{self.script}" "%1" %*')

    def reg(self, *args):
        tool = os.path.join(harness.BIN_DIR, "..", "qd_reg")
        subprocess.run([tool, *args], env=self.session.env, check=True, capture_output=True)

    def started(self):
        return os.path.exists(self.args_file)

    def record(self, timeout=60):
        wait_for(self.started, timeout, what="the installer to start")
        with open(self.args_file) as f:
            return json.load(f)

    def payload(self):
        with open(self.payload_copy, "rb") as f:
            return f.read()

    def running(self):
        try:
            with open(self.pid_file) as f:
                pid = int(f.read())
            with open(f"/proc/{pid}/stat") as f:
                # An ended process that nobody has reaped yet is a zombie ("Z"): not running.
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except (OSError, ValueError, IndexError):
            return False

    def finish(self):
        open(self.finish_file, "w").close()


def enable_accessibility(session):
    """Lets the program's dialogs be read through the accessibility bus of the session's own bus."""
    session.start_session_bus()
    session.env.pop("NO_AT_BRIDGE", None)


# Lists the program's dialogs: their texts and buttons with their place on the screen.
_READ_DIALOGS = r"""
import gi, json
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
found = []
def texts(node, labels, buttons):
    role = node.get_role_name()
    if role == "label" and node.get_name():
        labels.append(node.get_name())
    elif role == "push button":
        box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        buttons.append({"name": node.get_name(), "x": box.x + box.width // 2, "y": box.y + box.height // 2,
                        "showing": node.get_state_set().contains(Atspi.StateType.SHOWING)})
    for i in range(node.get_child_count()):
        texts(node.get_child_at_index(i), labels, buttons)
desktop = Atspi.get_desktop(0)
for a in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(a)
    if app is None:
        continue
    for w in range(app.get_child_count()):
        window = app.get_child_at_index(w)
        if window is None or window.get_role_name() not in ("alert", "dialog"):
            continue
        if not window.get_state_set().contains(Atspi.StateType.SHOWING):
            continue
        labels, buttons = [], []
        texts(window, labels, buttons)
        found.append({"labels": labels, "buttons": buttons})
print(json.dumps(found))
"""


# The accessibility bridge's own complaints: once a dialog has gone, a reader's query makes the
# bridge (libatk-bridge, answering on the accessibility bus) touch the dialog's stale objects, and
# GLib logs "\n(program:pid): Atk-CRITICAL **: ..." (also Gtk- and GLib-GObject-) for it. Seen with
# any of the program's dialogs answered while a reader is attached; only tests that read dialogs
# through the accessibility bus meet them.
_ACCESSIBILITY_NOISE = re.compile(r"^\([^():]+:\d+\): (Atk|Gtk|GLib-GObject)-CRITICAL \*\*: |^$")


def program_lines(process):
    """The program's lines on its standard error stream, without the accessibility bridge's."""
    return [line for line in harness.Session.stderr_of(process).splitlines() if not _ACCESSIBILITY_NOISE.match(line)]


def shown_dialogs(session):
    """The program's shown dialogs as {"labels": [...], "buttons": [{name, x, y}]}."""
    result = subprocess.run(["/usr/bin/python3", "-c", _READ_DIALOGS], env=session.env, capture_output=True,
                            text=True, timeout=60)
    if result.returncode != 0:
        return []
    try:
        return json.loads(result.stdout)
    except ValueError:
        return []


def update_windows(session):
    """The shown windows titled as the program's update dialogs, seen by the X server (no
    accessibility query: the toolkit's bridge complains when asked about dialogs that are gone)."""
    return session.x.viewable_windows("업데이트")


def wait_dialog(session, timeout=60):
    """The one dialog the program shows, once it is there with its buttons."""
    def one():
        dialogs = shown_dialogs(session)
        if len(dialogs) == 1 and dialogs[0]["buttons"] and dialogs[0]["labels"]:
            return dialogs[0]
        return None
    return wait_for(one, timeout, interval=0.3, what="a dialog of the program")


def click_button(session, dialog, name):
    """A real pointer click on the dialog's button, in the session's X server."""
    button = next(b for b in dialog["buttons"] if b["name"] == name)
    session.x.click(button["x"], button["y"])


INSTALL_ERROR = "업데이트를 설치하지 못했습니다.\n"


def accept_install_prompt(session, prompt):
    """Accepts the install prompt, which must say `prompt`, with a real click; the error dialog
    that follows it (its first label starts with INSTALL_ERROR), still open."""
    dialog = wait_dialog(session)
    assert dialog["labels"] == [prompt], dialog["labels"]
    click_button(session, dialog, "설치")
    return wait_for(lambda: next((d for d in shown_dialogs(session)
                                  if d["labels"] and d["labels"][0].startswith(INSTALL_ERROR)), None),
                    timeout=60, interval=0.3, what="the error dialog")


# The page's wait for the test: go(name) returns once the test serves /go/<name>.
GO_SCRIPT = """
async function go(name) {
  while (!(await fetch('/go/' + name, {cache: 'no-store'})).ok)
    await new Promise(function (r) { setTimeout(r, 100); });
}
"""
