// The keys of one root in memory: each key with its values and subkeys, in order of creation,
// found by folded names.
#pragma once

#include "platform/windows/registry/value.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::registry {

struct StoredValue {
    std::string name; // as first created
    std::string folded;
    ValueType type;
    std::vector<std::uint8_t> data;
};

struct StoredKey {
    std::string name; // as first created
    std::string folded;
    std::vector<StoredValue> values; // in order of creation
    std::vector<StoredKey> subkeys;
};

StoredKey* find_subkey(StoredKey& key, std::string_view folded);
// The key at the path's segments (any spelling), or null.
StoredKey* find_key(StoredKey& root, const std::vector<std::string_view>& segments);
// Finds the key, creating what is missing on the way; tells whether anything was created.
std::pair<StoredKey*, bool> ensure_key(StoredKey& root, const std::vector<std::string_view>& segments);
StoredValue* find_value(StoredKey& key, std::string_view folded);

} // namespace platform::registry
