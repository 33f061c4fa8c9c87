"""A toast click while the running program's activation server has every connection taken: the
click waits its turn and is served by the running program; no second program process is started
beside it (a dropped connection would read as a server that is ending)."""

import os
import socket
import struct
import subprocess
import uuid

import harness
from harness import IDENTIFIER, E2ETestCase, wait_for
from notification_support import APP_KEY, OPEN_CHAT_PAGE, Tools, program_pids

# The activation server's frames: magic, kind and payload length (little-endian), payload.
MAGIC = b"QDCO"
CREATE_INSTANCE = 1
REPLY = 0x100
IID_IUNKNOWN = uuid.UUID("00000000-0000-0000-C000-000000000046").bytes_le
# Connections the server serves at once.
MAX_CONNECTIONS = 32


def frame(kind, payload):
    return MAGIC + struct.pack("<II", kind, len(payload)) + payload


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise AssertionError("the server closed a connection")
        data += chunk
    return data


def queued_connections(path, env):
    """How many connections wait in the listening socket's queue (ss reports it as Recv-Q). The
    server binds a private name and renames it to the public one, and ss shows the bound name."""
    bound = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".")
    result = subprocess.run(["ss", "-xlnH"], env=env, capture_output=True, text=True, timeout=30)
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) > 4 and fields[4].startswith(bound):
            return int(fields[2])
    return None


class BusyServerTest(E2ETestCase):
    def test_a_click_waits_for_a_busy_server_and_starts_no_second_process(self):
        tools = Tools(self.session)
        self.web.page("/", OPEN_CHAT_PAGE)
        process = self.start_app()
        self.web.next_report("loaded")
        clsid = wait_for(lambda: tools.reg_query("HKCU", APP_KEY, "CustomActivator"), what="the activator's registration")
        path = os.path.join(self.session.env["XDG_RUNTIME_DIR"], "quorvelane-com", clsid)
        wait_for(lambda: os.path.exists(path), what="the activation server's socket")

        # Every connection of the server taken, each with its object made (so it was served).
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for _ in range(MAX_CONNECTIONS):
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.connect(path)
            peer.sendall(frame(CREATE_INSTANCE, IID_IUNKNOWN))
            self.assertEqual(read_exactly(peer, 16), frame(REPLY, struct.pack("<I", 0)))
            held.append(peer)

        click = tools.start_click("--identity", IDENTIFIER, "--launch", "room-busy")
        self.addCleanup(lambda: click.poll() is None and click.kill())
        # The click's connection waits in the server's queue, and nothing else was started.
        wait_for(lambda: queued_connections(path, self.session.env) == 1, what="the click to wait in the server's queue")
        self.assertIsNone(click.poll(), click.stderr.read() if click.poll() is not None else "")
        self.assertEqual(program_pids(self.session), [process.pid])

        for peer in held:
            peer.close()
        held.clear()
        out, err = click.communicate(timeout=60)
        self.assertEqual((click.returncode, out), (0, "Activate returned 0x00000000\n"), err)
        self.assertEqual(self.web.next_report("open-chat")["data"], {"id": "room-busy", "path": "/"})
        self.assertEqual(program_pids(self.session), [process.pid])
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
