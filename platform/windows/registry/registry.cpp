#include "platform/windows/registry/registry.hpp"

#include "platform/windows/registry/autostart_folder.hpp"
#include "platform/windows/registry/root_file_format.hpp"
#include "platform/windows/registry/root_files.hpp"
#include "platform/windows/registry/run_keys.hpp"

#include <new>

namespace platform::registry {

namespace {

// The rights inside KeyRead and KeyWrite that the calls need.
constexpr std::uint32_t kQueryValueRight = 0x0001;
constexpr std::uint32_t kSetValueRight = 0x0002;

// The per-user Run key and its approval key are kept in the desktop's autostart folder: its store
// is handed to the registry here, at first use.
RunKeys& run_keys() {
    static RunKeys keys(autostart::folder_store());
    return keys;
}

// ---------------------------------------------------------------------------------------------
// The operations, shared by Key and the administrator's entry point

// No exception leaves the registry: running out of memory is a status like any other.
template <typename F>
auto guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Status::OutOfMemory);
    } catch (...) {
        return std::unexpected(Status::InvalidData);
    }
}

std::expected<void, Status> store_value(Root root, std::string_view path, std::string_view name, ValueType type,
                                        std::span<const std::uint8_t> data, bool create_path) {
    const auto segments = split_path(path);
    if (!segments) return std::unexpected(segments.error());
    if (!valid_value_name(name) || !valid_type_and_data(type, data)) return std::unexpected(Status::InvalidParameter);
    const Placed placed = place_of(root, *segments);
    if (placed.place == Place::BelowKeptKey)
        return std::unexpected(create_path ? Status::AccessDenied : Status::FileNotFound);
    if (placed.place == Place::KeptKey) {
        return run_keys().run(Use::Write, [&]() -> std::expected<void, Status> {
            if (create_path) {
                if (auto made = run_keys().store().make(); !made) return made;
            } else if (auto exists = run_keys().store().exists(); !exists || !*exists) {
                return std::unexpected(exists ? Status::FileNotFound : exists.error());
            }
            return run_keys().store().set(placed.key, name, type, data);
        });
    }
    return modify_root(root, [&](StoredKey& tree) -> std::expected<bool, Status> {
        StoredKey* key = create_path ? ensure_key(tree, *segments).first : find_key(tree, *segments);
        if (key == nullptr) return std::unexpected(Status::FileNotFound);
        std::string folded = fold(name);
        if (StoredValue* value = find_value(*key, folded)) {
            value->type = type;
            value->data.assign(data.begin(), data.end());
        } else {
            key->values.push_back(
                StoredValue{std::string(name), std::move(folded), type, std::vector<std::uint8_t>(data.begin(), data.end())});
        }
        return true;
    });
}

std::expected<void, Status> remove_value(Root root, std::string_view path, std::string_view name) {
    const auto segments = split_path(path);
    if (!segments) return std::unexpected(segments.error());
    if (!valid_value_name(name)) return std::unexpected(Status::InvalidParameter);
    const Placed placed = place_of(root, *segments);
    if (placed.place == Place::BelowKeptKey) return std::unexpected(Status::FileNotFound);
    if (placed.place == Place::KeptKey)
        return run_keys().run(Use::Write, [&] { return run_keys().store().remove(placed.key, name); });
    return modify_root(root, [&](StoredKey& tree) -> std::expected<bool, Status> {
        StoredKey* key = find_key(tree, *segments);
        if (key == nullptr) return std::unexpected(Status::FileNotFound);
        const std::string folded = fold(name);
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (it->folded == folded) {
                key->values.erase(it);
                return true;
            }
        }
        return std::unexpected(Status::FileNotFound);
    });
}
} // namespace

Key::Key(Key&& other) noexcept
    : root_(other.root_), path_(std::move(other.path_)), access_(other.access_), open_(other.open_) {
    other.access_ = 0;
    other.open_ = false;
}

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        root_ = other.root_;
        path_ = std::move(other.path_);
        access_ = other.access_;
        open_ = other.open_;
        other.access_ = 0;
        other.open_ = false;
    }
    return *this;
}

std::expected<Key, Status> Key::open(Root root, std::string_view path, std::uint32_t access) {
    return guarded([&]() -> std::expected<Key, Status> {
        const auto segments = split_path(path);
        if (!segments) return std::unexpected(segments.error());
        const Placed placed = place_of(root, *segments);
        if (placed.place == Place::BelowKeptKey) return std::unexpected(Status::FileNotFound);
        if (placed.place == Place::KeptKey) {
            return run_keys().run(Use::Read, [&]() -> std::expected<Key, Status> {
                const auto exists = run_keys().store().exists();
                if (!exists) return std::unexpected(exists.error());
                if (!*exists) return std::unexpected(Status::FileNotFound);
                return Key(root, std::string(path), access);
            });
        }
        auto tree = load_root(root);
        if (!tree) return std::unexpected(tree.error());
        if (find_key(*tree, *segments) == nullptr) return std::unexpected(Status::FileNotFound);
        return Key(root, std::string(path), access);
    });
}

std::expected<Key, Status> Key::create(Root root, std::string_view path, std::uint32_t access) {
    return guarded([&]() -> std::expected<Key, Status> {
        const auto segments = split_path(path);
        if (!segments) return std::unexpected(segments.error());
        const Placed placed = place_of(root, *segments);
        if (placed.place == Place::BelowKeptKey) return std::unexpected(Status::AccessDenied);
        if (placed.place == Place::KeptKey) {
            return run_keys().run(Use::Write, [&]() -> std::expected<Key, Status> {
                if (auto made = run_keys().store().make(); !made) return std::unexpected(made.error());
                return Key(root, std::string(path), access);
            });
        }
        if (root == Root::LocalMachine) {
            // A standard user may open what exists but create nothing there.
            auto tree = load_root(root);
            if (!tree) return std::unexpected(tree.error());
            if (find_key(*tree, *segments) == nullptr) return std::unexpected(Status::AccessDenied);
            return Key(root, std::string(path), access);
        }
        const auto made = modify_root(root, [&](StoredKey& tree) -> std::expected<bool, Status> {
            return ensure_key(tree, *segments).second;
        });
        if (!made) return std::unexpected(made.error());
        return Key(root, std::string(path), access);
    });
}

std::expected<void, Status> Key::set_value(std::string_view name, ValueType type, std::span<const std::uint8_t> data) {
    if (!open_) return std::unexpected(Status::InvalidHandle);
    if ((access_ & kSetValueRight) == 0 || root_ == Root::LocalMachine) return std::unexpected(Status::AccessDenied);
    return guarded([&] { return store_value(root_, path_, name, type, data, false); });
}

std::expected<Value, Status> Key::query_value(std::string_view name) const {
    if (!open_) return std::unexpected(Status::InvalidHandle);
    if ((access_ & kQueryValueRight) == 0) return std::unexpected(Status::AccessDenied);
    return guarded([&]() -> std::expected<Value, Status> {
        const auto segments = split_path(path_);
        if (!segments) return std::unexpected(segments.error());
        if (!valid_value_name(name)) return std::unexpected(Status::InvalidParameter);
        const Placed placed = place_of(root_, *segments);
        if (placed.place == Place::BelowKeptKey) return std::unexpected(Status::FileNotFound);
        if (placed.place == Place::KeptKey)
            return run_keys().run(Use::Read, [&] { return run_keys().store().query(placed.key, name); });
        auto tree = load_root(root_);
        if (!tree) return std::unexpected(tree.error());
        StoredKey* key = find_key(*tree, *segments);
        if (key == nullptr) return std::unexpected(Status::FileNotFound);
        StoredValue* value = find_value(*key, fold(name));
        if (value == nullptr) return std::unexpected(Status::FileNotFound);
        return Value{value->type, std::move(value->data)};
    });
}

std::expected<void, Status> Key::delete_value(std::string_view name) {
    if (!open_) return std::unexpected(Status::InvalidHandle);
    if ((access_ & kSetValueRight) == 0 || root_ == Root::LocalMachine) return std::unexpected(Status::AccessDenied);
    return guarded([&] { return remove_value(root_, path_, name); });
}

std::expected<std::string, Status> rewrite_root_file(std::string_view text) {
    auto tree = parse(text);
    if (!tree) return std::unexpected(tree.error());
    return serialize(*tree);
}

namespace admin {

std::expected<void, Status> set_value(Root root, std::string_view path, std::string_view name, ValueType type,
                                      std::span<const std::uint8_t> data) {
    return guarded([&] { return store_value(root, path, name, type, data, true); });
}

std::expected<void, Status> delete_value(Root root, std::string_view path, std::string_view name) {
    return guarded([&] { return remove_value(root, path, name); });
}

std::expected<void, Status> delete_key(Root root, std::string_view path) {
    return guarded([&]() -> std::expected<void, Status> {
        auto segments = split_path(path);
        if (!segments) return std::unexpected(segments.error());
        if (segments->empty()) return std::unexpected(Status::InvalidParameter);
        // The keys another store keeps go one value at a time.
        const Placed placed = place_of(root, *segments);
        if (placed.place == Place::KeptKey) return std::unexpected(Status::AccessDenied);
        if (placed.place == Place::BelowKeptKey) return std::unexpected(Status::FileNotFound);
        const std::string last = fold(segments->back());
        segments->pop_back();
        return modify_root(root, [&](StoredKey& tree) -> std::expected<bool, Status> {
            StoredKey* parent = find_key(tree, *segments);
            if (parent == nullptr) return std::unexpected(Status::FileNotFound);
            for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
                if (it->folded == last) {
                    parent->subkeys.erase(it);
                    return true;
                }
            }
            return std::unexpected(Status::FileNotFound);
        });
    });
}

} // namespace admin

} // namespace platform::registry