"""The demo site of the local flavour, on loopback: the demo page and the update manifest.

    python3 demo/serve.py [--port 47620] [--version 0.1.4] [--root demo]

The manifest at /channels/stable.json announces --version (by default the running version, so a
check finds the program up to date; announce a higher one to see the update prompt). It prints
"ready" on a line of its own once it listens.
"""

import argparse
import functools
import http.server
import json
import os
import sys


def manifest(version, port):
    release = {"url": f"http://127.0.0.1:{port}/releases/{version}", "signature": ""}
    return {
        "version": version,
        "notes": "Demo manifest served by demo/serve.py",
        "pub_date": "2026-01-01T00:00:00Z",
        "platforms": {"linux-x86_64": release, "windows-x86_64": release},
    }


class Handler(http.server.SimpleHTTPRequestHandler):
    announced = None
    port = None

    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        if self.path.split("?")[0] == "/channels/stable.json":
            body = json.dumps(manifest(self.announced, self.port)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=47620)
    parser.add_argument("--version", default="0.1.4", help="the version the update manifest announces")
    parser.add_argument("--root", default=os.path.dirname(os.path.abspath(__file__)), help="the folder served")
    options = parser.parse_args()
    Handler.announced = options.version
    Handler.port = options.port
    handler = functools.partial(Handler, directory=options.root)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), handler)
    except OSError as error:
        sys.exit(f"demo server: cannot listen on 127.0.0.1:{options.port}: {error.strerror}")
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
