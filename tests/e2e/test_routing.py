"""Where links and new-window requests go, in the real engine: the main window, the user's default
program for the scheme (a recording stand-in registered for the test's user), or nowhere."""

import html
import json

import harness
from harness import HOME, E2ETestCase, Session, wait_for

# An address that always goes outside; a page hands it over last, so that once it has arrived
# every earlier hand-over has too, and the page that sent it was still running.
SENTINEL = "http://127.0.0.1:47999/sentinel"

# How long a page waits after its action before it sends the sentinel: a wrongly allowed
# navigation has replaced the page by then.
SETTLE_MS = 1000

NO_HANDLER_LINE = "기본 앱으로 링크를 열지 못했다: entity not found\n"


def link(address, target=None, element_id="link", style=""):
    target_attribute = f" target='{html.escape(target, quote=True)}'" if target else ""
    return (f"<a id='{element_id}' href='{html.escape(address, quote=True)}'{target_attribute}"
            f" style='{style}'>{html.escape(address)}</a>")


CLICK_SENTINEL = "document.getElementById('sentinel').click()"


def acting_page(action_html, action_js, afterwards_js=CLICK_SENTINEL):
    """A page that beats with a token of its own, does its action once it has reported itself
    ready, and a while later (by default) clicks the sentinel link."""
    return (action_html + link(SENTINEL, element_id="sentinel") +
            "<script>"
            "var token = Math.random().toString(36).slice(2);"
            "setInterval(function () { report('beat', {token: token}); }, 150);"
            "report('ready', {token: token}).then(function () {"
            "  %s;"
            "  setTimeout(function () { %s; }, %d);"
            "});"
            "</script>" % (action_js, afterwards_js, SETTLE_MS))


# A page the main window may load: it reports itself, then sends the sentinel, and beats at the
# acting page's pace (its beats measure the time in which a page left running would have beaten).
LOADED_PAGE = (link(SENTINEL, element_id="sentinel") +
               "<script>report('loaded', {}).then(function () { %s; });"
               "setInterval(function () { report('loaded-beat', {}); }, 150);</script>" % CLICK_SENTINEL)

# Paths of the home server that only a wrongly allowed navigation to another host of this machine
# (localhost is not the home origin) would fetch.
WRONG_PATHS = ("/x", "/up", "/t", "/w", "/redirected", "/clicked")

CLICK = "document.getElementById('link').click()"


def window_open(address):
    return "window.open(%s)" % json.dumps(address)


# (what, the page's element, its action, where it must end up)
#   ("loads", path): the main window loads HOME + path
#   ("outside", address): the default program gets exactly that address, the page stays
#   ("nowhere",): nothing opens and the page stays
LINK_CASES = [
    ("relative home-origin link", link("/other"), CLICK, ("loads", "/other")),
    ("absolute home-origin link", link(HOME + "/other"), CLICK, ("loads", "/other")),
    ("another host, same port", link("http://localhost:47613/x"), CLICK,
     ("outside", "http://localhost:47613/x")),
    ("same host, another port", link("http://127.0.0.1:47999/"), CLICK, ("outside", "http://127.0.0.1:47999/")),
    ("https", link("https://127.0.0.1:47613/s"), CLICK, ("outside", "https://127.0.0.1:47613/s")),
    ("mailto", link("mailto:someone@example.com"), CLICK, ("outside", "mailto:someone@example.com")),
    ("tel", link("tel:+123"), CLICK, ("outside", "tel:+123")),
    ("upper-case scheme", link("HTTP://localhost:47613/up"), CLICK, ("outside", "http://localhost:47613/up")),
    ("file", link("file:///etc/hostname"), CLICK, ("nowhere",)),
    ("ftp", link("ftp://127.0.0.1/x"), CLICK, ("nowhere",)),
    ("ws", link("ws://127.0.0.1:47613/"), CLICK, ("nowhere",)),
    ("unknown scheme", link("foo:bar"), CLICK, ("nowhere",)),
    # Addresses the engine navigates to but that do not parse as addresses here.
    ("host with a forbidden character", link("http://a%5Eb/"), CLICK, ("nowhere",)),
    ("IPv4 host out of range", link("http://1.2.3.256/"), CLICK, ("nowhere",)),
    ("server redirect to another origin", link("/go-away"), CLICK, ("outside", "http://localhost:47613/redirected")),
    # International hosts as the engine reads them: an emoji domain is another origin.
    ("emoji host", link("http://xn--ls8h.la:47613/x"), CLICK, ("outside", "http://xn--ls8h.la:47613/x")),
    ("emoji host written in Unicode", link("http://\U0001F4A9.la:47613/x"), CLICK,
     ("outside", "http://xn--ls8h.la:47613/x")),
    ("symbol host", link("http://\u2603.net:47613/y"), CLICK, ("outside", "http://xn--n3h.net:47613/y")),
]

# Requests for a new window: none ever opens.
NEW_WINDOW_CASES = [
    ("target=_blank home-origin link", link("/blank-target", target="_blank"), CLICK, ("loads", "/blank-target")),
    ("target=_blank outside link", link("http://localhost:47613/t", target="_blank"), CLICK,
     ("outside", "http://localhost:47613/t")),
    ("window.open of a home-origin path", "", window_open("/opened"), ("loads", "/opened")),
    ("window.open of another origin", "", window_open("http://localhost:47613/w"),
     ("outside", "http://localhost:47613/w")),
    ("window.open of about:blank", "", window_open("about:blank"), ("nowhere",)),
    ("window.open of an unknown scheme", "", window_open("foo:bar"), ("nowhere",)),
]


class RoutingCases(E2ETestCase):
    """Runs a table of cases, each in a program start of its own."""

    def setUp(self):
        super().setUp()
        self.handler = self.session.register_url_handler()
        # Every later hand-over goes to the recorder, never to a real program.
        for scheme in self.handler.schemes:
            self.assertEqual(self.session.default_program_for(scheme), harness.UrlHandler.DESKTOP_ID, scheme)
        for path in ("/other", "/blank-target", "/opened"):
            self.web.page(path, LOADED_PAGE)
        self.web.pages["/go-away"] = {"status": 302, "body": "",
                                      "headers": {"Location": "http://localhost:47613/redirected"}}
        for path in WRONG_PATHS:
            self.web.page(path, "<script>report('wrongly-loaded', {})</script>")

    def start_case(self, page_html):
        self.web.page("/", page_html)
        self.handler.clear()
        self.web.requests.clear()
        self.web.clear_reports()
        process = self.start_app()
        ready = self.web.next_report("ready")
        self.assertEqual(ready["page"], HOME + "/")
        return process, ready["data"]["token"]

    def stop(self, process):
        process.terminate()
        process.wait(10)
        wait_for(lambda: not self.x.top_levels(), what="the window to go")

    def wait_for_sentinel(self, process):
        try:
            wait_for(lambda: SENTINEL in self.handler.received(), timeout=20, what="the sentinel")
        except AssertionError:
            self.fail(f"the sentinel never reached the default program; handed over: {self.handler.received()}, "
                      f"requests: {self.web.requests}, stderr: {Session.stderr_of(process)!r}")
        # A hand-over started just before the sentinel may still be writing its line.
        self.handler.wait_settled()

    def assert_page_stays(self, token):
        """The document that did the action is still the one running in the main window."""
        self.web.clear_reports()
        beat = self.web.next_report("beat", timeout=10)
        self.assertEqual((beat["page"], beat["data"]["token"]), (HOME + "/", token))

    def assert_single_window(self):
        self.assertIsNone(self.x.process.poll(), "the X server has gone")
        self.assertEqual(len(self.x.top_levels()), 1, "the program made a second window")
        self.assertEqual(len(self.x.client_windows()), 1, "a second top-level window is shown")

    def assert_nothing_wrongly_fetched(self):
        self.assertEqual([path for path in self.web.requests if path in WRONG_PATHS], [])

    def assert_acting_page_gone(self, token):
        """The loaded page replaced the acting one instead of running beside it."""
        self.web.clear_reports()
        # Three beats of the loaded page: an acting page still running would have beaten meanwhile.
        for _ in range(3):
            self.web.next_report("loaded-beat", timeout=10)
        beats = [item for item in list(self.web.reports.queue)
                 if item.get("kind") == "beat" and item["data"]["token"] == token]
        self.assertEqual(beats, [], "the acting page still runs beside the loaded one")

    def run_cases(self, cases):
        for what, element, action, (kind, *where) in cases:
            with self.subTest(what):
                process, token = self.start_case(acting_page(element, action))
                try:
                    if kind == "loads":
                        loaded = self.web.next_report("loaded", timeout=20)
                        self.assertEqual(loaded["page"], HOME + where[0])
                        self.wait_for_sentinel(process)
                        self.assertEqual(self.handler.received(), [SENTINEL])
                        self.assert_acting_page_gone(token)
                    else:
                        self.wait_for_sentinel(process)
                        expected = [where[0]] if kind == "outside" else []
                        self.assertEqual(self.handler.received(), expected + [SENTINEL])
                        self.assert_page_stays(token)
                    self.assert_nothing_wrongly_fetched()
                    self.assert_single_window()
                    self.assertEqual(Session.stderr_of(process), "")
                    self.assert_running(process)
                finally:
                    self.stop(process)



class RoutingTest(RoutingCases):
    def test_links_go_where_their_address_belongs(self):
        self.run_cases(LINK_CASES)

    def test_real_pointer_click_on_an_outside_link(self):
        big_link = link("http://localhost:47613/clicked",
                        style="position:absolute;left:0;top:0;width:400px;height:300px;display:block;"
                              "background:#8cf")
        # The sentinel, clicked after the link: once it has arrived, any hand-over of the first
        # click has too.
        sentinel = link(SENTINEL, element_id="sentinel",
                        style="position:absolute;left:0;top:320px;width:400px;height:60px;display:block;"
                              "background:#fc8")
        page = (big_link + sentinel +
                "<script>"
                "var token = Math.random().toString(36).slice(2);"
                "setInterval(function () { report('beat', {token: token}); }, 150);"
                "document.addEventListener('mousedown', function (e) {"
                "  report('pressed', {x: e.clientX, y: e.clientY, trusted: e.isTrusted}); });"
                "window.addEventListener('load', function () {"
                "  requestAnimationFrame(function () { report('ready', {token: token}); }); });"
                "</script>")
        process, token = self.start_case(page)
        window = self.wait_viewable()[0]
        x, y = self.x.origin_of(window)
        self.x.click(x + 200, y + 150)
        pressed = self.web.next_report("pressed")
        self.assertEqual(pressed["data"], {"x": 200, "y": 150, "trusted": True})
        wait_for(lambda: self.handler.received(), what="the hand-over")
        self.x.click(x + 200, y + 350)
        self.assertEqual(self.web.next_report("pressed")["data"], {"x": 200, "y": 350, "trusted": True})
        wait_for(lambda: SENTINEL in self.handler.received(), what="the sentinel")
        self.handler.wait_settled()
        self.assertEqual(self.handler.received(), ["http://localhost:47613/clicked", SENTINEL])
        self.assert_page_stays(token)
        self.assert_nothing_wrongly_fetched()
        self.assert_single_window()
        self.assertEqual(Session.stderr_of(process), "")


class NoDefaultProgramTest(E2ETestCase):
    def test_outside_link_without_a_default_program_reports_one_line_and_the_page_stays(self):
        # Nothing may be started for real when this is wrong.
        self.assertIsNone(self.session.default_program_for("http"))
        self.web.page("/", acting_page(link("http://localhost:47613/x"), CLICK, "report('settled', {})"))
        self.web.page("/x", "<script>report('wrongly-loaded', {})</script>")
        process = self.start_app()
        token = self.web.next_report("ready")["data"]["token"]
        wait_for(lambda: Session.stderr_of(process), what="the failure line")
        self.web.next_report("settled")
        self.assertEqual(Session.stderr_of(process), NO_HANDLER_LINE)
        self.web.clear_reports()
        beat = self.web.next_report("beat", timeout=10)
        self.assertEqual((beat["page"], beat["data"]["token"]), (HOME + "/", token))
        self.assertNotIn("/x", self.web.requests)
        self.assertEqual(len(self.x.top_levels()), 1)
        self.assertEqual(len(self.x.client_windows()), 1)
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
