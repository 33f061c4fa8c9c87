"""Command round trip in the real program against the bare WebKitGTK round trip, on the same page.

The program: `__QUORVELANE_INVOKE__('desktop_update_status', args)`, from the call to its promise
settled. The floor: bench/bare_bridge, a script message handler with reply that answers at once
with the same status, `postMessage(args)` to its promise settled. The page is the same for both; it
measures with performance.now():
  - sequential calls (one at a time) with an argument of 10 B, 10 KB and 1 MiB of text;
  - a burst of concurrent calls with the 10-byte argument, until the last one has settled.

Runs alternate between the two executables, each run in a fresh session of the end-to-end harness
(its own X server, HOME and a private loopback when run as root), so that a drift of the machine's
load weighs on both. Medians over the runs, and the ratio program / bare. Run with /usr/bin/python3:

    /usr/bin/python3 bench/roundtrip_bench.py --bin-dir <build> [--runs N] [--burst N] [--json out.json]
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from startup_bench import find_subjects, load_average  # noqa: E402

PROGRAM = "quorvelane-desktop-test"
BARE = "bare_bridge"

# (label, argument size in bytes, sequential calls, calls timed together)
SIZES = [("10 B", 10, 1000, 20), ("10 KB", 10 * 1024, 1000, 20), ("1 MiB", 1 << 20, 100, 5)]

PAGE = """
<script>
var SIZES = %s, BURST = %d;
var invoke = typeof __QUORVELANE_INVOKE__ === 'function'
  ? function (args) { return __QUORVELANE_INVOKE__('desktop_update_status', args); }
  : function (args) { return window.webkit.messageHandlers.bare.postMessage(args); };
async function sequential(bytes, calls, round) {
  var args = {data: new Array(bytes + 1).join('x')};
  for (var i = 0; i < 20; i++) await invoke(args);  // warm up
  // The page's clock is coarse (about 1 ms), so rounds of calls are timed together.
  var times = [];
  for (var i = 0; i < calls / round; i++) {
    var t = performance.now();
    for (var j = 0; j < round; j++) await invoke(args);
    times.push((performance.now() - t) / round);
  }
  times.sort(function (a, b) { return a - b; });
  return times[times.length >> 1];
}
async function burst(count) {
  var args = {data: 'xxxxxxxxxx'}, all = [];
  var t = performance.now();
  for (var i = 0; i < count; i++) all.push(invoke(args));
  var answers = await Promise.all(all);
  var elapsed = performance.now() - t;
  var ok = answers.every(function (a) {
    return a && (typeof a === 'string' ? a.indexOf('"state"') >= 0 : typeof a.state === 'string'); });
  return {ms: elapsed, ok: ok};
}
async function measure() {
  var result = {sequential: {}};
  for (var k = 0; k < SIZES.length; k++) {
    var s = SIZES[k];
    result.sequential[s[0]] = await sequential(s[1], s[2], s[3]);
  }
  result.burst = await burst(BURST);
  return result;
}
measure().then(function (r) { report('roundtrip', r); },
               function (e) { report('roundtrip', {error: String(e && e.message || e)}); });
</script>
"""


def run_once(name, path, burst, timeout):
    session = harness.Session()
    try:
        session.web.page("/", PAGE % (json.dumps([list(s) for s in SIZES]), burst))
        argv = [] if name == PROGRAM else [harness.HOME + "/"]
        process = session.start(*argv, flavour=path)
        try:
            data = session.web.next_report("roundtrip", timeout=timeout)["data"]
        except AssertionError as error:
            raise SystemExit(f"roundtrip_bench: {name}: {error}; stderr:\n{harness.Session.stderr_of(process)}")
        if "error" in data or not data["burst"]["ok"]:
            raise SystemExit(f"roundtrip_bench: {name}: the page's calls failed: {data}")
        return data
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", required=True, help="build folder holding tests/%s and bench/%s" % (PROGRAM, BARE))
    parser.add_argument("--runs", type=int, default=5, help="runs of each executable, alternating")
    parser.add_argument("--burst", type=int, default=10000, help="concurrent calls in the burst")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds a run may take")
    parser.add_argument("--json", help="write the raw numbers here")
    args = parser.parse_args()
    if args.runs < 1 or args.burst < 1:
        parser.error("--runs and --burst must be at least 1")
    subjects = find_subjects(parser, args.bin_dir, (PROGRAM, BARE))
    json_path = os.path.abspath(args.json) if args.json else None

    harness.enter_private_loopback()
    load_before = load_average()
    print(f"roundtrip_bench: {args.runs} runs each, alternating; burst of {args.burst}", flush=True)
    runs = {name: [] for name, _ in subjects}
    for index in range(args.runs):
        for name, path in subjects:
            started = time.monotonic()
            data = run_once(name, path, args.burst, args.timeout)
            runs[name].append(data)
            sequential = "  ".join(f"{label} {data['sequential'][label]:.3f} ms" for label, *_ in SIZES)
            print(f"  run {index + 1} {name:24} {sequential}  burst {data['burst']['ms']:.0f} ms"
                  f"  ({time.monotonic() - started:.0f} s)", flush=True)

    rows = [(f"sequential call, {label} argument (ms per call)", lambda r, label=label: r["sequential"][label])
            for label, *_ in SIZES]
    rows.append((f"burst of {args.burst} calls, all settled (ms)", lambda r: r["burst"]["ms"]))
    summary = {}
    print()
    print(f"{'':44}{PROGRAM:>26}{BARE:>14}{'ratio':>8}")
    for title, value in rows:
        medians = {name: statistics.median(value(r) for r in runs[name]) for name, _ in subjects}
        ratio = medians[PROGRAM] / medians[BARE] if medians[BARE] > 0 else float("inf")
        summary[title] = {**medians, "ratio": ratio}
        print(f"{title:44}{medians[PROGRAM]:26.3f}{medians[BARE]:14.3f}{ratio:8.2f}")
    load_after = load_average()
    print(f"machine load average (1 min): {load_before} before, {load_after} after, on {os.cpu_count()} cores")
    if json_path:
        with open(json_path, "w", encoding="utf-8") as f:
            json.dump({"runs": runs, "summary": summary, "load_average_1min": [load_before, load_after]}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
