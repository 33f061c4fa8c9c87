// Key and value names: how long they may be, how a key path splits, and the form in which names
// compare (simple case folding).
#pragma once

#include "platform/windows/registry/value.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

inline constexpr std::size_t kLongestKeyName = 255;     // UTF-16 units in one path segment
inline constexpr std::size_t kLongestValueName = 16383; // UTF-16 units
inline constexpr std::size_t kDeepestKey = 512;         // segments in a path; also bounds the writer's recursion

// The form in which names compare: simple case folding, so that names that fold alike are one
// name. Bytes that are not UTF-8 compare as they are.
std::string folded_name(std::string_view name);

// The UTF-16 length of a name, or nothing when it is not UTF-8 or holds a NUL.
std::optional<std::size_t> name_length(std::string_view name);

// The comparison form of a name already known to be valid UTF-8.
std::string fold(std::string_view name);

bool valid_value_name(std::string_view name);

// The segments of a key path; the empty path is the root key itself. InvalidParameter for an
// empty, invalid or too long segment, or a path too deep.
std::expected<std::vector<std::string_view>, Status> split_path(std::string_view path);

} // namespace platform::registry
