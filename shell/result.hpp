// Results of shell operations: a value or an error text.
#pragma once

#include <expected>
#include <string>

namespace shell {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace shell
