"""Where new-window requests go, in the real engine: the main window, the user's default program
for the scheme, or nowhere; a second window never opens. The cases and their checks are those of
test_routing.py, in a file of their own so that the two run side by side."""

import harness
import test_routing as routing


class NewWindowRoutingTest(routing.RoutingCases):
    def test_new_window_requests_go_where_their_address_belongs(self):
        self.run_cases(routing.NEW_WINDOW_CASES)


if __name__ == "__main__":
    harness.main()
