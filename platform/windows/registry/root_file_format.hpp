// The text form of a root file: the whole tree of one root, written and read back.
//
//   quorvelane-registry 1
//   key ""
//   key "Software"
//   key "Software\Quorvelane"
//   value "Start at sign-in" dword 01000000
//   value "" sz 41000000
//   end 4 9c3e0f5d11a2b7c4
//
// One record a line: every key with its full path, parents before children, each followed by its
// values (type and data in lower-case hex, "-" for no data). Names are quoted; '%', '"' and control
// bytes are written %XX. The last line counts the records and carries the FNV-1a 64 hash of every
// byte before it, so a damaged or truncated file is told from a good one.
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
