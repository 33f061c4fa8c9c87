"""The single-instance guard without the session's runtime folder (no XDG_RUNTIME_DIR): real
processes of one user still meet in a private folder of their own, also when another user has
taken its name in /tmp first."""

import os
import subprocess
import unittest

import harness
from harness import IDENTIFIER, E2ETestCase, Session, wait_for

UID = os.getuid()
FALLBACKS = [f"/tmp/{IDENTIFIER}-{UID}", f"/tmp/quorvelane-com-{UID}"]
PAGE = "<script>report('loaded', {})</script>"


@unittest.skipUnless(os.geteuid() == 0 and os.environ.get("QD_E2E_NETNS") == "1",
                     "the fallback folders in /tmp are shared by every test; only a mount namespace of "
                     "the test's own gives it folders of its own there")
class SecondStartWithoutRuntimeFolderTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        del self.session.env["XDG_RUNTIME_DIR"]
        self.web.page("/", PAGE)
        # Each fallback name in this test's mount namespace is a folder of the test's own.
        for index, path in enumerate(FALLBACKS):
            private = os.path.join(self.session.root, f"fallback-{index}")
            os.makedirs(private, mode=0o700)
            os.makedirs(path, mode=0o700, exist_ok=True)
            subprocess.run(["mount", "--bind", private, path], check=True)
            self.addCleanup(subprocess.run, ["umount", "-l", path])
        self.guard_folder = FALLBACKS[0]

    def assert_one_instance(self):
        first = self.start_app()
        self.wait_viewable()
        self.web.next_report("loaded")
        later = self.start_app()
        self.assertEqual(later.wait(30), 0, Session.stderr_of(later))
        self.assertEqual(Session.stderr_of(later), "")
        self.assert_running(first)
        self.assertEqual(len(self.x.top_levels()), 1, "a later start must not open a window of its own")
        self.assertEqual(Session.stderr_of(first), "")
        return first

    def test_a_later_start_hands_over_through_the_private_fallback_folder(self):
        self.assert_one_instance()
        info = os.stat(self.guard_folder)
        self.assertEqual((info.st_uid, info.st_mode & 0o777), (UID, 0o700))
        self.assertIn(f"{IDENTIFIER}-sim.lock", os.listdir(self.guard_folder))

    def test_a_fallback_name_another_user_holds_gives_way_to_the_users_own_folder(self):
        os.chown(self.guard_folder, 65534, 65534)
        self.assert_one_instance()
        self.assertEqual(os.listdir(self.guard_folder), [])
        own = os.path.join(self.session.env["XDG_CACHE_HOME"], f"{IDENTIFIER}-{UID}")
        self.assertEqual(os.stat(own).st_mode & 0o777, 0o700)
        self.assertIn(f"{IDENTIFIER}-sim.lock", os.listdir(own))


if __name__ == "__main__":
    harness.main()
