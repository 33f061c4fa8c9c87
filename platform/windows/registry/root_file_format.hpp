// The text form of a root file: the whole tree of one root, written and read back.
#pragma once

#include "platform/windows/registry/key_tree.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace platform::registry {

std::string serialize(const StoredKey& root);
// Any departure from what serialize() writes makes the whole file BadDatabase.
std::expected<StoredKey, Status> parse(std::string_view text);

} // namespace platform::registry
