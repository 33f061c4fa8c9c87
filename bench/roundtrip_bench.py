"""Command round trip in the real program: from the page's call to its promise settled.

Measures, inside the page with performance.now(): sequential calls of the inline command
`desktop_update_status` (one at a time), and bursts of concurrent calls. Run with /usr/bin/python3:

    /usr/bin/python3 bench/roundtrip_bench.py --bin-dir <build> [--calls N] [--burst N]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PAGE = """
<script>
var calls = %d, burst = %d;
function invoke(name) { return __QUORVELANE_INVOKE__(name, {}); }
async function measure(name) {
  // The page's clock is coarse (about 1 ms), so rounds of 20 sequential calls are timed.
  var times = [], round = 20;
  for (var i = 0; i < 50; i++) await invoke(name);  // warm up
  for (var i = 0; i < calls / round; i++) {
    var t = performance.now();
    for (var j = 0; j < round; j++) await invoke(name);
    times.push((performance.now() - t) / round);
  }
  times.sort(function (a, b) { return a - b; });
  var t0 = performance.now();
  var all = []; for (var i = 0; i < burst; i++) all.push(invoke(name).catch(function () {}));
  await Promise.all(all);
  var burstMs = performance.now() - t0;
  return {median: times[times.length >> 1], p90: times[Math.floor(times.length * 0.9)],
          min: times[0], max: times[times.length - 1], burstMs: burstMs};
}
measure('desktop_update_status').then(function (r) { report('inline', r); });
</script>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--burst", type=int, default=1000)
    args, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0], *rest, "--bin-dir", args.bin_dir, "--calls", str(args.calls), "--burst", str(args.burst)]
    harness.enter_private_loopback()
    harness.BIN_DIR = os.path.join(args.bin_dir, "tests")
    session = harness.Session()
    try:
        session.web.page("/", PAGE % (args.calls, args.burst))
        session.start()
        r = session.web.next_report("inline", timeout=120)["data"]
        print(f"inline desktop_update_status, {args.calls} sequential calls, per call: median {r['median']:.3f} ms, "
              f"p90 {r['p90']:.3f} ms, min {r['min']:.3f} ms, max {r['max']:.3f} ms")
        print(f"burst of {args.burst} concurrent calls settled in {r['burstMs']:.1f} ms "
              f"({args.burst / r['burstMs'] * 1000:.0f} calls/s)")
    finally:
        session.close()


if __name__ == "__main__":
    main()
