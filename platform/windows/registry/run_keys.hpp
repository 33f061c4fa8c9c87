// The per-user Run key and its approval key as the registry routes them to the store that keeps
// them: which paths they are, and the move of values that an earlier version kept in the root file.
// The two keys have no subkeys and stay when a key above them is deleted.
#pragma once

#include "platform/windows/registry/root_files.hpp"
#include "platform/windows/registry/run_key_store.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::registry {

enum class Place { Elsewhere, KeptKey, BelowKeptKey };

struct Placed {
    Place place = Place::Elsewhere;
    RunKey key = RunKey::Run;
};

// Where a key path of the root lies: one of the two keys, below one, or elsewhere.
Placed place_of(Root root, const std::vector<std::string_view>& segments);

class RunKeys {
public:
    explicit RunKeys(RunKeyStore& store) : store_(store) {}

    RunKeyStore& store() { return store_; }

    // Runs an operation on the store under the per-user root's lock, after the move of old values.
    template <typename F>
    auto run(Use use, F&& operation) -> decltype(operation()) {
        std::optional<decltype(operation())> result;
        const auto done = while_user_root_locked(
            use, [this](StoredKey& tree) { return move_old_values(tree); }, [&] { result.emplace(operation()); });
        if (!done) return std::unexpected(done.error());
        return std::move(*result);
    }

private:
    std::expected<bool, Status> move_old_values(StoredKey& tree);

    RunKeyStore& store_;
};

} // namespace platform::registry
