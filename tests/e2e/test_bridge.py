"""The command bridge in the real engine: answers, refusals, forged requests and load."""

import json
import time

import harness
from harness import CALL, E2ETestCase


# The start-up check runs against the session's update server meanwhile, which has nothing newer.
STATES = ("idle", "checking", "up-to-date")


class BridgeTest(E2ETestCase):
    def assert_status(self, seen):
        """An answered desktop_update_status call: the record of one of STATES."""
        self.assertEqual(seen, {"ok": True, "value": {"currentVersion": "0.1.4", "state": seen["value"]["state"]}})
        self.assertIn(seen["value"]["state"], STATES)

    def run_page(self, script, kind="result"):
        self.web.page("/", "<script>" + script + "</script>", head=CALL)
        process = self.start_app()
        return process, self.web.next_report(kind)["data"]

    def test_home_page_reads_the_update_status(self):
        _, seen = self.run_page("call('desktop_update_status').then(function (r) { report('result', r); });")
        self.assert_status(seen)

    def test_refusals_name_the_command_as_sent(self):
        names = ["desktop_update_Status", "desktop-update-status", "desktop_update_status ", "update_status",
                 "plugin:dialog", "plugin:dialog|open", "plugin:updater|check", "", "\u00e9\u0000x"]
        script = ("Promise.all(%s.map(function (n) { return call(n); }))"
                  ".then(function (r) { report('result', r); });") % json.dumps(names)
        _, seen = self.run_page(script)
        self.assertEqual(seen, [{"ok": False, "error": "Command %s not allowed by ACL" % n} for n in names])

    def test_every_granted_command_reaches_its_body(self):
        # Without arguments: the commands that take one answer their argument error, which only
        # their bodies give; none is refused or unknown.
        names = ["desktop_notify", "desktop_notification_permission", "desktop_request_notification_permission",
                 "desktop_autostart", "desktop_set_autostart", "desktop_update_check", "desktop_update_install",
                 "desktop_update_status"]
        script = ("Promise.all(%s.map(function (n) { return call(n); }))"
                  ".then(function (r) { report('result', r); });") % json.dumps(names)
        _, seen = self.run_page(script)
        for name, answer in zip(names, seen):
            error = answer.get("error", "")
            self.assertNotIn("not found", error, name)
            self.assertNotIn("not allowed by ACL", error, name)
        self.assertEqual(seen[0]["error"], "invalid args `notice` for command `desktop_notify`: "
                                           "command desktop_notify missing required key notice")
        self.assertEqual(seen[4]["error"], "invalid args `enabled` for command `desktop_set_autostart`: "
                                           "command desktop_set_autostart missing required key enabled")

    def test_forged_key_is_never_answered_and_writes_a_line(self):
        script = """
          var handler = window.webkit.messageHandlers.quorvelaneIpc;
          var answered = false;
          var forged = JSON.stringify({key: 'forged', id: 'x:1', cmd: 'desktop_update_status', href: location.href, args: {}});
          handler.postMessage(forged);
          handler.postMessage('not json at all');
          handler.postMessage(JSON.stringify({id: 'x:2', cmd: 'desktop_update_status'}));
          setTimeout(function () {
            call('desktop_update_status').then(function (r) { report('result', r); });
          }, 300);
        """
        process, seen = self.run_page(script)
        self.assert_status(seen)
        stderr = harness.Session.stderr_of(process)
        self.assertEqual(stderr.count("명령 요청을 버렸다: "), 3, stderr)
        self.assertIn("명령 요청을 버렸다: the invoke key does not match\n", stderr)
        self.assert_running(process)

    def test_key_is_out_of_the_page_reach(self):
        script = """
          var text = String(__QUORVELANE_INVOKE__) + Object.getOwnPropertyNames(window).join(',');
          report('result', {hasHex64: /[0-9a-f]{64}/.test(text)});
        """
        _, seen = self.run_page(script)
        self.assertEqual(seen, {"hasHex64": False})

    def test_odd_arguments_get_answers_and_many_calls_at_once_all_settle(self):
        script = """
          var big = new Array(1 << 20).join('x');
          var cyclic = {}; cyclic.self = cyclic;
          var calls = [call('desktop_update_status', 5), call('desktop_update_status', null),
                       call('desktop_update_status', {big: big}), call('desktop_update_status', new Uint8Array([0, 255, 1])),
                       call('desktop_update_status', new ArrayBuffer(0)), call('desktop_update_status', cyclic)];
          for (var i = 0; i < 500; i++) calls.push(call('desktop_update_status', {i: i}));
          Promise.all(calls).then(function (r) {
            report('result', {first: r.slice(0, 6), rest: r.slice(6).every(function (x) {
              return x.ok && %s.includes(x.value.state); }), count: r.length});
          });
        """ % json.dumps(STATES)
        process, seen = self.run_page(script)
        first = seen["first"]
        for answer in first[:5]:
            self.assert_status(answer)
        self.assertFalse(first[5]["ok"])
        self.assertTrue(first[5]["error"].startswith("invalid args: "), first[5])
        self.assertTrue(seen["rest"])
        self.assertEqual(seen["count"], 506)
        self.assert_running(process)

    def test_answer_for_a_document_that_is_gone_is_dropped(self):
        # Many calls, then the page navigates away at once; the next document gets no stray answer.
        self.web.page("/", "<script>for (var i = 0; i < 200; i++) call('desktop_update_status');"
                           "location.href = '/next';</script>", head=CALL)
        self.web.page("/next", "<script>"
                               "setTimeout(function () { call('desktop_update_status').then(function (r) {"
                               " report('result', r); }); }, 500);</script>", head=CALL)
        process = self.start_app()
        self.assert_status(self.web.next_report("result")["data"])
        time.sleep(0.3)
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
