"""A home that cannot be reached: the program still starts and shows its window, and every
diagnostic line it writes carries the reason after its prefix."""

import harness
from harness import E2ETestCase, Session, wait_for


class UnreachableHomeTest(E2ETestCase):
    def test_every_diagnostic_line_carries_its_reason(self):
        self.web.stop()  # nothing answers on the home's port
        process = self.start_app()
        self.wait_viewable()
        text = wait_for(lambda: Session.stderr_of(process), what="a diagnostic line")
        self.assertTrue(text.endswith("\n"), text)
        for line in text.splitlines():
            with self.subTest(line=line):
                prefix, separator, reason = line.partition(": ")
                self.assertEqual(separator, ": ", line)
                self.assertNotEqual(reason.strip(), "", line)
        self.assertIn('페이지 주소를 읽지 못해 불러오기 알림을 건너뛰었다: "" is not a URL: ', text)
        self.assert_running(process)


if __name__ == "__main__":
    harness.main()
