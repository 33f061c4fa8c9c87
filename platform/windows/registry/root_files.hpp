// The root files: where each root's file lives, the lock beside it, and reading and replacing the
// whole tree under that lock, so that every process of the user sees each change at once.
#pragma once

#include "platform/windows/registry/key_tree.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::registry {

// The root's tree as it is now, read under the lock.
std::expected<StoredKey, Status> load_root(Root root);

// A change reports whether it changed anything; only then is the file written.
using Change = std::function<std::expected<bool, Status>(StoredKey&)>;

// Applies the change to the root's tree under the lock. A damaged file stops it before anything
// could overwrite it.
std::expected<void, Status> modify_root(Root root, const Change& change);

enum class Use { Read, Write };

// Applies the change to the per-user root's tree under its lock as modify_root does, then runs
// `then` while the lock is still held. A reader without a root folder (nothing was ever written)
// goes on unlocked, as load_root does.
std::expected<void, Status> while_user_root_locked(Use use, const Change& change, const std::function<void()>& then);

} // namespace platform::registry
