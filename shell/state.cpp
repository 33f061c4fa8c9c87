/*
 * Produces readable type names and the fatal stop for state that is read before it was registered.
 */
#include "shell/state.hpp"

#include <cstdlib>
#include <cxxabi.h>

#include "shell/fatal.hpp"

namespace shell {

std::string type_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so std::free releases it; any nonzero
    // status keeps the mangled name.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

[[noreturn]] void state_not_managed(const std::type_info& type) {
    fatal("state() called before manage() for " + type_name(type));
}

} // namespace shell
