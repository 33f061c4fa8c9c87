// The registry's interface to a store that keeps the per-user Run key
// ("Software\Microsoft\Windows\CurrentVersion\Run") and its approval key
// ("...\Explorer\StartupApproved\Run") in place of the root file. The registry is handed one
// where it is set up; the store knows nothing of the registry's files.
#pragma once

#include "platform/windows/registry/value.hpp"

#include <expected>
#include <span>
#include <string_view>

namespace platform::registry {

enum class RunKey { Run, Approval };

class RunKeyStore {
public:
    virtual ~RunKeyStore() = default;

    // Whether the store's place exists; both keys exist exactly then.
    virtual std::expected<bool, Status> exists() = 0;
    // Creates that place.
    virtual std::expected<void, Status> make() = 0;

    virtual std::expected<Value, Status> query(RunKey key, std::string_view name) = 0;
    virtual std::expected<void, Status> set(RunKey key, std::string_view name, ValueType type,
                                            std::span<const std::uint8_t> data) = 0;
    virtual std::expected<void, Status> remove(RunKey key, std::string_view name) = 0;
    // Whether anything the store holds, readable or not, stands for the name.
    virtual std::expected<bool, Status> has_entry(std::string_view name) = 0;
};

} // namespace platform::registry
