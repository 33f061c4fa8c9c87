"""An orderly exit takes the program's toasts off the desktop, since a click on a toast whose
program has gone reaches nobody: the tray's quit item, SIGTERM and SIGINT as a session's end sends
them, and the exit before an update installer. The toasts' records in the notification centre
stay."""

import signal

import harness
import tray_hosts
from harness import CALL, E2ETestCase, Session, wait_for
from notification_support import DRIVER, Driver, Dunst, Tools, notice
from update_support import ReleaseTestCase, Reply, manifest, sign


class ToastsOnExit:
    """Shows two toasts on dunst, then checks what an exit left."""

    def show_toasts(self):
        self.dunst = Dunst(self.session, sticky=True)
        self.tools = Tools(self.session)
        self.web.page("/", DRIVER, head=CALL)
        process = self.start_app()
        self.driver = Driver(self.web)
        self.assertEqual(self.driver.run([notice("c1", "Alice", "Hi"), notice("c2", "Bob", "Yo")]),
                         [{"ok": True, "value": None}] * 2)
        wait_for(lambda: self.dunst.displayed() == 2, what="both toasts on the desktop")
        return process

    def assert_toasts_closed_and_kept(self):
        wait_for(lambda: self.dunst.displayed() == 0, what="the toasts to leave the desktop")
        self.assertEqual(sorted(t["tag"] for t in self.tools.toasts()), ["c1", "c2"])


class ToastExitTest(ToastsOnExit, E2ETestCase):
    def test_termination_signals(self):
        process = self.show_toasts()
        process.send_signal(signal.SIGTERM)
        # The process still ends as the signal ends it.
        self.assertEqual(process.wait(30), -signal.SIGTERM)
        self.assert_toasts_closed_and_kept()
        self.assertEqual(Session.stderr_of(process), "")

    def test_interrupt(self):
        process = self.show_toasts()
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(30), -signal.SIGINT)
        self.assert_toasts_closed_and_kept()

    def test_the_tray_quit_item(self):
        watcher = tray_hosts.SniWatcher(self)
        bus = tray_hosts.SessionBus(self)
        process = self.show_toasts()
        service = watcher.next("registered")["service"]
        quit_item = [item_id for item_id, properties in bus.layout(service) if properties.get("label") == "종료"]
        bus.menu_event(service, quit_item[0])
        self.assertEqual(process.wait(30), 0)
        self.assert_toasts_closed_and_kept()
        self.assertEqual(Session.stderr_of(process), "")


class ToastInstallExitTest(ToastsOnExit, ReleaseTestCase):
    def test_the_exit_before_the_update_installer(self):
        signature = sign(self.payload_path, version="0.2.0")
        # The start-up check finds nothing; the page's check finds the release.
        self.serve_release(Reply(manifest("0.1.4")), Reply(manifest("0.2.0", signature=signature)))
        process = self.show_toasts()
        wait_for(lambda: self.driver.run([["desktop_update_status", {}]])[0]["value"]["state"] == "up-to-date",
                 what="the start-up check")
        # The install never answers: the program ends once the installer has started.
        self.web.pages[f"/round/{self.driver.next}"] = {
            "body": '[["desktop_update_check", {}], ["desktop_update_install", {}]]', "type": "application/json"}
        self.assertEqual(process.wait(60), 0, Session.stderr_of(process))
        self.installer.record()
        self.assert_toasts_closed_and_kept()


if __name__ == "__main__":
    harness.main()
