"""A Wayland desktop for end-to-end tests: the sway compositor on its headless backend, with no
panel and no tray. The test's session is switched over to it: the program finds no X display,
only the compositor's socket. Sway's IPC shows the windows it manages and asks them to close as
a user would."""

import json
import os
import pwd
import re
import shutil
import subprocess
import tempfile

from harness import IDENTIFIER, wait_for

# Sway refuses to run as root: as root, the compositor runs as this user, and the program, still
# root, reaches its socket.
COMPOSITOR_USER = "nobody"

CONFIG = """\
xwayland disable
output HEADLESS-1 resolution 1280x800
exec sh -c 'printf %s "$WAYLAND_DISPLAY" > "$QD_READY.part" && mv "$QD_READY.part" "$QD_READY"'
"""


class Sway:
    def __init__(self, test):
        self.folder = tempfile.mkdtemp(prefix="qd-sway-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        config = os.path.join(self.folder, "config")
        with open(config, "w") as f:
            f.write(CONFIG)
        self.ipc = os.path.join(self.folder, "ipc.sock")
        ready = os.path.join(self.folder, "ready")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.folder,
            "XDG_RUNTIME_DIR": self.folder,
            "SWAYSOCK": self.ipc,
            "QD_READY": ready,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
        }
        command = ["sway", "-c", config]
        if os.geteuid() == 0:
            user = pwd.getpwnam(COMPOSITOR_USER)
            os.chown(self.folder, user.pw_uid, user.pw_gid)
            command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"] + command
        os.chmod(self.folder, 0o700)
        self.log = open(os.path.join(self.folder, "sway.log"), "wb")
        test.addCleanup(self.log.close)
        self.process = subprocess.Popen(command, env=env, stdout=self.log, stderr=self.log,
                                        start_new_session=True)
        test.addCleanup(self.stop)
        wait_for(lambda: os.path.exists(ready) or self.process.poll() is not None, what="sway to start")
        if self.process.poll() is not None:
            raise RuntimeError("sway did not start:\n" + self.output())
        with open(ready) as f:
            self.display = os.path.join(self.folder, f.read())

        session = test.session.env
        del session["DISPLAY"]
        session["WAYLAND_DISPLAY"] = self.display
        session["GDK_BACKEND"] = "wayland"

    def output(self):
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def message(self, *args):
        result = subprocess.run(["swaymsg", "-s", self.ipc, "-r", *args], capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"swaymsg {args} failed: {result.stdout}{result.stderr}")
        return json.loads(result.stdout) if result.stdout.strip() else None

    def windows(self, app_id=IDENTIFIER):
        """The windows of this application that sway shows, as sway describes them."""
        found = []

        def walk(node):
            if node.get("app_id") == app_id:
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.message("-t", "get_tree"))
        return found

    def close(self, app_id=IDENTIFIER):
        """Asks the application's windows to close, as a click on their close button does."""
        answers = self.message(f'[app_id="^{re.escape(app_id)}$"] kill')
        if not answers or not all(answer.get("success") for answer in answers):
            raise AssertionError(f"sway could not close the window: {answers}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
