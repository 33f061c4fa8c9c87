// Application-wide state: one value per type, registered once and looked up by type from any
// thread for the rest of the process.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace shell {

// The full C++ name of a type, e.g. "quorvelane_desktop::web::Home".
std::string type_name(const std::type_info& type);

// The stop taken when state is read before it was registered.
[[noreturn]] void state_not_managed(const std::type_info& type);

class StateRegistry {
public:
    // Registers `value` under T. Returns false and keeps the first value when T is already there.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.try_emplace(typeid(T), nullptr);
        if (!inserted) return false;
        it->second = std::make_shared<T>(std::move(value));
        return true;
    }

    // The value registered under T, or nullptr. Values live until the process ends, so the
    // pointer stays valid.
    template <class T>
    T* try_get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(typeid(T));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // The value registered under T; stops the program when there is none.
    template <class T>
    T& get() const {
        if (T* value = try_get<T>()) return *value;
        state_not_managed(typeid(T));
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

} // namespace shell
