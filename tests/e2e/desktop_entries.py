"""Desktop entries as a Linux desktop reads them: validated by desktop-file-validate, loaded by GIO,
and started the way a desktop session starts them (GLib reads the Exec value, expands its field
codes and splits it; no shell runs)."""

import os
import subprocess

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def validate(path):
    """desktop-file-validate's verdict: (passed, what it printed)."""
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def keys(path):
    """The "Desktop Entry" group's keys, as GLib reads them."""
    entry = GLib.KeyFile()
    entry.load_from_file(path, GLib.KeyFileFlags.NONE)
    return {key: entry.get_string("Desktop Entry", key) for key in entry.get_keys("Desktop Entry")[0]}


def launch_arguments(path):
    """The program and arguments a desktop session starts for the entry when it has no files or
    URLs to pass (as at sign-in or from a menu)."""
    exec_value = keys(path)["Exec"]
    expanded, i = "", 0
    while i < len(exec_value):
        if exec_value[i] != "%":
            expanded += exec_value[i]
        elif exec_value[i + 1:i + 2] == "%":
            expanded += "%"
            i += 1
        else:
            i += 1  # %f, %U and the like stand for nothing here
        i += 1
    ok, argv = GLib.shell_parse_argv(expanded)
    assert ok, exec_value
    return argv


def gio_loads(path, data_dirs=None, desktop_id=None):
    """Whether GIO takes the entry as an application: by its file, or by its desktop id when it
    lies in one of `data_dirs`' applications folders (in a child, whose environment says where)."""
    if desktop_id is None:
        return Gio.DesktopAppInfo.new_from_filename(path) is not None
    script = ("import sys, gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio; "
              "info = Gio.DesktopAppInfo.new(sys.argv[1]); "
              "print(info.get_filename() if info else '')")
    env = dict(os.environ, XDG_DATA_DIRS=data_dirs, XDG_DATA_HOME=os.path.join(data_dirs, "nothing-here"))
    found = subprocess.run(["/usr/bin/python3", "-c", script, desktop_id], env=env, capture_output=True, text=True)
    return found.stdout.strip() == path


def start(session, path):
    """Starts the entry's program as the desktop would, in the session; the process is the
    session's to end."""
    argv = launch_arguments(path)
    stderr_path = os.path.join(session.root, f"stderr-entry-{len(session.processes)}.txt")
    with open(stderr_path, "wb") as stderr:
        process = subprocess.Popen(argv, env=session.env, stdout=stderr, stderr=stderr, cwd=session.home)
    process.stderr_path = stderr_path
    session.processes.append(process)
    return process


def command_line_of(process):
    """The arguments the running process was given."""
    with open(f"/proc/{process.pid}/cmdline", "rb") as f:
        return [part.decode("utf-8", "replace") for part in f.read().split(b"\0")[:-1]]
