#include "platform/windows/registry/run_keys.hpp"

#include "platform/windows/registry/names.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace platform::registry {

namespace {

constexpr std::string_view kRunPath[] = {"software", "microsoft", "windows", "currentversion", "run"};
constexpr std::string_view kApprovedPath[] = {"software",        "microsoft", "windows", "currentversion", "explorer",
                                              "startupapproved", "run"};

bool path_starts_with(const std::vector<std::string_view>& segments, std::span<const std::string_view> folded_path) {
    if (segments.size() < folded_path.size()) return false;
    for (std::size_t i = 0; i < folded_path.size(); ++i)
        if (fold(segments[i]) != folded_path[i]) return false;
    return true;
}

// Removes the key at the folded path when it holds nothing.
void drop_if_empty(StoredKey& tree, std::span<const std::string_view> folded_path) {
    StoredKey* holder = find_key(tree, std::vector<std::string_view>(folded_path.begin(), folded_path.end() - 1));
    if (holder == nullptr) return;
    std::erase_if(holder->subkeys, [&](const StoredKey& key) {
        return key.folded == folded_path.back() && key.values.empty() && key.subkeys.empty();
    });
}

} // namespace

Placed place_of(Root root, const std::vector<std::string_view>& segments) {
    if (root != Root::CurrentUser) return {};
    const std::pair<std::span<const std::string_view>, RunKey> keys[] = {{kRunPath, RunKey::Run},
                                                                      {kApprovedPath, RunKey::Approval}};
    for (const auto& [path, kind] : keys)
        if (path_starts_with(segments, path))
            return {segments.size() == path.size() ? Place::KeptKey : Place::BelowKeptKey, kind};
    return {};
}

// Moves the values that an earlier version kept under the two keys in the file into the store, so
// that no start at sign-in is lost and no second copy is left to disagree. A name that the store
// already has keeps the store's entry; a Run value that no entry can hold (not a command line)
// goes with the rest; an approval value follows its Run value. Tells whether the tree changed.
std::expected<bool, Status> RunKeys::move_old_values(StoredKey& tree) {
    StoredKey* run = find_key(tree, std::vector<std::string_view>(std::begin(kRunPath), std::end(kRunPath)));
    StoredKey* approved =
        find_key(tree, std::vector<std::string_view>(std::begin(kApprovedPath), std::end(kApprovedPath)));
    if ((run == nullptr || run->values.empty()) && (approved == nullptr || approved->values.empty())) return false;
    std::vector<std::string> moved;
    for (const auto& value : run != nullptr ? run->values : std::vector<StoredValue>{}) {
        const auto present = store_.has_entry(value.name);
        if (!present) return std::unexpected(present.error());
        if (*present) continue;
        if (auto made = store_.make(); !made) return std::unexpected(made.error());
        if (auto set = store_.set(RunKey::Run, value.name, value.type, value.data))
            moved.push_back(value.folded);
        else if (set.error() != Status::InvalidParameter)
            return std::unexpected(set.error());
    }
    for (const auto& value : approved != nullptr ? approved->values : std::vector<StoredValue>{}) {
        if (std::find(moved.begin(), moved.end(), value.folded) == moved.end()) continue;
        if (auto set = store_.set(RunKey::Approval, value.name, value.type, value.data); !set)
            return std::unexpected(set.error());
    }
    if (run != nullptr) run->values.clear();
    if (approved != nullptr) approved->values.clear();
    drop_if_empty(tree, kRunPath);
    drop_if_empty(tree, kApprovedPath);
    return true;
}

} // namespace platform::registry
