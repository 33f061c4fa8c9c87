"""The command bridge in the real engine: answers, refusals, forged requests and load."""

import json

import harness
from harness import CALL, E2ETestCase


# The start-up check runs against the session's update server meanwhile, which has nothing newer.
STATES = ("idle", "checking", "up-to-date")


class BridgeTest(E2ETestCase):
    def assert_status(self, seen):
        """An answered desktop_update_status call: the record of one of STATES."""
        self.assertEqual(seen, {"ok": True, "value": {"currentVersion": "0.1.4", "state": seen["value"]["state"]}})
        self.assertIn(seen["value"]["state"], STATES)

    def run_page(self, script, kind="result", timeout=None):
        self.web.page("/", "<script>" + script + "</script>", head=CALL)
        process = self.start_app()
        report = self.web.next_report(kind) if timeout is None else self.web.next_report(kind, timeout=timeout)
        return process, report["data"]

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

    def test_forged_requests_are_dropped_with_a_line_and_change_nothing(self):
        # Each forged request asks to switch start at sign-in on. The real key is 64 hexadecimal
        # digits that only the shell's script holds; these stand for what a page can make up.
        script = """
          var post = window.webkit.messageHandlers.quorvelaneIpc.postMessage.bind(window.webkit.messageHandlers.quorvelaneIpc);
          var hex64 = new Array(65).join('a');
          // A request as the page function writes it, after its key.
          var rest = '0' + location.href + '\\n"desktop_set_autostart"\\n{"enabled":true}';
          var forged = [
            '', hex64, hex64 + rest, hex64.slice(1) + rest, hex64 + 'a' + rest, rest, '\\u0000' + hex64 + rest,
            [hex64 + rest], {key: hex64, request: hex64 + rest}, 42, null, true
          ];
          // Off first (the first start on the production origin switches it on), then the forgeries.
          call('desktop_set_autostart', {enabled: false}).then(function (before) {
            return Promise.all(forged.map(function (message) {
              return post(message).then(function (value) { return {settled: 'resolved', value: String(value)}; },
                                        function (error) { return {settled: 'rejected', value: String(error)}; });
            })).then(function (answers) {
              return call('desktop_autostart').then(function (r) { report('result', {before: before, forged: answers, after: r}); });
            });
          });
        """
        process, seen = self.run_page(script)
        # The engine settles a message nobody replied to with undefined; no answer of the shell's.
        self.assertEqual(seen["forged"], [{"settled": "resolved", "value": "undefined"}] * 12)
        self.assertEqual(seen["before"], {"ok": True, "value": False})
        self.assertEqual(seen["after"], {"ok": True, "value": False})
        stderr = harness.Session.stderr_of(process)
        self.assertEqual(stderr, "명령 요청을 버렸다: the invoke key does not match\n" * 7 +
                         "명령 요청을 버렸다: not a request\n" * 5)
        self.assert_running(process)

    def test_lone_surrogates_are_read_as_the_page_reads_them(self):
        script = r"""
          Promise.all([
            call('desktop_auto\uD800start'),
            call('desktop_set_autostart', {enabled: '\uDC00'}),
            call('desktop_update_status', {unread: 'a\uD800b', '\uDFFF': 1}),
            call('desktop_set_autostart', {enabled: false, note: '\uD800\uD800x\uDC00'}),
          ]).then(function (r) { report('result', r); });
        """
        _, seen = self.run_page(script)
        self.assertEqual(seen[:2], [
            {"ok": False, "error": "Command desktop_auto\ufffdstart not allowed by ACL"},
            {"ok": False, "error": "invalid args `enabled` for command `desktop_set_autostart`: "
                                   "invalid type: string \"\ufffd\", expected a boolean"},
        ])
        self.assert_status(seen[2])
        self.assertEqual(seen[3], {"ok": True, "value": False})

    def test_the_access_decision_comes_before_the_arguments_and_their_size_is_bounded(self):
        script = """
          var cyclic = {}; cyclic.self = cyclic;
          var huge = new Uint8Array((16 << 20) + 1);
          var hugeText = new Array((16 << 20) + 2).join('x');
          Promise.all([
            call('desktop_nope', huge), call('desktop_nope', cyclic), call('desktop_nope', {big: hugeText}),
            call('plugin:dialog|open', new Uint8Array([1, 2, 3])),
            call('desktop_update_status', huge), call('desktop_update_status', {big: hugeText}),
            call('desktop_update_status', cyclic),
            call('desktop_set_autostart', new Uint8Array([1])),
          ]).then(function (r) { report('result', r); });
        """
        process, seen = self.run_page(script)
        too_large = "invalid args: the arguments are larger than 16 MiB"
        self.assertEqual(seen[:4], [
            {"ok": False, "error": "Command desktop_nope not allowed by ACL"},
            {"ok": False, "error": "Command desktop_nope not allowed by ACL"},
            {"ok": False, "error": "Command desktop_nope not allowed by ACL"},
            {"ok": False, "error": "Command plugin:dialog|open not allowed by ACL"},
        ])
        self.assertEqual(seen[4:6], [{"ok": False, "error": too_large}] * 2)
        self.assertFalse(seen[6]["ok"])
        self.assertTrue(seen[6]["error"].startswith("invalid args: "), seen[6])
        self.assertEqual(seen[7], {"ok": False, "error": "invalid args `enabled` for command `desktop_set_autostart`: "
                                                         "command desktop_set_autostart expected a value for key "
                                                         "enabled but the IPC call used a bytes payload"})
        self.assertEqual(harness.Session.stderr_of(process), "")

    def test_a_call_from_a_document_with_a_very_long_address_is_answered(self):
        # The request's head holds the calling document's address; this one is longer than the
        # part of a request that the shell reads at its first look.
        script = """
          if (location.search.length < 100) {
            location.replace('/?' + new Array(40001).join('q'));
          } else {
            call('desktop_set_autostart', {enabled: false}).then(function (r) {
              report('result', {answer: r, length: location.href.length});
            });
          }
        """
        process, seen = self.run_page(script)
        self.assertEqual(seen["answer"], {"ok": True, "value": False})
        self.assertGreater(seen["length"], 40000)
        self.assertEqual(harness.Session.stderr_of(process), "")

    def test_a_large_message_without_the_key_is_dropped(self):
        script = """
          var big = new Array(64 << 20).join('x');
          window.webkit.messageHandlers.quorvelaneIpc.postMessage(big).then(function () {
            call('desktop_update_status').then(function (r) { report('result', r); });
          });
        """
        # Building and posting 64 MiB takes the page a while on a busy machine.
        process, seen = self.run_page(script, timeout=120)
        self.assert_status(seen)
        self.assertEqual(harness.Session.stderr_of(process), "명령 요청을 버렸다: the invoke key does not match\n")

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
        # After its answer, one more call: answers come in order, so a stray one would have reached
        # this document before the last answer did.
        self.web.page("/next", "<script>"
                               "setTimeout(function () { call('desktop_update_status').then(function (r) {"
                               " report('result', r); return call('desktop_update_status'); })"
                               ".then(function (r) { report('last', r); }); }, 500);</script>", head=CALL)
        process = self.start_app()
        self.assert_status(self.web.next_report("result")["data"])
        self.assert_status(self.web.next_report("last")["data"])
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
