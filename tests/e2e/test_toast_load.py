"""What a page can throw at desktop_notify: a thousand calls at once, huge and hostile notices, and
a document that is not the web app. Every call is answered, nothing is lost, nothing crashes."""

import json

import harness
from harness import CALL, E2ETestCase, Session, wait_for
from notification_support import DRIVER, Driver, Dunst, Tools, notice

BURST = """
<script>
(async function () {
  var all = [];
  for (var i = 0; i < 1000; i++)
    all.push(call('desktop_notify', {notice: {conversationId: 'burst-' + i, title: 'T' + i, body: 'B' + i}}));
  var results = await Promise.all(all);
  report('burst', results.filter(function (r) { return !(r.ok && r.value === null); }));
})();
</script>
"""


class ToastLoadTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.tools = Tools(self.session)

    def test_a_thousand_toasts_at_once_all_settle_and_none_is_lost(self):
        # A script for each of a thousand, or a stack of a thousand to draw, would hold the service up.
        Dunst(self.session, log=False, limit=5)
        self.web.page("/", BURST, head=CALL)
        process = self.start_app()
        self.assertEqual(self.web.next_report("burst", timeout=240)["data"], [])
        toasts = self.tools.toasts()
        self.assertEqual(sorted(t["tag"] for t in toasts), sorted(f"burst-{i}" for i in range(1000)))
        self.assertTrue(all(t["texts"] == [f"T{t['tag'][6:]}", f"B{t['tag'][6:]}"] for t in toasts))
        # The desktop service's ids come as it takes the toasts, after the commands have answered;
        # the centre keeps every toast whatever the desktop did.
        wait_for(lambda: len({t["desktopId"] for t in self.tools.toasts()} - {0}) > 0, what="desktop ids")
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")

    def test_hostile_notices_get_answers_and_leave_the_program_working(self):
        self.web.page("/", DRIVER, head=CALL)
        process = self.start_app()
        driver = Driver(self.web)
        huge = "가" * 2_000_000
        deep = "[" * 500 + "]" * 500
        steps = [
            notice("c1", huge, huge),                                    # shortened, shown
            notice("c2", "nul \u0000 inside", "x"),                      # XML forbids U+0000
            notice("c3", "bell \u0007", "x"),
            notice("c4", "fine", "escape \u001b[31m"),
            notice("c5", "\ufffe", "x"),                                 # a noncharacter XML forbids
            ["desktop_notify", {"notice": ["c6", json.loads(deep), "x"]}],
            ["desktop_notify", {"notice": {"conversationId": "c7", "title": "t", "body": "b", "more": 1}}],
            ["desktop_notify", {"notice": "c8"}],
            ["desktop_notify", {"notice": ["c9", "t"]}],
            ["desktop_notify", {}],
            notice("", "t", "b"),
            notice("a" * 65, "t", "b"),
            notice("c/1", "t", "b"),
            notice("c10", "<toast launch=\"x\">", "&amp; ]]> <!-- -->"),
            notice("c12", "lone \ud800 high", "lone \udc00 low"),            # read as U+FFFD, as the page reads it
        ]
        results = driver.run(steps, timeout=120)
        self.assertEqual(results[0], {"ok": True, "value": None})
        for index in (1, 2, 4):
            self.assertFalse(results[index]["ok"], index)
            self.assertTrue(results[index]["error"].endswith("(0xC00CE556)"), results[index])
            self.assertTrue(results[index]["error"].startswith("Line 1, column "), results[index])
        self.assertEqual(results[3], {"ok": False, "error": results[3].get("error")})
        self.assertTrue(results[3]["error"].endswith("(0xC00CE556)"))
        prefix = "invalid args `notice` for command `desktop_notify`: "
        self.assertEqual(results[5:10], [
            {"ok": False, "error": prefix + "invalid type: sequence, expected a string"},
            {"ok": False, "error": prefix + "unknown field `more`, expected one of `conversationId`, `title`, `body`"},
            {"ok": False, "error": prefix + "invalid type: string \"c8\", expected struct Notice"},
            {"ok": False, "error": prefix + "invalid length 2, expected struct Notice with 3 elements"},
            {"ok": False, "error": prefix + "command desktop_notify missing required key notice"},
        ])
        self.assertEqual(results[10:13], [{"ok": False, "error": "대화 ID가 올바르지 않습니다."}] * 3)
        self.assertEqual(results[13:15], [{"ok": True, "value": None}] * 2)

        toasts = {t["tag"]: t for t in self.tools.toasts()}
        self.assertEqual(sorted(toasts), ["c1", "c10", "c12"])
        self.assertEqual(toasts["c1"]["texts"], ["가" * 80, "가" * 180])
        self.assertEqual(toasts["c10"]["texts"], ["<toast launch=\"x\">", "&amp; ]]> <!-- -->"])
        self.assertEqual(toasts["c12"]["texts"], ["lone \ufffd high", "lone \ufffd low"])
        self.assertEqual(driver.run([notice("c11", "still", "here")]), [{"ok": True, "value": None}])
        self.assert_running(process)
        self.assertEqual(Session.stderr_of(process), "")


if __name__ == "__main__":
    harness.main()
