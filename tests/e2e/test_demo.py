"""What scripts/run.sh starts where the real web app cannot be reached: the local flavour against the
demo page, served by demo/serve.py. Every command button of the page calls its command and shows
the answer."""

import json
import os
import re
import shutil
import subprocess
import urllib.request

import harness
from harness import E2ETestCase, REPORT_SCRIPT

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DEMO_PORT = 47620

# Added to a copy of the demo page: clicks each command button in turn, waits for its line in the
# page's log and reports what the page shows.
CLICK_EVERY_BUTTON = """
<script>
(async function () {
  var log = document.getElementById('log'), seen = [];
  var buttons = Array.prototype.filter.call(document.querySelectorAll('button[data-call]'),
                                            function (b) { return b.dataset.call.startsWith('desktop_'); });
  for (var i = 0; i < buttons.length; i++) {
    var before = log.children.length;
    buttons[i].click();
    while (log.children.length === before) await new Promise(function (done) { setTimeout(done, 20); });
    var line = log.lastElementChild;
    seen.push({button: buttons[i].textContent, command: line.dataset.command, outcome: line.dataset.outcome,
               answer: JSON.parse(line.dataset.answer), text: line.textContent});
  }
  report('demo', {state: document.getElementById('state').textContent, seen: seen});
})();
</script>
"""


def project_version():
    with open(os.path.join(os.path.dirname(harness.BIN_DIR), "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", f.read(), re.MULTILINE).group(1)


class DemoTest(E2ETestCase):
    def serve_demo(self):
        site = os.path.join(self.session.root, "demo")
        shutil.copytree(os.path.join(SOURCE, "demo"), site)
        index = os.path.join(site, "index.html")
        with open(index, encoding="utf-8") as f:
            page = f.read()
        with open(index, "w", encoding="utf-8") as f:
            f.write(page.replace("</body>", REPORT_SCRIPT % harness.HOME + CLICK_EVERY_BUTTON + "</body>"))
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "demo", "serve.py"), "--port", str(DEMO_PORT),
                                   "--version", project_version(), "--root", site],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.terminate)
        line = server.stdout.readline()
        if line.strip() != "ready":
            server.wait(10)
            self.fail("the demo server did not start: " + line + server.stdout.read())

    def test_every_command_of_the_demo_page_answers_on_the_page(self):
        self.serve_demo()
        with urllib.request.urlopen(f"http://127.0.0.1:{DEMO_PORT}/channels/stable.json") as answer:
            manifest = json.load(answer)
        self.assertEqual(manifest["version"], project_version())

        process = self.start_app(flavour="../quorvelane-desktop-local")
        shown = self.web.next_report("demo", timeout=60)["data"]
        # Its window carries the local flavour's own product name.
        harness.wait_for(lambda: self.x.viewable_windows("Quorvelane Local"), what="the demo's window")
        self.assertEqual(shown["state"], "Running in Quorvelane desktop (bridge version 1).")
        seen = shown["seen"]
        self.assertEqual([line["command"] for line in seen], [
            "desktop_autostart", "desktop_set_autostart", "desktop_set_autostart", "desktop_notify",
            "desktop_notification_permission", "desktop_request_notification_permission",
            "desktop_update_check", "desktop_update_status", "desktop_update_install"])
        # Its home is its production origin: the first start switched start at sign-in on.
        self.assertEqual([(line["outcome"], line["answer"]) for line in seen[:3]],
                         [("ok", True), ("ok", True), ("ok", False)])
        status = seen[7]
        self.assertEqual(status["outcome"], "ok")
        self.assertEqual(status["answer"]["currentVersion"], project_version())
        for line in seen:
            with self.subTest(button=line["button"]):
                # Whatever the command answers, the page shows it.
                self.assertIn(line["outcome"], ("ok", "error"))
                shown_answer = json.dumps(line["answer"], ensure_ascii=False, separators=(",", ":")) \
                    if line["outcome"] == "ok" else "error: " + line["answer"]
                self.assertTrue(line["text"].endswith("\u2192 " + shown_answer), line["text"])
                if line["outcome"] == "error":
                    self.assertNotEqual(line["answer"].strip(), "")
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
