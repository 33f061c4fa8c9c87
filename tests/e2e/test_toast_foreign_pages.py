"""Pages of other origins cannot use the notification commands; nothing they send is shown or
recorded.

In the program, such a page never stands in the main window with the command bridge: routing sends
the main window's navigations to other http(s) origins to the default program, the engine refuses
a page's top-level navigation to a data: address, only the home origin can make the blob:
documents that routing keeps, and frames get no bridge. So the refusals are seen in
`bridge_host`: the program's grants, dispatcher, origin guard and notification commands, with
the toast activation registered, in a real main window without the routing, in which one page
walks from the development origin (admitted by the grants, refused by
the guard) to an origin the grants do not admit, then to the home origin, which is served."""

import json

import harness
from harness import HOME, REPORT_SCRIPT, E2ETestCase, Session, WebApp, wait_for
from notification_support import Dunst, Tools

DEV = "http://localhost:3000"      # the development address of the test configuration
OTHER = "http://127.0.0.1:47999"   # an origin the grants do not name

# Calls each step, reports the answers, then goes to `next`.
STEPS = REPORT_SCRIPT % HOME + """
<script>
(async function () {
  var steps = %s, results = [];
  for (var i = 0; i < steps.length; i++) {
    results.push(await __QUORVELANE_INVOKE__(steps[i][0], steps[i][1]).then(
      function (value) { return {ok: true, value: value}; },
      function (error) { return {ok: false, error: error}; }));
  }
  await report('answers', results);
  if (%s) location.href = %s;
})();
</script>
"""


def notice(conversation, title="Foreign", **extra):
    return ["desktop_notify", {"notice": {"conversationId": conversation, "title": title, "body": "b", **extra}}]


FOREIGN_STEPS = [
    notice("f1"),
    notice("no.dots"),                 # an identifier the body would refuse: the guard answers first
    notice("f2", extra="x"),           # a fourth key: the argument is read before the guard
    ["desktop_notification_permission", {}],
    ["desktop_request_notification_permission", {}],
]


def page(steps, next_address=None):
    return STEPS % (json.dumps(steps), json.dumps(next_address is not None), json.dumps(next_address))


class ForeignPageTest(E2ETestCase):
    def test_other_origins_are_refused_and_leave_nothing_while_the_home_page_is_served(self):
        dunst = Dunst(self.session)
        tools = Tools(self.session)
        dev = WebApp(port=3000).start()
        other = WebApp(port=47999).start()
        self.addCleanup(dev.stop)
        self.addCleanup(other.stop)
        dev.pages["/page"] = page(FOREIGN_STEPS, OTHER + "/page")
        other.pages["/page"] = page(FOREIGN_STEPS, HOME + "/page")
        self.web.pages["/page"] = page([notice("h1", "Home"), ["desktop_notification_permission", {}]])
        host = self.session.start(DEV + "/page", flavour="bridge_host")

        guard = "앱 웹에서만 부를 수 있습니다."
        argument = ("invalid args `notice` for command `desktop_notify`: "
                    "unknown field `extra`, expected one of `conversationId`, `title`, `body`")
        on_dev = self.web.next_report("answers")
        self.assertEqual(on_dev["page"], DEV + "/page")
        self.assertEqual(on_dev["data"], [{"ok": False, "error": text} for text in (guard, guard, argument, guard, guard)])

        on_other = self.web.next_report("answers")
        self.assertEqual(on_other["page"], OTHER + "/page")
        self.assertEqual(on_other["data"], [{"ok": False, "error": f"Command {name} not allowed by ACL"}
                                            for name, _ in FOREIGN_STEPS])

        # The same window on the home origin is served, so the refusals came from the origin alone.
        at_home = self.web.next_report("answers")
        self.assertEqual(at_home["page"], HOME + "/page")
        self.assertEqual(at_home["data"], [{"ok": True, "value": None}, {"ok": True, "value": "granted"}])
        shown = wait_for(lambda: dunst.shown(), what="the home page's notification")
        self.assertEqual([n["DUNST_SUMMARY"] for n in shown], ["Home"])
        self.assertEqual([t["tag"] for t in tools.toasts()], ["h1"])
        self.assertEqual(Session.stderr_of(host), "")


if __name__ == "__main__":
    harness.main()
