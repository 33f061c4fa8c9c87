#include "platform/windows/registry/autostart_folder.hpp"

#include "platform/windows/command_line.hpp"
#include "platform/desktop/desktop_entry.hpp"
#include "platform/windows/known_folders.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/whole_file.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry::autostart {

namespace {

namespace de = platform::desktop_entry;

constexpr std::string_view kSuffix = ".desktop";
constexpr std::string_view kNameKey = "X-Quorvelane-Value-Name";
constexpr std::string_view kCommandLineKey = "X-Quorvelane-Command-Line";
constexpr std::string_view kTypeKey = "X-Quorvelane-Value-Type";
constexpr std::string_view kHiddenKey = "Hidden";
constexpr std::string_view kEnabledKey = "X-GNOME-Autostart-enabled";
// How desktops' startup settings switch an entry off: Hidden=true is the standard one, which Xfce,
// LXQt and KDE Plasma write; GNOME and Cinnamon write X-GNOME-Autostart-enabled=false, MATE
// X-MATE-Autostart-enabled=false.
constexpr std::string_view kOnKeys[] = {kEnabledKey, "X-MATE-Autostart-enabled"};
// Keys that keep a desktop from starting the entry's command, or make it start something else: a
// program that must exist, desktops it is limited to, conditions, D-Bus activation in place of
// Exec, and the skip mark of the session's service generator.
constexpr std::string_view kStopKeys[] = {"TryExec", "OnlyShowIn", "NotShowIn", "AutostartCondition",
                                          "X-KDE-autostart-condition", "DBusActivatable", "X-systemd-skip"};
// What a damaged entry is kept as when a value takes its place: a name no desktop reads.
constexpr std::string_view kDamagedSuffix = ".damaged";
constexpr std::size_t kLargestEntry = std::size_t(1) << 20;
constexpr std::size_t kLongestFileStem = 200;

Status status_from_errno(int error, Status otherwise) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return Status::AccessDenied;
    case ENOENT:
    case ENOTDIR: return Status::FileNotFound;
    case ENOMEM: return Status::OutOfMemory;
    default: return otherwise;
    }
}

std::expected<std::string, Status> folder_path() {
    const auto base = known_folder(KnownFolder::RoamingAppData);
    if (!base) return std::unexpected(Status::FileNotFound);
    return *base + "/autostart";
}

bool has_control(std::string_view text, std::string_view allowed = {}) {
    return std::any_of(text.begin(), text.end(), [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 || byte == 0x7F) && allowed.find(c) == std::string_view::npos;
    });
}

// ---------------------------------------------------------------------------------------------
// The entries of the folder

struct Entry {
    std::string file; // its name in the folder
    std::string path;
    std::optional<de::File> content;            // when it could be read and is well-formed
    Status problem = Status::BadDatabase;       // otherwise, why not
    std::optional<std::string> recorded;        // the value name of one of ours
    timespec changed{};
    mode_t mode = 0644;
};

std::expected<std::string, Status> read_entry_file(int fd, const struct stat& info) {
    if (static_cast<std::size_t>(info.st_size) > kLargestEntry) return std::unexpected(Status::BadDatabase);
    auto text = platform::read_whole_file(fd, kLargestEntry);
    if (!text && text.error() == EFBIG) return std::unexpected(Status::BadDatabase);
    if (!text) return std::unexpected(status_from_errno(text.error(), Status::CannotRead));
    return std::move(*text);
}

// Reads one file of the folder; nothing when it is no entry at all (a folder, a dangling link).
std::optional<Entry> read_entry(const std::string& folder, std::string file) {
    Entry entry;
    entry.path = folder + "/" + file;
    entry.file = std::move(file);
    // Never blocks: a pipe or device under an entry's name is opened without waiting and refused.
    const UniqueFd opened(::open(entry.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = opened.get();
    if (!opened) {
        if (errno == ENOENT || errno == ELOOP) return std::nullopt;
        entry.problem = status_from_errno(errno, Status::CannotRead);
        return entry;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        entry.problem = Status::CannotRead;
    } else if (S_ISDIR(info.st_mode)) {
        return std::nullopt;
    } else if (!S_ISREG(info.st_mode)) {
        entry.problem = Status::CannotRead;
    } else {
        entry.changed = info.st_mtim;
        entry.mode = info.st_mode & 07777;
        auto text = read_entry_file(fd, info);
        if (!text) {
            entry.problem = text.error();
        } else if ((entry.content = de::File::parse(*text))) {
            auto name = entry.content->string(kNameKey);
            if (name && !name->empty()) entry.recorded = std::move(*name);
        }
    }
    return entry;
}

std::expected<std::vector<Entry>, Status> list_entries() {
    const auto folder = folder_path();
    if (!folder) return std::unexpected(folder.error());
    DIR* dir = ::opendir(folder->c_str());
    if (dir == nullptr) return std::unexpected(status_from_errno(errno, Status::CannotRead));
    std::vector<std::string> files;
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view file = item->d_name;
        if (file.size() > kSuffix.size() && file.ends_with(kSuffix)) files.emplace_back(file);
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return std::unexpected(status_from_errno(read_error, Status::CannotRead));
    std::sort(files.begin(), files.end());
    std::vector<Entry> entries;
    for (auto& file : files)
        if (auto entry = read_entry(*folder, std::move(file))) entries.push_back(std::move(*entry));
    return entries;
}

// Whether the entry stands for the value name: ours by the name it records, any other by its file
// name, or by the file name that name gives.
bool stands_for(const Entry& entry, const std::string& folded, const std::string& file_name) {
    if (entry.recorded) return folded_name(*entry.recorded) == folded;
    const std::string_view stem = std::string_view(entry.file).substr(0, entry.file.size() - kSuffix.size());
    return entry.file == file_name || folded_name(stem) == folded;
}

// The entries that stand for the name, the one under its own file name first.
std::expected<std::vector<Entry>, Status> entries_for(std::string_view name) {
    auto entries = list_entries();
    if (!entries) return std::unexpected(entries.error());
    const std::string folded = folded_name(name);
    const std::string file_name = file_name_for(name);
    std::vector<Entry> found;
    for (auto& entry : *entries)
        if (stands_for(entry, folded, file_name)) found.push_back(std::move(entry));
    std::stable_partition(found.begin(), found.end(), [&](const Entry& entry) { return entry.file == file_name; });
    return found;
}

// ---------------------------------------------------------------------------------------------
// Writing

enum class Replace { Existing, Never };

// Writes a whole entry; the temporary file is hidden and does not end in ".desktop", so no desktop
// reads it. A link in the folder is replaced by a file; what it pointed to is left alone.
std::expected<void, Status> write_entry(const std::string& file, std::string_view text, mode_t mode, Replace replace) {
    const auto folder = folder_path();
    if (!folder) return std::unexpected(folder.error());
    const int error = write_whole_file(*folder, file, text, mode,
                                       replace == Replace::Existing ? IfExists::Replace : IfExists::Fail);
    if (error == EEXIST) return std::unexpected(Status::MoreData); // the name is taken: try another
    if (error != 0) return std::unexpected(status_from_errno(error, Status::CannotWrite));
    return {};
}

// ---------------------------------------------------------------------------------------------
// Run values

// The Windows form of the arguments: the program in double quotes, then each argument after a
// space, quoted only where it needs to be.
std::string command_line_of(const std::vector<std::string>& arguments) {
    std::string text = "\"" + arguments.front() + "\"";
    for (std::size_t i = 1; i < arguments.size(); ++i) text += " " + quote_windows_argument(arguments[i]);
    return text;
}

struct RunValue {
    ValueType type;
    std::string command_line;
};

std::expected<RunValue, Status> run_value(const Entry& entry) {
    if (!entry.content) return std::unexpected(entry.problem);
    const de::File& file = *entry.content;
    const auto exec = file.string("Exec");
    if (file.string("Type") != "Application" || !exec) return std::unexpected(Status::BadDatabase);
    const de::LaunchDetails details{file.string("Name").value_or(""), file.string("Icon"), entry.path};
    const auto arguments = de::split_exec(*exec, details);
    if (!arguments) return std::unexpected(Status::BadDatabase);
    RunValue value{file.string(kTypeKey) == "expand_sz" ? ValueType::ExpandSz : ValueType::Sz, {}};
    const auto kept = file.string(kCommandLineKey);
    value.command_line = kept && split_windows_command_line(*kept) == *arguments ? *kept : command_line_of(*arguments);
    return value;
}

// Puts the command line into the file, so that a desktop starts exactly it; tells whether the file
// changed.
bool put_command_line(de::File& file, ValueType type, std::string_view command_line,
                      const std::vector<std::string>& arguments) {
    bool changed = file.set_string("Exec", de::join_exec(arguments));
    for (const auto key : kStopKeys) changed |= file.remove(key);
    if (command_line_of(arguments) == command_line) changed |= file.remove(kCommandLineKey);
    else changed |= file.set_string(kCommandLineKey, command_line);
    if (type == ValueType::ExpandSz) changed |= file.set_string(kTypeKey, "expand_sz");
    else changed |= file.remove(kTypeKey);
    return changed;
}

std::string new_run_entry(std::string_view name, ValueType type, std::string_view command_line,
                          const std::vector<std::string>& arguments) {
    de::File file = de::File::empty();
    file.set_raw("Type", "Application");
    file.set_string("Name", name);
    put_command_line(file, type, command_line, arguments);
    // The icon the desktop shows for it: the program's own, named after the process's program name.
    if (const char* program = g_get_prgname(); program != nullptr && program[0] != '\0' &&
                                               g_utf8_validate(program, -1, nullptr) && !has_control(program))
        file.set_string("Icon", program);
    file.set_string(kNameKey, name);
    return file.text();
}

std::expected<void, Status> create_run_entry(std::string_view name, ValueType type, std::string_view command_line,
                                             const std::vector<std::string>& arguments) {
    const std::string text = new_run_entry(name, type, command_line, arguments);
    const std::string stem = file_name_for(name);
    // The name's own file is taken only by something that stands for another name; take the next.
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const std::string file_name = attempt == 1 ? stem
                                                   : stem.substr(0, stem.size() - kSuffix.size()) + "_~" +
                                                         std::to_string(attempt) + std::string(kSuffix);
        auto written = write_entry(file_name, text, 0644, Replace::Never);
        if (written || written.error() != Status::MoreData) return written;
    }
    return std::unexpected(Status::CannotWrite);
}

// Keeps a damaged entry's file under "<file>.damaged" (or "-2" to "-9" after it, the first name that
// is free), which ends in no ".desktop": a second name of the same file, so that the entry's own
// name can then be written over.
std::expected<void, Status> keep_damaged(const Entry& entry) {
    for (int attempt = 1; attempt <= 9; ++attempt) {
        std::string kept = entry.path + std::string(kDamagedSuffix);
        if (attempt > 1) kept += "-" + std::to_string(attempt);
        if (::link(entry.path.c_str(), kept.c_str()) == 0) return {};
        if (errno != EEXIST) return std::unexpected(status_from_errno(errno, Status::CannotWrite));
    }
    return std::unexpected(Status::CannotWrite);
}

std::expected<void, Status> set_run(std::string_view name, ValueType type, std::span<const std::uint8_t> data) {
    if (type != ValueType::Sz && type != ValueType::ExpandSz) return std::unexpected(Status::InvalidParameter);
    const auto command_line = utf8_from_value(data);
    if (!command_line || has_control(*command_line, "\t\n\r")) return std::unexpected(Status::InvalidParameter);
    const auto arguments = split_windows_command_line(*command_line);
    if (arguments.empty() || arguments.front().empty()) return std::unexpected(Status::InvalidParameter);

    auto found = entries_for(name);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return create_run_entry(name, type, *command_line, arguments);
    Entry& entry = found->front();
    if (auto current = run_value(entry); !current) {
        // A damaged entry gives way to the value, as any value of the name would; its bytes stay
        // beside it. One that cannot be read at all is left alone.
        if (current.error() != Status::BadDatabase) return std::unexpected(current.error());
        if (auto kept = keep_damaged(entry); !kept) return kept;
        return write_entry(entry.file, new_run_entry(name, type, *command_line, arguments), 0644, Replace::Existing);
    }
    if (!put_command_line(*entry.content, type, *command_line, arguments)) return {};
    return write_entry(entry.file, entry.content->text(), entry.mode, Replace::Existing);
}

// ---------------------------------------------------------------------------------------------
// Approval values

bool switched_off(const de::File& file) {
    return file.boolean(kHiddenKey) == true ||
           std::any_of(std::begin(kOnKeys), std::end(kOnKeys), [&](std::string_view key) { return file.boolean(key) == false; });
}

std::vector<std::uint8_t> approval_data(const Entry& entry) {
    std::vector<std::uint8_t> data(12, 0);
    if (!switched_off(*entry.content)) {
        data[0] = 2;
        return data;
    }
    data[0] = 3;
    // When it was switched off: the entry's change time, in 100 ns units since 1601.
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ull;
    std::uint64_t time = (static_cast<std::uint64_t>(entry.changed.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
                         static_cast<std::uint64_t>(entry.changed.tv_nsec) / 100;
    if (time == 0) time = 1;
    for (std::size_t i = 4; i < 12; ++i, time >>= 8) data[i] = static_cast<std::uint8_t>(time & 0xFF);
    return data;
}

std::expected<void, Status> switch_entry(Entry& entry, bool on) {
    if (!entry.content) return std::unexpected(entry.problem);
    de::File& file = *entry.content;
    bool changed;
    if (on) {
        changed = file.remove(kHiddenKey);
        for (const auto key : kOnKeys) changed |= file.remove(key);
    } else {
        changed = file.set_raw(kHiddenKey, "true");
        changed |= file.set_raw(kEnabledKey, "false");
    }
    if (!changed) return {};
    return write_entry(entry.file, file.text(), entry.mode, Replace::Existing);
}

bool disables(std::span<const std::uint8_t> data) {
    return data.size() >= 8 && std::any_of(data.end() - 8, data.end(), [](std::uint8_t byte) { return byte != 0; });
}

} // namespace

std::expected<bool, Status> folder_exists() {
    const auto folder = folder_path();
    if (!folder) return std::unexpected(folder.error());
    struct stat info {};
    if (::stat(folder->c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(status_from_errno(errno, Status::CannotRead));
    }
    return S_ISDIR(info.st_mode);
}

std::expected<void, Status> make_folder() {
    const auto folder = folder_path();
    if (!folder) return std::unexpected(folder.error());
    if (g_mkdir_with_parents(folder->c_str(), 0700) != 0)
        return std::unexpected(status_from_errno(errno, Status::CannotWrite));
    return {};
}

std::expected<Value, Status> query(Kind kind, std::string_view name) {
    auto found = entries_for(name);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return std::unexpected(Status::FileNotFound);
    const Entry& entry = found->front();
    if (kind == Kind::Approval) {
        if (!entry.content) return std::unexpected(entry.problem);
        return Value{ValueType::Binary, approval_data(entry)};
    }
    auto value = run_value(entry);
    if (!value) return std::unexpected(value.error());
    return Value{value->type, utf16_value(value->command_line)};
}

std::expected<void, Status> set(Kind kind, std::string_view name, ValueType type, std::span<const std::uint8_t> data) {
    // The name becomes the entry's Name and file name: it must be one the desktop can show.
    if (name.empty() || has_control(name)) return std::unexpected(Status::InvalidParameter);
    if (kind == Kind::Run) return set_run(name, type, data);
    auto found = entries_for(name);
    if (!found) return std::unexpected(found.error());
    // The approval belongs to an entry; without one there is nothing it could switch.
    if (found->empty()) return std::unexpected(Status::FileNotFound);
    return switch_entry(found->front(), !disables(data));
}

std::expected<void, Status> remove(Kind kind, std::string_view name) {
    auto found = entries_for(name);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return std::unexpected(Status::FileNotFound);
    // Without its approval value an entry starts.
    if (kind == Kind::Approval) return switch_entry(found->front(), true);
    // Every entry that stands for the name goes, so that none comes forward in its place.
    for (const Entry& entry : *found)
        if (::unlink(entry.path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(status_from_errno(errno, Status::CannotWrite));
    return {};
}

std::expected<bool, Status> has_entry(std::string_view name) {
    auto found = entries_for(name);
    if (!found) {
        if (found.error() == Status::FileNotFound) return false;
        return std::unexpected(found.error());
    }
    return !found->empty();
}

RunKeyStore& folder_store() {
    class FolderStore final : public RunKeyStore {
    public:
        std::expected<bool, Status> exists() override { return folder_exists(); }
        std::expected<void, Status> make() override { return make_folder(); }
        std::expected<Value, Status> query(RunKey key, std::string_view name) override {
            return autostart::query(key, name);
        }
        std::expected<void, Status> set(RunKey key, std::string_view name, ValueType type,
                                        std::span<const std::uint8_t> data) override {
            return autostart::set(key, name, type, data);
        }
        std::expected<void, Status> remove(RunKey key, std::string_view name) override {
            return autostart::remove(key, name);
        }
        std::expected<bool, Status> has_entry(std::string_view name) override { return autostart::has_entry(name); }
    };
    static FolderStore store;
    return store;
}

std::string file_name_for(std::string_view value_name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string stem;
    for (const char c : value_name) {
        const auto byte = static_cast<unsigned char>(c);
        if (g_ascii_isalnum(c) || c == '-' || (c == '.' && !stem.empty())) {
            stem += c;
        } else {
            stem += '_';
            stem += kHex[byte >> 4];
            stem += kHex[byte & 15];
        }
    }
    if (stem.empty()) stem = "_";
    if (stem.size() > kLongestFileStem) {
        // A long name keeps its beginning and a digest of the whole name: "_-" never comes out of
        // the escaping above, so no short name meets a long one.
        std::size_t cut = kLongestFileStem - 40;
        while (cut > 0 && (stem[cut - 1] == '_' || (cut > 1 && stem[cut - 2] == '_'))) --cut;
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const char c : folded_name(value_name)) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ull;
        }
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
        stem = stem.substr(0, cut) + "_-" + digest;
    }
    return stem + std::string(kSuffix);
}

} // namespace platform::registry::autostart
