/*
 * Looks up and creates keys in an in-memory tree by folded names, so any spelling of a segment
 * reaches the same key. Each lookup scans a vector in order and returns a pointer into it, or null
 * when nothing matches.
 */
#include "platform/windows/registry/key_tree.hpp"

#include "platform/windows/registry/names.hpp"

namespace platform::registry {

StoredKey* find_subkey(StoredKey& key, std::string_view folded) {
    for (auto& sub : key.subkeys)
        if (sub.folded == folded) return &sub;
    return nullptr;
}

StoredKey* find_key(StoredKey& root, const std::vector<std::string_view>& segments) {
    StoredKey* key = &root;
    for (const auto segment : segments) {
        key = find_subkey(*key, fold(segment));
        if (key == nullptr) return nullptr;
    }
    return key;
}

std::pair<StoredKey*, bool> ensure_key(StoredKey& root, const std::vector<std::string_view>& segments) {
    StoredKey* key = &root;
    bool created = false;
    for (const auto segment : segments) {
        std::string folded = fold(segment);
        StoredKey* sub = find_subkey(*key, folded);
        if (sub == nullptr) {
            // Keeps the first spelling and appends, so siblings stay in creation order; the
            // push_back may invalidate pointers earlier taken into this subkeys vector.
            key->subkeys.push_back(StoredKey{std::string(segment), std::move(folded), {}, {}});
            sub = &key->subkeys.back();
            created = true;
        }
        key = sub;
    }
    // created is true when any segment on the path was missing.
    return {key, created};
}

StoredValue* find_value(StoredKey& key, std::string_view folded) {
    for (auto& value : key.values)
        if (value.folded == folded) return &value;
    return nullptr;
}

} // namespace platform::registry
