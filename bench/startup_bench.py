"""Start-up benchmark: the program against a bare web view on the same local home page.

For each run, in a fresh session of the end-to-end harness (its own X server, HOME and XDG
folders, local web app, and private loopback when run as root), it measures:
  - the wall time from just before the process is spawned to the arrival of the report that the
    home page posts from its load event;
  - the memory of the whole process tree (the program and the web engine's child processes),
    sampled a little after that load: the sum of VmHWM (each process's peak resident set) and the
    sum of VmRSS (what is resident at the sample).

The two executables alternate run by run, so that a drift of the machine's load weighs on both.

    /usr/bin/python3 bench/startup_bench.py --bin-dir BUILD [--runs N] [--json OUT]
"""

import argparse
import ctypes
import json
import os
import queue
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PROGRAM = "quorvelane-desktop-test"
BARE = "bare_webview"
JSON_FD_VARIABLE = "QD_BENCH_JSON_FD"
MESSAGES = 120  # what the page's script renders; the report must say so, or the page did not run

# A chat client's shell: sidebar, header, message list and composer, styled by a separate sheet
# and filled by a separate script, as a real front end is.
PAGE_HEAD = """
<title>Quorvelane</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/static/app.css">
<script>
window.addEventListener('load', function () {
  var nav = performance.getEntriesByType('navigation')[0] || {};
  report('loaded', {
    now: performance.now(),
    responseEnd: nav.responseEnd, domContentLoaded: nav.domContentLoadedEventEnd,
    loadEventStart: nav.loadEventStart,
    messages: document.querySelectorAll('#messages .message').length,
    channels: document.querySelectorAll('#channels li').length
  });
});
</script>
<script src="/static/app.js" defer></script>
"""

PAGE_BODY = """
<div id="app">
  <aside id="sidebar">
    <header class="workspace"><span class="logo">Q</span><h1>Quorvelane</h1></header>
    <input id="search" type="search" placeholder="Search conversations" autocomplete="off">
    <h2>Channels</h2>
    <ul id="channels"></ul>
    <h2>Direct messages</h2>
    <ul id="people"></ul>
    <footer class="me"><span class="avatar">me</span><span class="status online">Online</span></footer>
  </aside>
  <main id="conversation">
    <header id="topic"><h2 id="channel-name">#general</h2><p id="channel-topic"></p>
      <nav><button type="button" data-action="members">Members</button>
      <button type="button" data-action="pins">Pinned</button>
      <button type="button" data-action="settings">Settings</button></nav></header>
    <section id="messages" aria-live="polite"></section>
    <form id="composer" autocomplete="off">
      <textarea id="draft" rows="2" placeholder="Write a message"></textarea>
      <div class="tools"><button type="button" data-tool="bold"><b>B</b></button>
      <button type="button" data-tool="code">&lt;/&gt;</button>
      <button type="submit" class="send">Send</button></div>
    </form>
  </main>
</div>
"""

PAGE_CSS = """
:root { --bg: #f6f7f9; --panel: #1f2430; --panel-text: #c9d1e0; --accent: #3b82f6;
  --text: #1b1f24; --muted: #6b7280; --line: #e3e6eb; --radius: 8px;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; font-size: 14px; }
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; background: var(--bg); color: var(--text); }
#app { display: grid; grid-template-columns: 260px 1fr; height: 100vh; }
#sidebar { background: var(--panel); color: var(--panel-text); display: flex; flex-direction: column;
  padding: 12px 0; overflow-y: auto; }
#sidebar h2 { font-size: 11px; text-transform: uppercase; letter-spacing: .08em; color: #8a93a6;
  margin: 18px 16px 6px; }
#sidebar ul { list-style: none; margin: 0; padding: 0; }
#sidebar li { display: flex; align-items: center; justify-content: space-between; padding: 5px 16px;
  cursor: pointer; border-radius: 4px; margin: 0 8px; }
#sidebar li:hover { background: rgba(255, 255, 255, .06); }
#sidebar li.active { background: var(--accent); color: #fff; }
#sidebar li .unread { background: #ef4444; color: #fff; border-radius: 9px; padding: 0 6px;
  font-size: 11px; min-width: 18px; text-align: center; }
.workspace { display: flex; align-items: center; gap: 10px; padding: 0 16px 12px;
  border-bottom: 1px solid rgba(255, 255, 255, .08); }
.workspace h1 { font-size: 16px; margin: 0; color: #fff; }
.logo { width: 28px; height: 28px; border-radius: 6px; background: var(--accent); color: #fff;
  display: inline-flex; align-items: center; justify-content: center; font-weight: 700; }
#search { margin: 12px 16px 0; padding: 6px 10px; border-radius: var(--radius); border: 0;
  background: rgba(255, 255, 255, .1); color: #fff; }
.me { margin-top: auto; padding: 12px 16px 0; display: flex; gap: 8px; align-items: center;
  border-top: 1px solid rgba(255, 255, 255, .08); }
.status::before { content: ""; display: inline-block; width: 8px; height: 8px; border-radius: 50%;
  margin-right: 6px; background: #9ca3af; }
.status.online::before { background: #22c55e; }
#conversation { display: flex; flex-direction: column; min-width: 0; }
#topic { display: flex; align-items: center; gap: 16px; padding: 10px 20px; background: #fff;
  border-bottom: 1px solid var(--line); }
#topic h2 { margin: 0; font-size: 16px; }
#topic p { margin: 0; color: var(--muted); flex: 1; white-space: nowrap; overflow: hidden;
  text-overflow: ellipsis; }
#topic button, .tools button { border: 1px solid var(--line); background: #fff; border-radius: 6px;
  padding: 4px 10px; cursor: pointer; }
#messages { flex: 1; overflow-y: auto; padding: 12px 20px; }
.day { text-align: center; color: var(--muted); font-size: 12px; margin: 16px 0 8px;
  position: relative; }
.day::before { content: ""; position: absolute; left: 0; right: 0; top: 50%;
  border-top: 1px solid var(--line); z-index: -1; }
.message { display: grid; grid-template-columns: 40px 1fr; gap: 2px 10px; padding: 6px 8px;
  border-radius: var(--radius); }
.message:hover { background: #eef1f5; }
.message.continued .avatar, .message.continued .meta { display: none; }
.avatar { width: 36px; height: 36px; border-radius: 50%; display: inline-flex; align-items: center;
  justify-content: center; color: #fff; font-weight: 600; grid-row: span 2; }
.meta { display: flex; gap: 8px; align-items: baseline; }
.meta .author { font-weight: 600; }
.meta time { color: var(--muted); font-size: 12px; }
.body { line-height: 1.45; overflow-wrap: anywhere; }
.body code { background: #eef0f3; border-radius: 4px; padding: 1px 4px; font-size: 13px; }
.reactions { grid-column: 2; display: flex; gap: 4px; }
.reactions span { border: 1px solid var(--line); border-radius: 10px; padding: 0 6px; font-size: 12px; }
#composer { border-top: 1px solid var(--line); background: #fff; padding: 10px 20px; display: flex;
  gap: 10px; align-items: flex-end; }
#draft { flex: 1; resize: none; border: 1px solid var(--line); border-radius: var(--radius);
  padding: 8px 10px; font: inherit; }
.send { background: var(--accent) !important; color: #fff; border-color: var(--accent) !important; }
@media (max-width: 800px) { #app { grid-template-columns: 1fr; } #sidebar { display: none; } }
"""

PAGE_JS = """
'use strict';
(function () {
  var CHANNELS = ['general', 'random', 'release', 'design', 'backend', 'desktop', 'support', 'ops'];
  var PEOPLE = ['Ada Park', 'Bruno Silva', 'Chen Wei', 'Dana Kovac', 'Emeka Obi', 'Freya Lind',
    'Goran Petrov', 'Hana Sato'];
  var WORDS = ('the build is green again after the cache fix we should ship the release candidate '
    + 'tomorrow morning can someone review the pull request for the settings page the update '
    + 'manifest is signed now please check the notification sound on linux thanks for the quick '
    + 'turnaround I will look at it after lunch the tray icon needs a darker variant').split(' ');
  var COLORS = ['#ef4444', '#f59e0b', '#10b981', '#3b82f6', '#8b5cf6', '#ec4899', '#14b8a6', '#64748b'];

  // A fixed seed: every run renders the same conversation.
  var seed = 20240611;
  function random() {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  }
  function pick(list) { return list[Math.floor(random() * list.length)]; }

  function escapeHtml(text) {
    return text.replace(/[&<>"']/g, function (c) {
      return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
    });
  }
  // The message format: `code` and *bold*, everything else as text.
  function format(text) {
    return escapeHtml(text)
      .replace(/`([^`]+)`/g, '<code>$1</code>')
      .replace(/\\*([^*]+)\\*/g, '<strong>$1</strong>');
  }
  function initials(name) {
    return name.split(' ').map(function (part) { return part[0]; }).join('').toUpperCase();
  }
  function clock(date) {
    var h = date.getHours(), m = date.getMinutes();
    return (h < 10 ? '0' : '') + h + ':' + (m < 10 ? '0' : '') + m;
  }

  function makeMessages(count) {
    var list = [], time = Date.UTC(2024, 5, 10, 8, 0, 0), author = pick(PEOPLE);
    for (var i = 0; i < count; i++) {
      if (random() < 0.45) author = pick(PEOPLE);
      time += Math.floor(random() * 25 * 60 * 1000);
      var length = 4 + Math.floor(random() * 22), words = [];
      for (var w = 0; w < length; w++) words.push(pick(WORDS));
      if (random() < 0.15) words.splice(2, 0, '`npm run build`');
      if (random() < 0.1) words.push('*today*');
      var reactions = random() < 0.2 ? [{emoji: '\\u{1F44D}', count: 1 + Math.floor(random() * 5)}] : [];
      list.push({id: 'm' + i, author: author, time: time, text: words.join(' '), reactions: reactions});
    }
    return list;
  }

  function renderChannels(active) {
    var list = document.getElementById('channels');
    var fragment = document.createDocumentFragment();
    CHANNELS.forEach(function (name, index) {
      var li = document.createElement('li');
      li.textContent = '# ' + name;
      li.dataset.channel = name;
      if (name === active) li.className = 'active';
      var unread = (index * 7) % 5;
      if (unread && name !== active) {
        var badge = document.createElement('span');
        badge.className = 'unread';
        badge.textContent = String(unread);
        li.appendChild(badge);
      }
      fragment.appendChild(li);
    });
    list.appendChild(fragment);
    var people = document.getElementById('people');
    PEOPLE.forEach(function (name) {
      var li = document.createElement('li');
      li.textContent = name;
      people.appendChild(li);
    });
  }

  function renderMessages(messages) {
    var container = document.getElementById('messages');
    var html = [], lastAuthor = null, lastDay = null;
    messages.forEach(function (message) {
      var date = new Date(message.time), day = date.toDateString();
      if (day !== lastDay) {
        html.push('<div class="day">' + escapeHtml(day) + '</div>');
        lastDay = day;
        lastAuthor = null;
      }
      var continued = message.author === lastAuthor;
      var color = COLORS[PEOPLE.indexOf(message.author) % COLORS.length];
      html.push('<article class="message' + (continued ? ' continued' : '') + '" id="' + message.id + '">'
        + '<span class="avatar" style="background:' + color + '">' + initials(message.author) + '</span>'
        + '<div class="meta"><span class="author">' + escapeHtml(message.author) + '</span>'
        + '<time datetime="' + date.toISOString() + '">' + clock(date) + '</time></div>'
        + '<div class="body">' + format(message.text) + '</div>'
        + (message.reactions.length ? '<div class="reactions">' + message.reactions.map(function (r) {
          return '<span>' + r.emoji + ' ' + r.count + '</span>';
        }).join('') + '</div>' : '')
        + '</article>');
      lastAuthor = message.author;
    });
    container.innerHTML = html.join('');
    container.scrollTop = container.scrollHeight;
  }

  function bindComposer() {
    var form = document.getElementById('composer'), draft = document.getElementById('draft');
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var text = draft.value.trim();
      if (!text) return;
      renderMessages(state.messages.concat([{id: 'm' + state.messages.length, author: 'me',
        time: Date.now(), text: text, reactions: []}]));
      draft.value = '';
    });
    draft.addEventListener('keydown', function (event) {
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        form.requestSubmit();
      }
    });
  }

  var state = {channel: 'general', messages: makeMessages(__MESSAGES__)};
  document.getElementById('channel-topic').textContent =
    'Everything about the next desktop release: builds, reviews and the update channel.';
  renderChannels(state.channel);
  renderMessages(state.messages);
  bindComposer();
})();
""".replace("__MESSAGES__", str(MESSAGES))


class StampedQueue(queue.Queue):
    """The web app's report queue, stamping each report with its arrival time."""

    def put(self, item, block=True, timeout=None):
        if isinstance(item, dict):
            item.setdefault("arrived", time.monotonic())
        super().put(item, block, timeout)


def become_subreaper():
    """Orphans of the programs (a daemon a library may spawn) become ours, so none outlives a run."""
    PR_SET_CHILD_SUBREAPER = 36
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def read_status(pid):
    """The fields of /proc/<pid>/status, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    fields = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def start_time(pid):
    """The process's start time in clock ticks: with the pid, it names one process for good."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses: the fields after it start at the last ')'.
    return int(stat[stat.rindex(b")") + 2:].split()[19])


def kib(fields, key):
    value = fields.get(key)
    return int(value.split()[0]) if value else 0


def process_tree(root):
    """The root process and all its descendants, found by their parent ids."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = read_status(entry)
        if fields and "PPid" in fields:
            children.setdefault(int(fields["PPid"]), []).append(int(entry))
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def process_name(pid, fields):
    """The executable's file name: the status Name is cut at 15 characters."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0")[0]
    except OSError:
        argv0 = b""
    return os.path.basename(argv0.decode("utf-8", "replace")) or fields.get("Name", "?")


def sample_memory(root):
    processes = []
    for pid in process_tree(root):
        fields = read_status(pid)
        if fields is None:
            continue
        processes.append({"pid": pid, "ppid": int(fields.get("PPid", "0")), "name": process_name(pid, fields),
                          "state": fields.get("State", "?"),
                          "vm_hwm_kib": kib(fields, "VmHWM"), "vm_rss_kib": kib(fields, "VmRSS")})
    return {"vm_hwm_kib": sum(p["vm_hwm_kib"] for p in processes),
            "vm_rss_kib": sum(p["vm_rss_kib"] for p in processes),
            "processes": processes}


def serve_home(web):
    web.page("/", PAGE_BODY, head=PAGE_HEAD)
    web.pages["/static/app.css"] = {"body": PAGE_CSS, "type": "text/css"}
    web.pages["/static/app.js"] = {"body": PAGE_JS, "type": "text/javascript"}


def page_sizes():
    web = harness.WebApp.__new__(harness.WebApp)  # only its page builder, no server
    web.pages = {}
    serve_home(web)
    return {path: len(page["body"].encode("utf-8")) for path, page in web.pages.items()}


def end_tree(session, known):
    """Ends the session, then any process of the run still there, each by its pid and start time."""
    session.close()
    deadline = time.monotonic() + 10
    while True:
        reap_orphans()
        alive = [(pid, started) for pid, started in known if start_time(pid) == started]
        if not alive:
            return []
        if time.monotonic() > deadline:
            for pid, _ in alive:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.2)
            reap_orphans()
            return [pid for pid, _ in alive]
        time.sleep(0.05)


class RunFailed(Exception):
    pass


def run_once(executable, args, settle, timeout):
    session = harness.Session()
    session.web.reports = StampedQueue()
    serve_home(session.web)
    process = None
    known = {}
    try:
        stderr_path = os.path.join(session.root, "stderr.txt")
        with open(stderr_path, "wb") as stderr:
            started = time.monotonic()
            process = subprocess.Popen([executable, *args], env=session.env, stdout=stderr, stderr=stderr,
                                       cwd=session.home)
        session.processes.append(process)
        try:
            report = session.web.next_report("loaded", timeout=timeout)
        except AssertionError as error:
            with open(stderr_path, encoding="utf-8", errors="replace") as f:
                raise RunFailed(f"{error}; exit status {process.poll()}; stderr:\n{f.read()}") from None
        elapsed = report["arrived"] - started
        data = report.get("data") or {}
        if data.get("messages") != MESSAGES:
            raise RunFailed(f"the page did not render its conversation: {data!r}")
        time.sleep(max(0.0, report["arrived"] + settle - time.monotonic()))
        if process.poll() is not None:
            raise RunFailed(f"{os.path.basename(executable)} ended with status {process.returncode}")
        memory = sample_memory(process.pid)
        known.update((p["pid"], start_time(p["pid"])) for p in memory["processes"])
        return {"time_ms": elapsed * 1000.0, "page": data, **memory}
    finally:
        # Whatever the tree holds now must end with the run too, sampled or not.
        if process is not None:
            known.update((pid, start_time(pid)) for pid in process_tree(process.pid) if pid not in known)
        leftovers = end_tree(session, [(pid, st) for pid, st in known.items() if st is not None])
        if leftovers:
            print(f"  warning: killed processes that outlived the run: {leftovers}", file=sys.stderr)


def summarise(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def by_process_name(runs):
    """The median VmHWM (KiB) of each process name, summed over same-named processes in a run."""
    names = {}
    for run in runs:
        totals = {}
        for process in run["processes"]:
            totals[process["name"]] = totals.get(process["name"], 0) + process["vm_hwm_kib"]
        for name, total in totals.items():
            names.setdefault(name, []).append(total)
    return {name: statistics.median(values) for name, values in sorted(names.items())}


def load_average():
    with open("/proc/loadavg", encoding="ascii") as f:
        return float(f.read().split()[0])


def open_json_output(path):
    """The output file, opened before the benchmark enters namespaces of its own.

    The file is opened before the re-run and its descriptor handed across it, so the path is
    resolved in the caller's own mount namespace.
    """
    inherited = os.environ.pop(JSON_FD_VARIABLE, None)
    if inherited is not None:
        return os.fdopen(int(inherited), "w", encoding="utf-8")
    try:
        output = open(path, "w", encoding="utf-8")
    except OSError as error:
        sys.exit(f"startup_bench: cannot write {path}: {error.strerror}")
    os.set_inheritable(output.fileno(), True)
    os.environ[JSON_FD_VARIABLE] = str(output.fileno())
    return output


def find_executable(bin_dir, name):
    for folder in (os.path.join(bin_dir, "tests"), os.path.join(bin_dir, "bench"), bin_dir):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def find_subjects(parser, bin_dir, names):
    """(name, path) of each executable, or the parser's error for the first one missing."""
    subjects = []
    for name in names:
        path = find_executable(os.path.abspath(bin_dir), name)
        if path is None:
            parser.error(f"no executable {name} under {bin_dir} (build it first)")
        subjects.append((name, path))
    return subjects


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", required=True,
                        help="build folder holding tests/%s and bench/%s" % (PROGRAM, BARE))
    parser.add_argument("--runs", type=int, default=10, help="measured runs of each executable")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each executable first")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds after the load at which memory is sampled")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for the page's load")
    parser.add_argument("--json", help="write the raw numbers here")
    args = parser.parse_args()
    if args.runs < 1 or args.warmup < 0 or args.settle < 0 or args.timeout <= 0:
        parser.error("--runs must be at least 1, --warmup and --settle not negative, --timeout positive")
    subjects = find_subjects(parser, args.bin_dir, (PROGRAM, BARE))
    json_path = os.path.abspath(args.json) if args.json else None
    json_file = open_json_output(json_path) if json_path else None

    harness.enter_private_loopback()
    become_subreaper()
    home_args = {PROGRAM: [], BARE: [harness.HOME + "/"]}
    runs = {name: [] for name, _ in subjects}
    sizes = page_sizes()
    # Other work on the machine slows both executables alike but widens the spread: say how much.
    load_before = load_average()
    print(f"startup_bench: {args.runs} runs each after {args.warmup} warm-up, alternating; "
          f"page {sum(sizes.values()) / 1024:.1f} KiB "
          f"(html {sizes['/'] / 1024:.1f}, css {sizes['/static/app.css'] / 1024:.1f}, "
          f"js {sizes['/static/app.js'] / 1024:.1f}); memory sampled {args.settle:g} s after the load",
          flush=True)
    try:
        for index in range(args.warmup + args.runs):
            measured = index >= args.warmup
            for name, path in subjects:
                result = run_once(path, home_args[name], args.settle, args.timeout)
                label = f"run {index - args.warmup + 1}" if measured else "warm-up"
                print(f"  {label:8} {name:24} {result['time_ms']:8.1f} ms  "
                      f"VmHWM {result['vm_hwm_kib'] / 1024:7.1f} MiB  VmRSS {result['vm_rss_kib'] / 1024:7.1f} MiB  "
                      f"{len(result['processes'])} processes", flush=True)
                if measured:
                    runs[name].append(result)
    except RunFailed as error:
        print(f"startup_bench: a run failed: {error}", file=sys.stderr)
        return 1

    metrics = [("time to the loaded home page (ms)", "time_ms", 1.0),
               ("peak memory, sum of VmHWM (MiB)", "vm_hwm_kib", 1024.0),
               ("resident memory, sum of VmRSS (MiB)", "vm_rss_kib", 1024.0)]
    summary = {name: {key: summarise([run[key] for run in runs[name]]) for _, key, _ in metrics}
               for name, _ in subjects}
    print()
    print(f"{'':36}{'median':>10}{'min':>10}{'max':>10}")
    for title, key, scale in metrics:
        print(title)
        for name, _ in subjects:
            s = summary[name][key]
            print(f"  {name:34}{s['median'] / scale:10.1f}{s['min'] / scale:10.1f}{s['max'] / scale:10.1f}")
        difference = summary[PROGRAM][key]["median"] - summary[BARE][key]["median"]
        print(f"  {'difference of the medians':34}{difference / scale:+10.1f}")
    print("in-page load event, performance.now() (ms)")
    for name, _ in subjects:
        s = summarise([run["page"]["now"] for run in runs[name]])
        print(f"  {name:34}{s['median']:10.1f}{s['min']:10.1f}{s['max']:10.1f}")
    print("median VmHWM by process (MiB)")
    for name, _ in subjects:
        print(f"  {name}")
        for process, value in by_process_name(runs[name]).items():
            print(f"    {process:32}{value / 1024:10.1f}")

    load_after = load_average()
    print(f"machine load average (1 min): {load_before} before, {load_after} after, on {os.cpu_count()} cores")

    if json_path:
        document = {"runs_each": args.runs, "warmup": args.warmup, "settle_s": args.settle,
                    "load_average_1min": {"before": load_before, "after": load_after}, "cores": os.cpu_count(),
                    "page_bytes": sizes, "executables": dict(subjects), "summary": summary,
                    "runs": runs}
        with json_file:
            json.dump(document, json_file, indent=2)
        print(f"\nraw numbers: {json_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
