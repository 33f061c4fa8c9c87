"""Toasts against notification services that behave as real ones may: one that answers only late,
a bus that stalls, a service that restarts and numbers from 1 again while another program has a
notification up, a toast brought back from the service's history, a service replaced by one that
reads body markup, and the activation token a service sends with a click."""

import os
import signal

import harness
from harness import CALL, E2ETestCase, wait_for
from notification_support import (DRIVER, OPEN_CHAT_PAGE, Driver, Dunst, ScriptedNotifier, Tools, bus_daemon_pid,
                                  notice, notify_as_another_client)

# 64 toasts at once, then the other task commands while the service still holds every answer.
SLOW_BURST = """
<script>
(async function () {
  var toasts = [];
  for (var i = 0; i < 64; i++)
    toasts.push(call('desktop_notify', {notice: {conversationId: 'slow-' + i, title: 'T' + i, body: 'B' + i}}));
  var others = await Promise.all([call('desktop_notification_permission'), call('desktop_update_check')]);
  report('others', others);
  report('toasts', await Promise.all(toasts));
})();
</script>
"""

MARKUP_BODY = "Tom & Jerry <3 <b>bold</b>"


class NotificationServiceTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.tools = Tools(self.session)

    def start(self, body):
        self.web.page("/", body, head=CALL)
        process = self.start_app()
        return process, Driver(self.web)

    def test_a_service_that_answers_late_holds_no_command_and_its_late_ids_still_count(self):
        service = ScriptedNotifier(self.session)
        service.hold()
        process, driver = self.start(OPEN_CHAT_PAGE + SLOW_BURST + DRIVER)
        others = self.web.next_report("others", timeout=60)["data"]
        self.assertEqual(others[0], {"ok": True, "value": "granted"})
        self.assertEqual(others[1]["value"]["state"], "up-to-date")
        self.assertEqual(self.web.next_report("toasts", timeout=60)["data"], [{"ok": True, "value": None}] * 64)
        # Every command has answered while the service still holds the answer of every toast.
        wait_for(lambda: service.held() == 64, what="the service to hold 64 answers")
        self.assertEqual(service.release(), 64)

        # The ids that came late are the toasts' ids: recorded, clickable, replaceable.
        ids = {call["summary"]: call["id"] for call in service.calls()}
        wait_for(lambda: all(t["desktopId"] == ids[t["texts"][0]] for t in self.tools.toasts()),
                 what="the late ids in the notification centre")
        window = self.x.top_levels()[0]
        service.click(ids["T5"], "'token-for-the-click'")
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "slow-5")
        self.wait_viewable()
        # The token the service sent with the click went to the window brought forward.
        startup_id = window.get_full_property(self.x.display.intern_atom("_NET_STARTUP_ID"), 0)
        self.assertIsNotNone(startup_id)
        self.assertEqual(startup_id.value.decode(), "token-for-the-click")

        service.hold(False)
        self.assertEqual(driver.run([notice("slow-5", "T5 again", "B")]), [{"ok": True, "value": None}])
        again = wait_for(lambda: [c for c in service.calls() if c["summary"] == "T5 again"], what="the replacement")
        self.assertEqual(again[0]["replaces_id"], ids["T5"])
        self.assert_running(process)
        self.assertEqual(harness.Session.stderr_of(process), "")

    def test_a_stalled_bus_holds_no_command(self):
        dunst = Dunst(self.session)
        process, driver = self.start(DRIVER)
        driver.run([])
        daemon = bus_daemon_pid(self.session)
        os.kill(daemon, signal.SIGSTOP)
        try:
            # The first toast also opens the program's connection to the bus.
            results = driver.run([notice("c1", "Stalled", "bus"), ["desktop_notification_permission", {}],
                                  notice("c1", "Stalled", "again")])
        finally:
            os.kill(daemon, signal.SIGCONT)
        self.assertEqual(results, [{"ok": True, "value": None}, {"ok": True, "value": "granted"},
                                   {"ok": True, "value": None}])
        # Once the bus moves again the toast is shown: the later of the two, once.
        shown = wait_for(lambda: dunst.shown(), what="the toast after the stall")
        self.assertEqual(shown[-1]["DUNST_SUMMARY"], "Stalled")
        wait_for(lambda: dunst.displayed() == 1, what="one notification")
        self.assert_running(process)

    def test_after_the_service_restarted_no_other_programs_notification_is_replaced(self):
        dunst = Dunst(self.session)
        process, driver = self.start(DRIVER)
        self.assertEqual(driver.run([notice("c1", "Alice", "first")]), [{"ok": True, "value": None}])
        first = wait_for(lambda: dunst.shown(), what="the first toast")[0]

        dunst.process.terminate()
        dunst.process.wait(10)
        wait_for(lambda: dunst.owner_pid() is None, what="the service to leave the bus")
        restarted = Dunst(self.session)
        logged = len(restarted.shown())
        # The restarted service numbers from 1 again: the other program gets the id our toast had.
        theirs = notify_as_another_client(self.session, "Their notice")
        self.assertEqual(theirs, int(first["DUNST_ID"]))

        self.assertEqual(driver.run([notice("c1", "Alice", "second")]), [{"ok": True, "value": None}])
        shown = wait_for(lambda: len(restarted.shown()) >= logged + 2 and restarted.shown()[logged:],
                         what="both notifications")
        by_summary = {n["DUNST_SUMMARY"]: n for n in shown}
        self.assertEqual(sorted(by_summary), ["Alice", "Their notice"])
        self.assertNotEqual(by_summary["Alice"]["DUNST_ID"], str(theirs))
        self.assertEqual(restarted.displayed(), 2)
        self.assert_running(process)

    def test_a_toast_brought_back_from_the_history_still_opens_its_conversation(self):
        # A service that restores a closed notification from its history sends its click with the
        # old id. (dunst 1.9 sends no click for a notification it brought back, so a scripted
        # service plays this one.)
        service = ScriptedNotifier(self.session)
        process, driver = self.start(OPEN_CHAT_PAGE + DRIVER)
        self.web.next_report("loaded")
        self.assertEqual(driver.run([notice("h1", "Kept", "in the history"), notice("h2", "Other", "one")]),
                         [{"ok": True, "value": None}] * 2)
        ids = {c["summary"]: c["id"] for c in wait_for(lambda: len(service.calls()) == 2 and service.calls(),
                                                          what="both toasts")}
        service.expire(ids["Kept"])
        service.expire(ids["Other"])
        service.click(ids["Kept"])
        self.assertEqual(self.web.next_report("open-chat")["data"]["id"], "h1")
        self.assert_running(process)

    def test_a_service_replaced_by_one_that_reads_markup_gets_escaped_bodies(self):
        plain = ScriptedNotifier(self.session, plain=True)
        process, driver = self.start(DRIVER)
        self.assertEqual(driver.run([notice("m1", "Plain", MARKUP_BODY)]), [{"ok": True, "value": None}])
        # A service that reads no markup shows the text as it is.
        self.assertEqual(wait_for(lambda: plain.calls(), what="the plain toast")[0]["body"], MARKUP_BODY)

        plain.stop()
        dunst = Dunst(self.session)
        self.assertEqual(driver.run([notice("m2", "Markup", MARKUP_BODY)]), [{"ok": True, "value": None}])
        shown = wait_for(lambda: dunst.shown(), what="the toast on the service that reads markup")
        self.assertEqual(shown[0]["DUNST_BODY"], "Tom &amp; Jerry &lt;3 &lt;b&gt;bold&lt;/b&gt;")
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
