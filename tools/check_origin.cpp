// Build-time check of an origin given as a build value: the build fails, with the reason, when the
// value is not an http(s) origin as the program reads it.
//
//   check_origin <name of the value> <value>
#include <cstdio>

#include "platform/base/url.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: check_origin <name> <value>\n");
        return 2;
    }
    auto origin = platform::parse_http_origin(argv[2]);
    if (!origin) {
        std::fprintf(stderr, "%s \"%s\": %s\n", argv[1], argv[2],
                     origin.error().message.c_str());
        return 1;
    }
    return 0;
}
