#include "src/main/startup.hpp"

int main(int argc, char** argv) { quorvelane_desktop::main::run(argc, argv); }
