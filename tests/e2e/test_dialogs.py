"""Message dialogs in the real engine: alert, confirm and the dialog command, answered by pressing
the dialog's buttons with the keyboard as a user would."""

import json
import subprocess

import harness
from harness import CALL, E2ETestCase, wait_for


# How a user answers: Return takes the default button (OK, Yes), Shift+Tab then space takes the
# button left of it (Cancel, No), Escape closes the dialog, and so does the window's close request.
RETURN = ("Return",)
OTHER_BUTTON = ("shift+Tab", "space")
ESCAPE = ("Escape",)
CLOSE = "close"


class DialogTest(E2ETestCase):
    def dialogs(self):
        """The shown top-level windows that are dialogs, as (window, title)."""
        d = self.x.display
        net_wm_name = d.intern_atom("_NET_WM_NAME")
        utf8 = d.intern_atom("UTF8_STRING")
        found = []
        for window in self.x.shown_of_type("_NET_WM_WINDOW_TYPE_DIALOG"):
            try:
                name = window.get_full_property(net_wm_name, utf8)
                found.append((window, name.value.decode("utf-8") if name else window.get_wm_name()))
            except Exception:
                pass  # a window that went meanwhile
        return found

    def wait_dialog(self, title):
        """The one shown dialog, once it is there; it must carry `title`."""
        shown = wait_for(self.dialogs, timeout=30, what="a dialog")
        self.assertEqual(len(shown), 1, "more than one dialog: %r" % [t for _, t in shown])
        window, shown_title = shown[0]
        self.assertEqual(shown_title, title)
        return window

    def answer(self, window, how):
        """Answers the dialog and waits until it has gone."""
        if how == CLOSE:
            self.x.request_close(window)
        else:
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "--delay", "100", *how],
                           env=self.session.env, check=True, timeout=30)
        wait_for(lambda: all(w.id != window.id for w, _ in self.dialogs()), what="the dialog to go")

    def test_alert_shows_a_dialog_and_returns_before_it_is_answered(self):
        self.web.page("/", "<script>report('before', {}); var r = alert('hello');"
                           " report('after', {undefined: r === undefined});</script>")
        process = self.start_app()
        self.web.next_report("before")
        # The page goes on while the dialog waits: the report comes before anyone answers.
        self.assertEqual(self.web.next_report("after")["data"], {"undefined": True})
        window = self.wait_dialog(harness.TITLE)
        self.answer(window, RETURN)
        self.assertEqual(self.dialogs(), [])
        self.assert_running(process)

    def test_confirm_is_true_only_for_ok(self):
        self.web.page("/", """<script>
          (async function () {
            for (var round = 0; round < 4; round++) {
              var answer = confirm('sure?');
              report('asked', {round: round, promise: answer instanceof Promise});
              report('confirm', {round: round, result: await answer});
            }
          })();</script>""")
        self.start_app()
        rounds = [(RETURN, True), (OTHER_BUTTON, False), (ESCAPE, False), (CLOSE, False)]
        for round, (how, expected) in enumerate(rounds):
            with self.subTest(how=how):
                self.assertEqual(self.web.next_report("asked")["data"], {"round": round, "promise": True})
                window = self.wait_dialog(harness.TITLE)
                self.answer(window, how)
                self.assertEqual(self.web.next_report("confirm")["data"], {"round": round, "result": expected})

    def test_message_command_answers_with_the_chosen_button(self):
        yes_no = {"message": "hi", "buttons": "YesNo"}
        update = {"message": "Install the update?", "title": "Update", "kind": "warning",
                  "buttons": {"OkCancelCustom": ["Install", "Later"]}}
        cases = [
            (yes_no, RETURN, harness.TITLE, "Yes"),
            (yes_no, OTHER_BUTTON, harness.TITLE, "No"),
            (yes_no, ESCAPE, harness.TITLE, "No"),
            (update, RETURN, "Update", "Install"),
            (update, OTHER_BUTTON, "Update", "Later"),
            (update, CLOSE, "Update", "Later"),
            ({"message": "saved", "kind": "info", "buttons": {"OkCustom": "Got it"}}, ESCAPE, harness.TITLE, "Got it"),
            ({"message": "failed", "title": "Oops", "kind": "error", "buttons": "Ok"}, CLOSE, "Oops", "Ok"),
            ({"message": "really?", "buttons": "OkCancel", "title": None}, RETURN, harness.TITLE, "Ok"),
        ]
        calls = [args for args, _, _, _ in cases]
        self.web.page("/", """<script>
          (async function () {
            var calls = %s;
            for (var i = 0; i < calls.length; i++)
              report('answer', {i: i, settled: await call('plugin:dialog|message', calls[i])});
          })();</script>""" % json.dumps(calls), head=CALL)
        self.start_app()
        for i, (args, how, title, expected) in enumerate(cases):
            with self.subTest(args=args, how=how):
                window = self.wait_dialog(title)
                self.answer(window, how)
                self.assertEqual(self.web.next_report("answer")["data"],
                                 {"i": i, "settled": {"ok": True, "value": expected}})

    def test_refused_and_invalid_calls_show_no_dialog(self):
        command = "plugin:dialog|message"

        def invalid(key, reason):
            return "invalid args `%s` for command `%s`: %s" % (key, command, reason)

        expected_choices = ('expected one of "Ok", "OkCancel", "YesNo", {"OkCustom": label}, '
                            '{"OkCancelCustom": [ok label, cancel label]}')
        cases = [
            ("plugin:dialog|open", {"message": "x"}, "Command plugin:dialog|open not allowed by ACL"),
            ("plugin:dialog|Message", {"message": "x"}, "Command plugin:dialog|Message not allowed by ACL"),
            (command, {}, invalid("message", "command %s missing required key message" % command)),
            (command, [], invalid("message", "command %s missing required key message" % command)),
            (command, {"message": None}, invalid("message", "invalid type: null, expected a string")),
            (command, {"message": 1}, invalid("message", "invalid type: integer `1`, expected a string")),
            (command, {"message": "x", "title": 7}, invalid("title", "invalid type: integer `7`, expected a string")),
            (command, {"message": "x", "kind": "fatal"},
             invalid("kind", 'unknown kind "fatal", expected one of "info", "warning", "error"')),
            (command, {"message": "x", "kind": "Info"},
             invalid("kind", 'unknown kind "Info", expected one of "info", "warning", "error"')),
            (command, {"message": "x", "buttons": "Maybe"},
             invalid("buttons", 'unknown buttons "Maybe", ' + expected_choices)),
            (command, {"message": "x", "buttons": "OkCustom"},
             invalid("buttons", 'the buttons "OkCustom" need their labels, ' + expected_choices)),
            (command, {"message": "x", "buttons": True},
             invalid("buttons", "invalid type: boolean `true`, expected a string or a map")),
            (command, {"message": "x", "buttons": {"OkCustom": 5}},
             invalid("buttons", "invalid type: integer `5`, expected a string (the OK label)")),
            (command, {"message": "x", "buttons": {"OkCustom": ""}}, invalid("buttons", "the OK label is empty")),
            (command, {"message": "x", "buttons": {"OkCancelCustom": ["a"]}},
             invalid("buttons", "invalid length 1, expected a sequence of two strings (the OK and Cancel labels)")),
            (command, {"message": "x", "buttons": {"OkCancelCustom": "a"}},
             invalid("buttons", 'invalid type: string "a", expected a sequence of two strings (the OK and Cancel labels)')),
            (command, {"message": "x", "buttons": {"OkCancelCustom": ["a", 2]}},
             invalid("buttons", "invalid type: integer `2`, expected a string (the Cancel label)")),
            (command, {"message": "x", "buttons": {"OkCustom": "a", "YesNo": "b"}},
             invalid("buttons", "buttons given as a map need exactly one key, " + expected_choices)),
            (command, {"message": "x", "buttons": {"Sure": "a"}},
             invalid("buttons", 'unknown buttons "Sure", ' + expected_choices)),
        ]
        calls = [[name, args] for name, args, _ in cases]
        # After the refusals, one valid call: calls are handled in order, so a refused call that had
        # shown a dialog would show it before this one.
        self.web.page("/", """<script>
          (async function () {
            var calls = %s, results = [];
            for (var i = 0; i < calls.length; i++) results.push(await call(calls[i][0], calls[i][1]));
            report('refused', results);
            report('last', await call('plugin:dialog|message', {message: 'last', title: 'Last one'}));
          })();</script>""" % json.dumps(calls), head=CALL)
        process = self.start_app()
        results = self.web.next_report("refused")["data"]
        for (name, args, error), result in zip(cases, results, strict=True):
            with self.subTest(name=name, args=args):
                self.assertEqual(result, {"ok": False, "error": error})
        window = self.wait_dialog("Last one")
        self.answer(window, RETURN)
        self.assertEqual(self.web.next_report("last")["data"], {"ok": True, "value": "Ok"})
        self.assertEqual(self.dialogs(), [])
        self.assertEqual(harness.Session.stderr_of(process), "")


if __name__ == "__main__":
    harness.main()
