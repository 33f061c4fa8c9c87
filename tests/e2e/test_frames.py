"""Frames inside the page, in the real engine: they load and navigate as a browser's would and never
reach link routing, while a frame that navigates the window itself is routed like any other
navigation of the window."""

import os
import shutil

import harness
import test_routing as routing
from harness import HOME, E2ETestCase, Session, wait_for

OTHER = "http://localhost:47613"  # another origin on the same local server


# A frame page: it reports where it is, then does its next step once its report has arrived.
def frame_page(step, then_js=""):
    return ("<p>%s</p>" % step +
            "<script>report('frame', {step: %r, top: window.top === window}).then(function () { %s });</script>"
            % (step, then_js))


class FramesTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.handler = self.session.register_url_handler()

    def start_home(self, body):
        self.web.page("/", body + routing.link(routing.SENTINEL, element_id="sentinel") +
                      "<script>var token = Math.random().toString(36).slice(2);"
                      "setInterval(function () { report('beat', {token: token}); }, 150);"
                      "report('ready', {token: token});</script>")
        process = self.start_app()
        token = self.web.next_report("ready")["data"]["token"]
        return process, token

    def frames_seen(self, count):
        return [self.web.next_report("frame", timeout=20) for _ in range(count)]

    def assert_home_stays(self, token):
        self.web.clear_reports()
        beat = self.web.next_report("beat", timeout=10)
        self.assertEqual((beat["page"], beat["data"]["token"]), (HOME + "/", token))

    def test_frames_load_and_navigate_inside_the_page_and_a_top_navigation_is_routed(self):
        a2 = frame_page("a2", "document.getElementById('top').click();") + \
            routing.link(OTHER + "/top-target", target="_top", element_id="top")
        self.web.page("/frame-a", frame_page("a", "document.getElementById('in').click();") +
                      routing.link("/frame-a2", element_id="in"))
        self.web.page("/frame-a2", a2)
        self.web.pages["/go-away-frame"] = {"status": 302, "body": "", "headers": {"Location": OTHER + "/frame-b"}}
        self.web.page("/frame-b", frame_page("b", "window.open(%r);" % (OTHER + "/from-frame-window")))
        for path in ("/top-target", "/from-frame-window"):
            self.web.page(path, "<script>report('wrongly-loaded', {})</script>")
        process, token = self.start_home(
            "<iframe id='a' src='%s/frame-a'></iframe><iframe id='b' src='/go-away-frame'></iframe>" % OTHER +
            # The sentinel once the test has seen both hand-overs.
            "<script>(function poll() { fetch('/go-on').then(function (r) {"
            "  if (r.status !== 200) return setTimeout(poll, 100);"
            "  document.getElementById('sentinel').click(); }); })()</script>")

        seen = {(r["page"], r["data"]["step"], r["data"]["top"]) for r in self.frames_seen(3)}
        self.assertEqual(seen, {(OTHER + "/frame-a", "a", False), (OTHER + "/frame-a2", "a2", False),
                                (OTHER + "/frame-b", "b", False)})
        # The frame's top navigation and its new-window request reach the default program, as
        # links of the window itself would; the window stays where it is.
        wait_for(lambda: len(self.handler.received()) == 2, what="the two hand-overs")
        self.web.clear_reports()
        self.assert_home_stays(token)
        self.web.page("/go-on", "")
        wait_for(lambda: routing.SENTINEL in self.handler.received(), what="the sentinel")
        self.handler.wait_settled()
        received = self.handler.received()
        self.assertEqual(received[-1:], [routing.SENTINEL])
        self.assertEqual(sorted(received[:-1]), [OTHER + "/from-frame-window", OTHER + "/top-target"])
        # The window sent no request for either address.
        self.assertNotIn("/top-target", self.web.requests)
        self.assertNotIn("/from-frame-window", self.web.requests)
        self.assertEqual(len(self.x.top_levels()), 1)
        self.assertEqual(len(self.x.client_windows()), 1)
        self.assertEqual(Session.stderr_of(process), "")
        self.assert_running(process)

    def test_frames_of_other_schemes_and_hosts_open_nothing(self):
        # Addresses the window itself would hand to the default program or refuse.
        self.web.page("/frame-c", frame_page("c", "location.href = 'mailto:someone@example.com';"))
        process, token = self.start_home(
            "<iframe src='%s/frame-c'></iframe><iframe src='tel:+123'></iframe>"
            "<iframe src='http://127.0.0.1:47999/none'></iframe><iframe src='foo:bar'></iframe>" % OTHER +
            "<script>setTimeout(function () { document.getElementById('sentinel').click(); }, %d);</script>"
            % (routing.SETTLE_MS * 2))
        self.assertEqual(self.web.next_report("frame")["data"]["step"], "c")
        wait_for(lambda: routing.SENTINEL in self.handler.received(), what="the sentinel")
        self.handler.wait_settled()
        self.assertEqual(self.handler.received(), [routing.SENTINEL])
        self.assert_home_stays(token)
        self.assertEqual(Session.stderr_of(process), "")


class WithoutTheWebProcessExtensionTest(E2ETestCase):
    """A program that cannot find its web process extension (a damaged installation) says so and
    still keeps the window on its page: it stops a refused navigation at its answer instead."""

    def test_refused_navigations_are_stopped_at_their_answer(self):
        handler = self.session.register_url_handler()
        folder = os.path.join(self.session.root, "bin")
        os.makedirs(folder)
        copy = os.path.join(folder, os.path.basename(self.session.executable()))
        shutil.copy2(self.session.executable(), copy)
        self.web.page("/x", "<script>report('wrongly-loaded', {})</script>")
        # One navigation at a time: the mail link once the test has seen the first hand-over.
        self.web.page("/frame", frame_page("f", "parent.postMessage('loaded', '*');"))
        self.web.page("/", routing.acting_page(
            routing.link(OTHER + "/x") + routing.link("mailto:someone@example.com", element_id="mail") +
            "<iframe id='f' src='%s/frame'></iframe>" % OTHER +
            "<script>var frameLoaded = false;"
            "window.addEventListener('message', function () { frameLoaded = true; });</script>",
            # After the frame's load: stopping the window's load may stop a frame's still loading.
            "(function go() {"
            "  if (!frameLoaded) return setTimeout(go, 50); document.getElementById('link').click(); })()",
            "(function poll() { fetch('/go-on').then(function (r) {"
            "  if (r.status !== 200) return setTimeout(poll, 100);"
            "  document.getElementById('mail').click();"
            "  setTimeout(function () { document.getElementById('sentinel').click(); }, %d); }); })()"
            % routing.SETTLE_MS))
        process = self.start_app(flavour=copy)
        token = self.web.next_report("ready")["data"]["token"]
        self.assertEqual(self.web.next_report("frame")["page"], OTHER + "/frame")
        wait_for(lambda: handler.received(), what="the first hand-over")
        self.web.page("/go-on", "")
        wait_for(lambda: routing.SENTINEL in handler.received(), what="the sentinel")
        handler.wait_settled()
        self.assertEqual(handler.received(), [OTHER + "/x", "mailto:someone@example.com", routing.SENTINEL])
        # The window asked for the address before it could tell it was the window's.
        self.assertIn("/x", self.web.requests)
        self.web.clear_reports()
        beat = self.web.next_report("beat", timeout=10)
        self.assertEqual((beat["page"], beat["data"]["token"]), (HOME + "/", token))
        self.assertEqual(Session.stderr_of(process), "웹 프로세스 확장을 찾지 못했다: libquorvelane-web-extension.so\n")
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
