"""The program's texts are Korean: a message dialog with Korean text and buttons, as the update prompt
shows, is drawn with real Hangul glyphs. The same dialog drawn with every Hangul-capable font held
back (a fontconfig rule) shows what empty boxes look like; the real one must differ from it, which
it cannot without a Korean font installed."""

import os
import subprocess

import harness
from harness import CALL, E2ETestCase, wait_for

PROMPT = """<script>
call('plugin:dialog|message', {message: '새 버전이 나왔습니다(9.9.9). 지금 설치하고 다시 시작할까요?',
                               title: '업데이트', buttons: {OkCancelCustom: ['설치', '나중에']}});
</script>"""

WITHOUT_HANGUL_FONTS = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><pattern><patelt name="lang"><string>ko</string></patelt></pattern></rejectfont></selectfont>
</fontconfig>
"""


class HangulDialogTest(E2ETestCase):
    def dialog(self):
        shown = self.x.shown_of_type("_NET_WM_WINDOW_TYPE_DIALOG")
        return shown[0] if shown else None

    def shot(self, window, name):
        """The window's pixels: its size and raw RGB bytes; a PNG is kept beside them to look at."""
        png = os.path.join(self.session.root, name + ".png")
        subprocess.run(["import", "-display", self.x.name, "-window", str(window.id), png], check=True)
        size = subprocess.run(["identify", "-format", "%w %h", png], check=True, capture_output=True, text=True).stdout
        pixels = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
        return size, pixels

    def prompt_shot(self, name, fonts=None):
        """Starts the program, waits for the page's dialog to be drawn, shoots it twice, and ends it."""
        if fonts is not None:
            self.session.env["FONTCONFIG_FILE"] = fonts
        self.web.page("/", PROMPT, head=CALL)
        process = self.start_app()
        window = wait_for(self.dialog, timeout=30, what="the dialog")
        # Drawn once it gives the same picture twice in a row.
        self._last_shot = None
        shot = wait_for(lambda: self._steady(self.shot(window, name)), timeout=20, interval=0.2,
                        what="the dialog drawn")
        self.assert_running(process)
        process.terminate()
        process.wait(10)
        wait_for(lambda: self.dialog() is None, what="the dialog to go")
        self.session.env.pop("FONTCONFIG_FILE", None)
        return shot

    def _steady(self, shot):
        """The shot when it equals the one before, else nothing."""
        steady = shot == self._last_shot
        self._last_shot = shot
        return shot if steady else None

    def test_the_dialog_shows_hangul_glyphs_not_empty_boxes(self):
        glyphs = self.prompt_shot("dialog")
        fonts = os.path.join(self.session.root, "fonts-without-hangul.conf")
        with open(fonts, "w") as f:
            f.write(WITHOUT_HANGUL_FONTS)
        boxes = self.prompt_shot("dialog-without-hangul-fonts", fonts)
        if glyphs[0] == boxes[0]:
            differing = sum(1 for a, b in zip(glyphs[1], boxes[1]) if a != b)
            self.assertGreater(differing, 300, "the dialog looks the same without a Korean font: empty boxes")
        # Something is drawn at all: the dialog is not one flat colour.
        self.assertGreater(len(set(glyphs[1][i:i + 3] for i in range(0, len(glyphs[1]), 3))), 20)


if __name__ == "__main__":
    harness.main()
