"""Notification timings in the real program, with a real notification service (dunst) on a private
session bus. Run with /usr/bin/python3 (as root it uses a private loopback of its own):

    /usr/bin/python3 bench/notification_bench.py --bin-dir <build> [--calls N] [--clicks N]

1. Page-level round trip of `desktop_notify` (a task command whose toast runs on the blocking
   pool), median and p99 over N sequential calls, beside the inline `desktop_update_status` round
   trip measured the same way in the same page. The page clock has a 1 ms resolution, so each call
   starts on a clock edge and the part of its last tick that it used is measured by counting spins
   to the next edge against the spins of a whole tick; the mean per call (the sum over N calls) is
   printed beside them, and the wall time of the N calls with their measuring.
   Beside them, the notification service's own floor: the same N `Notify` calls (replacing by
   conversation as the program does) made straight on the bus from here; and both round trips
   again in a session without a notification service (the toasts are only recorded), which is
   the program's own share.
2. From a click played by the toast-click tool to the page's `__QUORVELANE_OPEN_CHAT__` call: for
   a running program and for a cold start by the click, beside the plain start-up time (start to
   the home page's first script), medians over --clicks runs.
"""

import argparse
import os
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PAGE = """
<script>
window.__QUORVELANE_OPEN_CHAT__ = function (id) { report('open-chat', {id: id, t: Date.now()}); };
report('loaded', {t: Date.now()});
var calls = %(calls)d;

// Spins until the page clock moves on from `t`; `now` then holds the new reading.
var now;
function spin(t) { var n = 0; while ((now = performance.now()) === t) n++; return n; }
// One call's time: it starts on a clock edge; the share of its last tick that it did not use is
// the spins left in that tick over the spins of the next whole tick.
async function timed(call) {
  spin(performance.now());
  var start = now;
  await call();
  var end = performance.now();
  var left = spin(end), whole = spin(now);
  return end + 1 - Math.min(1, left / Math.max(1, whole)) - start;
}
async function measure(name, args) {
  for (var i = 0; i < 20; i++) await __QUORVELANE_INVOKE__(name, args(i));  // warm up
  var times = [];
  var t0 = performance.now();
  for (var i = 0; i < calls; i++) times.push(await timed(function () { return __QUORVELANE_INVOKE__(name, args(i)); }));
  var total = performance.now() - t0;
  var spent = times.reduce(function (a, b) { return a + b; }, 0);
  times.sort(function (a, b) { return a - b; });
  return {median: times[times.length >> 1], p99: times[Math.floor(times.length * 0.99)], mean: spent / calls,
          wall: total};
}
if (%(measure)s) (async function () {
  var inline = await measure('desktop_update_status', function () { return {}; });
  var notify = await measure('desktop_notify', function (i) {
    return {notice: {conversationId: 'b' + (i %% 50), title: 'Title ' + i, body: 'Body ' + i}}; });
  report('roundtrip', {inline: inline, notify: notify});
})();
</script>
"""


def wall_ms():
    return time.time() * 1000


def service_notify_round_trip(address, calls):
    """Median and p99 in ms of sequential Notify calls made straight to the notification service."""
    from gi.repository import Gio, GLib
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    ids, times = {}, []
    for i in range(20 + calls):
        tag = f"b{i % 50}"
        hints = {"desktop-entry": GLib.Variant("s", harness.IDENTIFIER)}
        started = time.perf_counter()
        reply = bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              "org.freedesktop.Notifications", "Notify",
                              GLib.Variant("(susssasa{sv}i)", ("Quorvelane", ids.get(tag, 0), harness.IDENTIFIER,
                                                               f"Title {i}", f"Body {i}", ["default", "Open"], hints, -1)),
                              GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
        if i >= 20:  # after the warm-up
            times.append((time.perf_counter() - started) * 1000)
        ids[tag] = reply.unpack()[0]
    bus.close_sync(None)
    times.sort()
    return times[len(times) >> 1], times[int(len(times) * 0.99)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--clicks", type=int, default=10)
    args, rest = parser.parse_known_args()
    bin_dir = os.path.abspath(args.bin_dir)
    sys.argv = [sys.argv[0], *rest, "--bin-dir", bin_dir, "--calls", str(args.calls), "--clicks", str(args.clicks)]
    harness.enter_private_loopback()
    harness.BIN_DIR = os.path.join(bin_dir, "tests")
    import notification_support as ns  # noqa: E402  (after BIN_DIR is known)
    ns.TOOLS_DIR = bin_dir
    # Programs that a click starts outlive the tool; they become this process's children.
    ns.become_subreaper()
    session = harness.Session()

    def page(measure):
        session.web.page("/", PAGE % {"calls": args.calls, "measure": "true" if measure else "false"})

    def round_trips():
        session.web.clear_reports()
        page(measure=True)
        measured = session.start()
        session.web.next_report("loaded", timeout=120)
        figures = session.web.next_report("roundtrip", timeout=600)["data"]
        measured.terminate()
        measured.wait(10)
        return figures

    def click(launch):
        result = tools.click("--identity", harness.IDENTIFIER, "--launch", launch,
                             "--server-output", os.path.join(session.root, "server-output.txt"))
        assert result.returncode == 0, result.stderr
        return result

    try:
        ns.Dunst(session, log=False)
        tools = ns.Tools(session)
        page(measure=False)
        service = service_notify_round_trip(session.env["DBUS_SESSION_BUS_ADDRESS"], args.calls)

        # Plain start-up: from the start to the home page's first script.
        startups = []
        for _ in range(args.clicks):
            started = wall_ms()
            process = session.start()
            startups.append(session.web.next_report("loaded", timeout=120)["data"]["t"] - started)
            process.terminate()
            process.wait(10)

        # A click on a running program (the first one warms up the tool and the page).
        process = session.start()
        session.web.next_report("loaded", timeout=120)
        click("warm")
        session.web.next_report("open-chat")
        running = []
        for i in range(args.clicks):
            started = wall_ms()
            click(f"run-{i}")
            running.append(session.web.next_report("open-chat")["data"]["t"] - started)
        process.terminate()
        process.wait(10)

        # A click that starts the program; each run waits until the program it started is gone.
        cold = []
        for i in range(args.clicks):
            session.web.clear_reports()
            started = wall_ms()
            click(f"cold-{i}")
            cold.append(session.web.next_report("open-chat", timeout=120)["data"]["t"] - started)
            for pid in ns.program_pids(session):
                os.kill(pid, signal.SIGTERM)
                os.waitpid(pid, 0)

        # Round trips, in a program of their own.
        r = round_trips()
    finally:
        session.close()

    # The same round trips where the session has no notification service.
    session = harness.Session()
    try:
        alone = round_trips()

        def line(name, figures):
            return (f"{name}: median {figures['median']:.3f} p99 {figures['p99']:.3f} "
                    f"mean {figures['mean']:.3f} (wall {figures['wall']:.0f} ms)")
        print(f"page-level round trip over {args.calls} sequential calls, ms")
        print("  " + line("desktop_notify", r["notify"]))
        print("  " + line("desktop_update_status (inline)", r["inline"]))
        print(f"  the notification service's own Notify, straight on the bus: median {service[0]:.3f} p99 {service[1]:.3f}")
        print("  without a notification service:")
        print("    " + line("desktop_notify", alone["notify"]))
        print("    " + line("desktop_update_status (inline)", alone["inline"]))
        print(f"click to __QUORVELANE_OPEN_CHAT__, ms, median of {args.clicks} (min-max)")
        for name, values in (("running program", running), ("cold start by the click", cold),
                             ("plain start-up to the first script", startups)):
            print(f"  {name}: {statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})")
    finally:
        session.close()


if __name__ == "__main__":
    main()
