"""Notification timings in the real program. Run with /usr/bin/python3 (as root it uses a private
loopback of its own):

    /usr/bin/python3 bench/notification_bench.py --bin-dir <build> [--calls N]

1. Page-level round trip of `desktop_notify` (a task command through the blocking pool), median
   and p99 over N sequential calls, beside the inline `desktop_update_status` round trip measured
   the same way in the same page.
2. From a click played by the toast-click tool to the page's `__QUORVELANE_OPEN_CHAT__` call: for a
   running program and for a cold start by the click, beside the plain start-up time (start to the
   home page's first script).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PAGE = """
<script>
window.__QUORVELANE_OPEN_CHAT__ = function (id) { report('open-chat', {id: id, t: Date.now()}); };
report('loaded', {t: Date.now()});
var calls = %d;
async function measure(name, args) {
  var times = [];
  for (var i = 0; i < 20; i++) await __QUORVELANE_INVOKE__(name, args(i));
  for (var i = 0; i < calls; i++) {
    var t = performance.now();
    await __QUORVELANE_INVOKE__(name, args(i));
    times.push(performance.now() - t);
  }
  times.sort(function (a, b) { return a - b; });
  return {median: times[times.length >> 1], p99: times[Math.floor(times.length * 0.99)]};
}
if (location.search === '?measure') (async function () {
  var inline = await measure('desktop_update_status', function () { return {}; });
  var notify = await measure('desktop_notify', function (i) {
    return {notice: {conversationId: 'b' + (i %% 50), title: 'Title ' + i, body: 'Body ' + i}}; });
  report('roundtrip', {inline: inline, notify: notify});
})();
</script>
"""


def wall_ms():
    return time.time() * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--clicks", type=int, default=5)
    args, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0], *rest, "--bin-dir", args.bin_dir, "--calls", str(args.calls), "--clicks", str(args.clicks)]
    harness.enter_private_loopback()
    harness.BIN_DIR = os.path.join(args.bin_dir, "tests")
    import notification_support as ns  # noqa: E402  (after BIN_DIR is known)
    ns.TOOLS_DIR = args.bin_dir
    session = harness.Session()
    try:
        ns.Dunst(session, log=False)
        tools = ns.Tools(session)
        session.web.page("/", PAGE % args.calls)
        # Plain start-up: from the start to the home page's first script.
        startups = []
        for _ in range(args.clicks):
            started = wall_ms()
            process = session.start()
            startups.append(session.web.next_report("loaded", timeout=120)["data"]["t"] - started)
            process.terminate()
            process.wait(10)
        # Round trips, in a page of their own.
        session.web.pages["/measure"] = session.web.pages["/"]
        process = session.start()
        session.web.next_report("loaded", timeout=120)
        # The measuring page is reached by a click that opens its path.
        subprocess.run([os.path.join(args.bin_dir, "qd_toast"), "click", "--identity", harness.IDENTIFIER,
                        "--launch", "warm"], env=session.env, capture_output=True)
        session.web.next_report("open-chat")
        running = []
        for i in range(args.clicks):
            started = wall_ms()
            result = tools.click("--identity", harness.IDENTIFIER, "--launch", f"run-{i}")
            assert result.returncode == 0, result.stderr
            running.append(session.web.next_report("open-chat")["data"]["t"] - started)
        process.terminate()
        process.wait(10)
        cold = []
        for i in range(args.clicks):
            session.web.clear_reports()
            started = wall_ms()
            result = tools.click("--identity", harness.IDENTIFIER, "--launch", f"cold-{i}",
                                 "--server-output", os.path.join(session.root, "cold.txt"))
            assert result.returncode == 0, result.stderr + open(os.path.join(session.root, "cold.txt")).read()
            cold.append(session.web.next_report("open-chat", timeout=120)["data"]["t"] - started)
            pids = ns.program_pids(session)
            for pid in pids:
                os.kill(pid, 15)
            harness.wait_for(lambda: not ns.program_pids(session), what="the program to end")
        session.web.clear_reports()
        measure = session.start()
        session.web.page("/", PAGE.replace("location.search === '?measure'", "true") % args.calls)
        session.web.next_report("loaded", timeout=120)
        r = session.web.next_report("roundtrip", timeout=600)["data"]
        measure.terminate()
        print(f"round trip over {args.calls} sequential calls (ms): "
              f"desktop_notify median {r['notify']['median']:.3f} p99 {r['notify']['p99']:.3f}; "
              f"desktop_update_status median {r['inline']['median']:.3f} p99 {r['inline']['p99']:.3f}")
        print(f"click to __QUORVELANE_OPEN_CHAT__ (ms, median of {args.clicks}): running {statistics.median(running):.0f}, "
              f"cold start {statistics.median(cold):.0f}; plain start-up to the first script {statistics.median(startups):.0f}")
    finally:
        session.close()


if __name__ == "__main__":
    main()
