// Opening an address with the user's default program for its scheme.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct LaunchError {
    enum class Category : std::uint8_t { NotFound, PermissionDenied, Other };
    Category category;
    std::string message; // the system's full text
};

// The short lower-case description of the category: "entity not found", "permission denied",
// "other error".
std::string_view describe(const LaunchError& error);

// Starts the default program for the address (browser, mail, telephone) and returns without
// waiting for it.
std::expected<void, LaunchError> open_with_default_program(std::string_view address);

} // namespace platform
