// A temporary home for one test: a private folder that the test points HOME and the XDG folders at,
// removed with everything in it at the end, with every environment variable the test changed put
// back. Also the one whole-file reader the tests use.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace test_support {

// The bytes of a file, or nothing when it cannot be opened.
inline std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes of a file; empty when there is none (compare with the path's existence where that matters).
inline std::string read_file(const std::filesystem::path& path) { return read_file_if_present(path).value_or(""); }

// Sets and unsets environment variables for the life of this object, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        const char* previous = std::getenv(name.c_str());
        saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A folder of its own (mode 0700) under the system's temporary folder. Variables pointed into it go
// through set()/unset() so that they are put back when the home goes; the folder goes after them.
class TempHome {
public:
    explicit TempHome(std::string_view tag = "qd-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::filesystem::filesystem_error("cannot make a temporary home", pattern,
                                                    std::error_code(errno, std::generic_category()));
        }
        root_ = pattern;
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome() {
        env_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

    // Points `name` at `value` (an absolute path, or any text) until the home goes.
    void set(const std::string& name, const std::string& value) { env_->set(name, value); }
    void unset(const std::string& name) { env_->unset(name); }

    // Points HOME or an XDG folder at `relative` below the home (the home itself when empty) and
    // gives the path. The folder is not made: finding it missing is part of what some tests check.
    std::filesystem::path home(const std::filesystem::path& relative = {}) { return point("HOME", relative); }
    std::filesystem::path config_home(const std::filesystem::path& relative = "config") {
        return point("XDG_CONFIG_HOME", relative);
    }
    std::filesystem::path data_home(const std::filesystem::path& relative = "data") {
        return point("XDG_DATA_HOME", relative);
    }
    std::filesystem::path cache_home(const std::filesystem::path& relative = "cache") {
        return point("XDG_CACHE_HOME", relative);
    }
    // The runtime folder is made, private to the user, as a session provides it.
    std::filesystem::path runtime_dir(const std::filesystem::path& relative = "runtime") {
        const std::filesystem::path folder = relative.empty() ? root_ : root_ / relative;
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        set("XDG_RUNTIME_DIR", folder.string());
        return folder;
    }

private:
    std::filesystem::path point(const std::string& name, const std::filesystem::path& relative) {
        const std::filesystem::path folder = relative.empty() ? root_ : root_ / relative;
        set(name, folder.string());
        return folder;
    }

    std::filesystem::path root_;
    std::optional<ScopedEnv> env_{std::in_place};
};

} // namespace test_support
