"""Start-up, the main window, its page global and its close rule, in the real engine."""

import os

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

import harness
import tray_hosts
from harness import HOME, E2ETestCase, wait_for

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "icons")

# What a page can find out about the page global.
PROBE = """
<script>
(function () {
  var d = Object.getOwnPropertyDescriptor(window, '__QUORVELANE_DESKTOP__');
  var g = window.__QUORVELANE_DESKTOP__;
  var result = {present: d !== undefined, origin: location.origin};
  if (d) {
    result.writable = d.writable; result.enumerable = d.enumerable; result.configurable = d.configurable;
    result.frozen = Object.isFrozen(g); result.version = g.version; result.keys = Object.keys(g);
    result.listed = Object.keys(window).indexOf('__QUORVELANE_DESKTOP__') >= 0;
    try { window.__QUORVELANE_DESKTOP__ = 5; } catch (e) {}
    try { delete window.__QUORVELANE_DESKTOP__; } catch (e) {}
    try { Object.defineProperty(window, '__QUORVELANE_DESKTOP__', {value: 7}); result.redefined = true; }
    catch (e) { result.redefined = false; }
    try { g.version = 2; } catch (e) {}
    result.afterTampering = window.__QUORVELANE_DESKTOP__ === g && g.version === 1;
  }
  report('global', result);
})();
</script>
"""


def artwork_cardinals(side):
    """The committed icon artwork of this side as a window manager reads a window's icon: one
    ARGB number a pixel, rows from the top."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(os.path.join(ASSETS, f"icon-{side}.png"))
    assert pixbuf.get_has_alpha() and pixbuf.get_n_channels() == 4
    pixels = pixbuf.get_pixels()
    stride = pixbuf.get_rowstride()
    cardinals = []
    for y in range(pixbuf.get_height()):
        for x in range(pixbuf.get_width()):
            r, g, b, a = pixels[y * stride + x * 4:y * stride + x * 4 + 4]
            cardinals.append(a << 24 | r << 16 | g << 8 | b)
    return cardinals


class StartupTest(E2ETestCase):
    def test_normal_start_shows_window_on_home_with_frozen_global(self):
        self.web.page("/", "home" + PROBE)
        process = self.start_app()
        seen = self.web.next_report("global")
        self.assertEqual(seen["page"], HOME + "/")
        self.assertEqual(seen["data"], {
            "present": True, "origin": HOME, "writable": False, "enumerable": False,
            "configurable": False, "frozen": True, "version": 1, "keys": ["version"], "listed": False,
            "redefined": False, "afterTampering": True})
        windows = self.wait_viewable()
        self.assertEqual(len(windows), 1)
        # The program's own icon, at the system icon size, is the window's icon.
        icon = windows[0].get_full_property(self.x.display.intern_atom("_NET_WM_ICON"), 0)
        self.assertIsNotNone(icon)
        self.assertEqual(list(icon.value[:2]), [32, 32])
        self.assertEqual(len(icon.value), 2 + 32 * 32)
        self.assert_running(process)

    def test_a_scaled_display_gets_the_icon_drawn_at_its_size(self):
        # Twice the device pixels: the 64-pixel artwork itself, not the 32-pixel one enlarged.
        self.session.env["GDK_SCALE"] = "2"
        self.web.page("/", "home")
        process = self.start_app()
        window = self.wait_viewable()[0]
        icon = window.get_full_property(self.x.display.intern_atom("_NET_WM_ICON"), 0)
        self.assertIsNotNone(icon)
        self.assertEqual(list(icon.value[:2]), [64, 64])
        self.assertEqual(len(icon.value), 2 + 64 * 64)
        self.assertEqual(list(icon.value[2:]), artwork_cardinals(64))
        self.assert_running(process)

    def test_each_new_home_document_gets_the_global(self):
        self.web.page("/", "<script>report('global', {present: '__QUORVELANE_DESKTOP__' in window})"
                           ".then(function () { location.href = '/again'; });</script>")
        self.web.page("/again", PROBE)
        self.start_app()
        self.assertEqual(self.web.next_report("global")["data"], {"present": True})
        again = self.web.next_report("global")
        self.assertEqual(again["page"], HOME + "/again")
        self.assertTrue(again["data"]["present"])
        self.assertTrue(again["data"]["frozen"])

    def test_other_origin_document_gets_no_global_and_back_home_gets_it_again(self):
        # The program's routing keeps the main frame off other http origins, so the script itself
        # is run in a bare web view (the probe) whose home is a second local server: a document on
        # the first server gets nothing, and the next document, on the home origin, gets it.
        other_home = harness.WebApp(port=47615).start()
        self.addCleanup(other_home.stop)
        home2 = "http://127.0.0.1:47615"
        self.web.page("/", "<script>report('global', {present: '__QUORVELANE_DESKTOP__' in window,"
                           " origin: location.origin}).then(function () { location.href = '%s/back'; });"
                           "</script>" % home2)
        other_home.page("/back", PROBE)
        probe = self.session.start(home2 + "/", HOME + "/", flavour="page_global_probe")
        self.assertEqual(self.web.next_report("global")["data"], {"present": False, "origin": HOME})
        back = self.web.next_report("global")
        self.assertEqual(back["page"], home2 + "/back")
        self.assertEqual(back["data"]["origin"], home2)
        self.assertTrue(back["data"]["present"])
        self.assertTrue(back["data"]["frozen"])
        probe.terminate()

    def test_hidden_and_shown_starts_by_their_arguments(self):
        cases = [
            (["--autostart"], False),
            (["-Embedding"], False),
            (["--autostart", "-Embedding"], False),
            (["-Embedding", "--autostart"], False),
            (["--autostart", "--autostart", "extra"], False),
            (["--Autostart"], True),
            (["--autostart=1"], True),
            (["/Embedding"], True),
            (["-embedding"], True),
            ([b"--autostart\xff"], True),
            ([b"\xff\xfe", b"\xc3("], True),
        ]
        self.web.page("/", "<script>report('loaded', {})</script>")
        for args, shown in cases:
            with self.subTest(args=args):
                recorder = self.record_windows()
                process = self.start_app(*args)
                try:
                    self.web.next_report("loaded")
                    if shown:
                        self.wait_viewable()
                    else:
                        self.assert_hidden_until_a_plain_start(recorder)
                    self.assert_running(process)
                finally:
                    # A case that failed still ends its program: the next case's start must
                    # not be handed over to it.
                    process.terminate()
                    process.wait(10)
                    wait_for(lambda: not self.x.top_levels(), what="the window to go")
                    self.web.clear_reports()

    def test_close_request_hides_the_window_and_the_program_keeps_running(self):
        self.web.page("/", "<script>setInterval(function () { report('beat', {}); }, 200);</script>")
        tray_hosts.start_trayer(self)
        process = self.start_app()
        window = self.wait_viewable()[0]
        self.web.next_report("beat")
        # Closing hides the window while a panel shows the tray icon.
        tray_hosts.wait_xembed_icon(self.x)
        self.x.request_close(window)
        wait_for(lambda: not self.x.viewable_windows(), what="the window to hide")
        self.x.ping(window)  # the hidden window is still there, its program still at work
        self.assert_running(process)
        self.assertEqual(len(self.x.top_levels()), 1, "the window must be hidden, not destroyed")
        # The page goes on running in the hidden window.
        while not self.web.reports.empty():
            self.web.reports.get_nowait()
        self.web.next_report("beat")
        self.assertEqual(harness.Session.stderr_of(process), "")


class BrokenConfigurationTest(E2ETestCase):
    def test_missing_parts_of_the_configuration_stop_with_101(self):
        cases = [
            ("quorvelane-desktop-test-no-frontend", "띄울 웹 주소가 없다"),
            ("quorvelane-desktop-test-folder-frontend", "띄울 웹 주소가 없다"),
            ("quorvelane-desktop-test-no-window", "main 창 설정이 없다"),
        ]
        for flavour, reason in cases:
            with self.subTest(flavour=flavour):
                process = self.start_app(flavour=flavour)
                self.assertEqual(process.wait(30), 101)
                self.assertEqual(harness.Session.stderr_of(process),
                                 "Failed to setup app: error encountered during setup hook: " + reason + "\n")
                self.assertEqual(self.x.top_levels(), [])

    def test_no_display_stops_with_101(self):
        del self.session.env["DISPLAY"]
        process = self.start_app()
        self.assertEqual(process.wait(30), 101)
        self.assertTrue(harness.Session.stderr_of(process).startswith("Quorvelane를 시작하지 못했다: "))


if __name__ == "__main__":
    harness.main()
