/*
 * Turns a downloaded update into an installer file on disk and builds the command line that starts
 * it. payload_kind sorts the bytes by their leading signature. write_installer either writes the
 * bytes whole under a fixed name or hands a ZIP to extract_installer, which checks every entry and
 * streams the first .exe or .msi into the folder. Every file goes through NewFile, which only
 * creates a fresh name and must be closed explicitly so that a failed close is reported.
 * installer_launch then pairs that file with the switches for the install mode and the program's
 * own arguments, quoted by installer_argument or, for a package, folded into one property by
 * launch_app_args.
 */
#include "shell/updater/installer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/unique_fd.hpp"
#include "platform/windows/command_line.hpp"

namespace shell::updater {

namespace {

// The eight leading bytes that payload_kind compares, in order, to recognise a Package.
constexpr std::uint8_t kPackageMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::string errno_text(int error) { return std::strerror(error); }

// Compares byte by byte from the end and folds only the capitals of `text`, so `suffix` must
// already be lower case: ".EXE" and ".Exe" match ".exe", but a suffix written in capitals would
// never match.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// A file created new (never through an existing name or a link) and written in pieces.
class NewFile {
public:
    // O_EXCL with O_NOFOLLOW makes the open fail when anything, a symlink included, already has
    // the name, so the data never lands in a file that was placed there first. The mode applies
    // only to the new file and is still narrowed by the umask.
    static Result<NewFile> create(const std::string& path, mode_t mode) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return fail("cannot create the installer file " + path + ": " + errno_text(errno));
        return NewFile(path, fd);
    }

    // Loops because write may take fewer bytes than asked. EINTR retries, and a return of 0 is
    // reported as EIO because errno is not set in that case.
    Result<void> write(std::span<const std::uint8_t> bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail("cannot write the installer file " + path_ + ": " + errno_text(n < 0 ? errno : EIO));
            written += static_cast<std::size_t>(n);
        }
        return {};
    }
    // release() hands the descriptor over first so the UniqueFd does not close it a second time.
    // Afterwards the object holds no descriptor, so close must be the last call on it.
    Result<void> close() {
        // Closed here rather than on destruction: a failed close can mean lost data.
        if (::close(fd_.release()) != 0) return fail("cannot write the installer file " + path_ + ": " + errno_text(errno));
        return {};
    }

private:
    NewFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    platform::UniqueFd fd_;
};

// Creates, writes and closes, in that order; an error from any step is returned and the steps
// after it are skipped.
Result<void> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    auto file = NewFile::create(path, mode);
    if (!file) return fail(file.error());
    if (auto written = file->write(bytes); !written) return fail(written.error());
    return file->close();
}

// Lets unique_ptr free the libarchive reader on every return path of extract_installer, including
// the early failures.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Why an entry name would leave the folder it is unpacked into, or nothing when it stays inside.
// Backslashes count as separators too: archives made on Windows use them.
std::optional<std::string> escapes(std::string_view name) {
    if (name.empty()) return "an entry has no name";
    // A leading slash or backslash, or a drive form such as "C:x", counts as absolute.
    if (name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':'))
        return "an entry has an absolute name";
    std::size_t start = 0;
    // Splits on both separators and checks each part. For example, "a\..\b" yields "a" and then
    // "..", so it is refused, while "a..b" passes. With `<=`, a name ending in a separator such as
    // "dir/" still checks its empty last part before npos breaks the loop.
    while (start <= name.size()) {
        const auto end = name.find_first_of("/\\", start);
        const auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") return "an entry's name leads out of the folder";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// Takes everything after the last slash or backslash, so the folders in an entry's name are
// dropped: "setup/app.exe" becomes "app.exe".
std::string_view base_name(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Refuses an empty name, "." and "..", control bytes, DEL and double quotes. Separators cannot
// occur here because base_name has already removed them.
bool plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '"') return false;
    return true;
}

std::string installer_too_large(const UpdaterOptions& options) {
    return "the installer in the update archive is larger than the limit of " +
           std::to_string(options.max_extracted_bytes) + " bytes";
}

// Reads the ZIP from memory one entry at a time. Every entry, including the skipped ones, must
// pass the count limit, stay inside the folder and be a plain file or folder. One bad entry
// anywhere therefore refuses the whole archive, even after the installer has been written. Only
// the first regular entry ending in .exe or .msi is unpacked.
Result<InstallerFile> extract_installer(std::span<const std::uint8_t> payload, const std::string& folder,
                                        const UpdaterOptions& options) {
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader) return fail("cannot read the update archive: out of memory");
    archive* a = reader.get();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, payload.data(), payload.size()) != ARCHIVE_OK)
        return fail(std::string("cannot read the update archive: ") + archive_error_string(a));

    std::optional<InstallerFile> installer;
    std::size_t entries = 0;
    while (true) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(a, &entry);
        if (next == ARCHIVE_EOF) break;
        // ARCHIVE_WARN still yields a usable header and reading goes on; any code other than OK or
        // WARN stops the extraction.
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN) {
            const char* error = archive_error_string(a);
            return fail(std::string("the update archive is damaged: ") + (error ? error : "unreadable entry"));
        }
        // Folders count toward the limit as well as files; with a limit of 3, the fourth header
        // fails.
        if (++entries > options.max_archive_entries)
            return fail("the update archive has more than " + std::to_string(options.max_archive_entries) + " entries");
        const char* raw_name = archive_entry_pathname(entry);
        const std::string_view name = raw_name ? raw_name : "";
        if (auto why = escapes(name)) return fail("the update archive is refused: " + *why);
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK)
            return fail("the update archive is refused: it holds a link");
        if (type != AE_IFREG && type != AE_IFDIR)
            return fail("the update archive is refused: it holds an entry that is neither a file nor a folder");

        // `!installer` makes the first match win. Once it is set, every later .exe or .msi takes
        // the skip branch but has already passed the checks above.
        const bool is_installer = type == AE_IFREG && !installer &&
                                  (ends_with_ignoring_case(name, ".exe") || ends_with_ignoring_case(name, ".msi"));
        if (!is_installer) {
            archive_read_data_skip(a);
            continue;
        }
        const std::string_view file_name = base_name(name);
        if (!plain_file_name(file_name)) return fail("the installer in the update archive has an unusable name");
        // The size the entry declares is refused before anything is written; the data is counted
        // while it is written all the same, since the declaration may lie or be missing.
        if (archive_entry_size_is_set(entry) != 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > options.max_extracted_bytes)
            return fail(installer_too_large(options));
        // The kind is decided by the suffix, not by the entry's bytes. Mode 0700 leaves an
        // executable runnable; a package gets no execute bit.
        const bool package = ends_with_ignoring_case(name, ".msi");
        InstallerFile file{package ? PayloadKind::Package : PayloadKind::Executable,
                           folder + "/" + std::string(file_name)};
        auto out = NewFile::create(file.path, package ? 0600 : 0700);
        if (!out) return fail(out.error());
        // Straight to the file: an archive may unpack to far more than it weighs.
        std::size_t total = 0;
        std::uint8_t buffer[64 * 1024];
        while (true) {
            const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                const char* error = archive_error_string(a);
                return fail(std::string("the update archive is damaged: ") + (error ? error : "unreadable data"));
            }
            // Written as a subtraction so nothing can overflow, since total never exceeds the
            // limit. For example, with a limit of 100 and 90 bytes already written, a 20-byte
            // block fails because 20 > 10, while a block of exactly 10 passes.
            if (static_cast<std::size_t>(n) > options.max_extracted_bytes - total)
                return fail(installer_too_large(options));
            total += static_cast<std::size_t>(n);
            if (auto written = out->write({buffer, static_cast<std::size_t>(n)}); !written) return fail(written.error());
        }
        // The file is recorded as the installer only after a successful close.
        if (auto closed = out->close(); !closed) return fail(closed.error());
        installer = std::move(file);
    }
    // Reached only at the end of the archive, after every entry has passed the checks.
    if (!installer) return fail("the update archive holds no installer (no entry named *.exe or *.msi)");
    return *installer;
}

} // namespace

// Checks the signatures in order and needs only as many bytes as each one compares, so an empty or
// one-byte payload is none. The three "PK" forms are ZIP record signatures, so a ZIP holding only
// its end record still counts as Archive.
std::optional<PayloadKind> payload_kind(std::span<const std::uint8_t> payload) {
    if (payload.size() >= 2 && payload[0] == 'M' && payload[1] == 'Z') return PayloadKind::Executable;
    if (payload.size() >= sizeof kPackageMagic && std::equal(std::begin(kPackageMagic), std::end(kPackageMagic), payload.begin()))
        return PayloadKind::Package;
    if (payload.size() >= 4 && payload[0] == 'P' && payload[1] == 'K' &&
        ((payload[2] == 3 && payload[3] == 4) || (payload[2] == 5 && payload[3] == 6) ||
         (payload[2] == 7 && payload[3] == 8)))
        return PayloadKind::Archive;
    return std::nullopt;
}

// Falls back to "/tmp" when temp_directory_path reports an error, for example when TMPDIR names
// something that is not a folder.
std::filesystem::path install_folder_base() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : base;
}

// mkdtemp writes the six random characters into `name` in place through data(), so the returned
// object holds the real folder name.
Result<PrivateFolder> PrivateFolder::create() {
    const std::filesystem::path base = install_folder_base();
    std::string name = (base / (std::string(kInstallFolderPrefix) + "XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(name.data()) == nullptr)
        return fail("cannot create a temporary folder for the update in " + base.string() + ": " + errno_text(errno));
    return PrivateFolder(std::move(name));
}

// Leaves `other` with an empty path, which its destructor treats as nothing to remove.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

// An empty path means the object was moved from or kept. Otherwise the folder and its contents are
// removed, and errors are ignored because a destructor cannot report them.
PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The kind comes from the bytes alone. Only an archive is extracted; an executable or package
// payload is written whole under a fixed name, with the same modes as an extracted installer.
Result<InstallerFile> write_installer(std::span<const std::uint8_t> payload, const std::string& folder,
                                      const UpdaterOptions& options) {
    const auto kind = payload_kind(payload);
    if (!kind) return fail("the update is neither an executable installer, a Windows Installer package nor a ZIP archive");
    if (*kind == PayloadKind::Archive) return extract_installer(payload, folder, options);
    const bool package = *kind == PayloadKind::Package;
    InstallerFile file{*kind, folder + (package ? "/installer.msi" : "/installer.exe")};
    if (auto written = write_new_file(file.path, payload, package ? 0600 : 0700); !written) return fail(written.error());
    return file;
}

// For example, "--x" passes unchanged, while an empty argument, "a b" or "/opt" are quoted.
std::string installer_argument(std::string_view argument) {
    if (argument.empty() || argument.find_first_of(" \t/\"") != std::string_view::npos)
        return platform::quote_windows_argument_always(argument);
    return std::string(argument);
}

namespace {

// One argument of the relaunch command line. It is written so that a backslash comes right before
// a double quote only where the argument itself has one there: a double quote inside is "" in the
// quoted part, and backslashes at the end stay after the closing quote, where they are literal.
std::string relaunch_argument(std::string_view argument) {
    // An argument with no blank, tab or quote passes unchanged, backslashes included. Otherwise
    // only the part before any trailing backslashes is quoted: `a b\` has the body "a b" and
    // becomes `"a b"\`, and an empty argument becomes `""`.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    const auto body_end = argument.find_last_not_of('\\') + 1; // npos + 1 == 0: backslashes only
    return platform::quote_windows_argument_always(argument.substr(0, body_end), platform::InnerQuote::Doubled) +
           std::string(argument.substr(body_end));
}

} // namespace

// Joins each argument's relaunch form with single blanks, then wraps the whole line once more,
// which doubles its quotes. For example, {"x y", "z"} gives the line `"x y" z` and then `"""x y""
// z"`.
std::string launch_app_args(std::span<const std::string> arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line.push_back(' ');
        line += relaunch_argument(arguments[i]);
    }
    // A backslash at the end would escape the closing quote; a blank after it changes nothing for
    // the program that splits the line.
    if (line.ends_with('\\')) line.push_back(' ');
    // The installer reads the property with "" for each double quote; the command-line splitter
    // reads the same text inside quotes the same way, so both get this line back.
    return platform::quote_windows_argument_always(line, platform::InnerQuote::Doubled);
}

// Collects the switches in `parts` and joins them with single blanks. A package runs through
// msiexec, taken from System32 under `system_root` when one is given ("C:\Windows" gives
// "C:\Windows\System32\msiexec.exe") and by bare name otherwise. An executable installer runs
// itself. For example, a passive executable with the arguments {"a b"} gets `/P /UPDATE /R /ARGS
// "a b"`.
InstallerLaunch installer_launch(const InstallerFile& installer, InstallMode mode,
                                 std::span<const std::string> arguments, std::optional<std::string_view> system_root) {
    std::vector<std::string> parts;
    InstallerLaunch launch;
    if (installer.kind == PayloadKind::Package) {
        launch.program = system_root ? std::string(*system_root) + "\\System32\\msiexec.exe" : "msiexec.exe";
        parts = {"/i", platform::quote_windows_argument(installer.path)};
        switch (mode) {
        case InstallMode::Passive: parts.push_back("/passive"); break;
        case InstallMode::BasicUi: parts.push_back("/qb+"); break;
        case InstallMode::Quiet: parts.push_back("/quiet"); break;
        }
        parts.push_back("/promptrestart");
        parts.push_back("AUTOLAUNCHAPP=True");
        parts.push_back("LAUNCHAPPARGS=" + launch_app_args(arguments));
    } else {
        launch.program = installer.path;
        switch (mode) {
        case InstallMode::Passive: parts = {"/P", "/UPDATE", "/R"}; break;
        case InstallMode::BasicUi: parts = {"/UPDATE"}; break;
        case InstallMode::Quiet: parts = {"/S", "/UPDATE", "/R"}; break;
        }
        parts.push_back("/ARGS");
        for (const auto& argument : arguments) parts.push_back(installer_argument(argument));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) launch.parameters += ' ';
        launch.parameters += parts[i];
    }
    return launch;
}

} // namespace shell::updater
