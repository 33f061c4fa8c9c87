#include "config/context.hpp"
#include "src/main/startup.hpp"

// Each executable is one flavour: its own build values, handed to the program here.
int main(int argc, char** argv) {
    namespace qd = quorvelane_desktop;
    qd::main::run(argc, argv, qd::config::build_values(), qd::config::build_application_context);
}
