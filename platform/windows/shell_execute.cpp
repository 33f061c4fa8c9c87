/*
 * Turns a file into the command that its registry association names and starts that command
 * detached. resolve_file makes the file an existing absolute path, finding bare names under App
 * Paths. Its extension then leads through Software\Classes, read per-user first and then
 * machine-wide, to a class and its shell\<verb>\command line. That command line has its
 * placeholders substituted, is split by the Windows rules, and has its program found on PATH.
 * start_detached double-forks and learns through a close-on-exec pipe whether execve succeeded.
 * Every failure maps to a shell_execute_result code.
 */
#include "platform/windows/shell_execute.hpp"

#include "platform/base/unique_fd.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/registry/registry.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// execve passes this environment on, so the started program inherits this process's environment.
extern char** environ;

namespace platform {

namespace {

namespace reg = registry;
namespace code = shell_execute_result;

// Registry paths use backslashes; a name is appended directly to these prefixes.
constexpr std::string_view kClasses = "Software\\Classes\\";
constexpr std::string_view kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// The default value of a key as text: the per-user root first, then the machine's, as the merged
// view of classes does. Absent when neither root has a readable text there.
std::optional<std::string> default_text(std::string_view path) {
    // The first root with a readable text wins; a per-user value that is not text or does not
    // decode falls through to the machine root.
    for (reg::Root root : {reg::Root::CurrentUser, reg::Root::LocalMachine}) {
        auto key = reg::Key::open(root, path, reg::KeyRead);
        if (!key) continue;
        auto value = key->query_value("");
        if (!value || (value->type != reg::ValueType::Sz && value->type != reg::ValueType::ExpandSz)) continue;
        auto text = reg::utf8_from_value(value->data);
        if (text) return *text;
    }
    return std::nullopt;
}

// Lets the caller tell a command key that exists without a usable default value apart from no key
// at all.
bool has_key(std::string_view path) {
    for (reg::Root root : {reg::Root::CurrentUser, reg::Root::LocalMachine})
        if (reg::Key::open(root, path, reg::KeyRead)) return true;
    return false;
}

std::string_view without_quotes(std::string_view text) {
    // Only quotes around the whole text are removed: "\"/opt/a b/app\"" gives /opt/a b/app.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

bool is_directory(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // No slash gives "."; "/x" gives "/"; "a/b/c" gives "a/b".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file as an absolute path that exists, or why not.
std::expected<std::string, std::intptr_t> resolve_file(std::string_view file, std::string_view directory) {
    // A string with an embedded NUL cannot reach stat intact, so it counts as not found.
    if (file.empty() || file.find('\0') != std::string_view::npos) return std::unexpected(code::FileNotFound);
    std::string path;
    // Without a slash the name is taken as a program name, never as a file in the directory.
    if (file.find('/') == std::string_view::npos) {
        // A bare program name: registered under App Paths.
        auto registered = default_text(std::string(kAppPaths) + std::string(file));
        if (!registered || registered->empty()) return std::unexpected(code::FileNotFound);
        path = std::string(without_quotes(*registered));
    } else {
        path = std::string(file);
    }
    // A relative path, including one from App Paths, is joined to the directory or the cwd:
    // "docs/a.txt" with "/home/u" gives "/home/u/docs/a.txt".
    if (path.front() != '/') {
        std::string base(directory);
        if (base.empty()) {
            char cwd[4096];
            // A cwd longer than the buffer also fails here.
            if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(code::PathNotFound);
            base = cwd;
        }
        path = base + "/" + path;
    }
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == EACCES) return std::unexpected(code::AccessDenied);
        // A missing file in an existing folder is FileNotFound; a missing folder is PathNotFound.
        if (errno == ENOENT && is_directory(parent_of(path))) return std::unexpected(code::FileNotFound);
        return std::unexpected(code::PathNotFound);
    }
    return path;
}

std::string_view extension_of(std::string_view path) {
    const auto name_start = path.find_last_of('/') + 1; // npos + 1 == 0
    const auto dot = path.find_last_of('.');
    // A dot must lie in the last component and not end it: "/x/report.txt" gives ".txt", "/a.b/c"
    // and "/x/a." give nothing, "/x/.bashrc" gives ".bashrc".
    if (dot == std::string_view::npos || dot < name_start || dot + 1 == path.size()) return {};
    return path.substr(dot);
}

// Replaces the placeholders of an association's command line.
std::string substitute(std::string_view command, const std::string& file, std::string_view parameters) {
    std::vector<std::string> split;
    if (!parameters.empty()) {
        // The splitter reads its first argument as a program; give it one to skip.
        split = split_windows_command_line("x " + std::string(parameters));
        // Drops the dummy program name again.
        split.erase(split.begin());
    }
    std::string out;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // A percent sign at the very end is kept literally.
        if (c != '%' || i + 1 == command.size()) {
            out.push_back(c);
            continue;
        }
        const char next = command[i + 1];
        if (next == '1' || next == '0' || next == 'L' || next == 'l') {
            out += file;
        } else if (next == '*' || next == '~') {
            out += parameters;
        } else if (next >= '2' && next <= '9') {
            // "%2" maps to index 0, the first parameter; a missing parameter expands to nothing.
            const std::size_t index = static_cast<std::size_t>(next - '2');
            if (index < split.size()) out += split[index];
        } else {
            // An unknown placeholder keeps its percent sign and lets the next character be read
            // again: "%%1" gives "%" followed by the file.
            out.push_back(c);
            continue;
        }
        // Skips the placeholder character just consumed.
        ++i;
    }
    return out;
}

bool executable_file(const std::string& path) {
    struct stat info{};
    // Only a regular file that this process may execute qualifies.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program as the start will execute it: one named without a folder is found on PATH, as the
// system's program search does; one with a folder must be there, a file, and executable.
std::expected<std::string, std::intptr_t> find_program(const std::string& program) {
    if (program.empty()) return std::unexpected(code::AssociationIncomplete);
    // A program with a folder is checked where it is and never searched for.
    if (program.find('/') != std::string::npos) {
        struct stat info{};
        if (::stat(program.c_str(), &info) != 0) {
            if (errno == ENOENT) return std::unexpected(code::FileNotFound);
            return std::unexpected(errno == EACCES ? code::AccessDenied : code::PathNotFound);
        }
        // It exists, but a folder or a file without execute permission cannot be started.
        if (!S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0) return std::unexpected(code::AccessDenied);
        return program;
    }
    const char* search = std::getenv("PATH");
    // With PATH unset, a fixed default list is searched.
    std::string_view dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty entry, as in "a::b" or a trailing colon, means the current folder.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        // The first executable candidate in PATH order wins.
        if (executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::unexpected(code::FileNotFound);
}

// Maps errno from pipe2, fork, chdir and execve to result codes; anything unlisted becomes
// OutOfResources (0).
std::intptr_t result_of_errno(int error) {
    switch (error) {
    case ENOENT: return code::FileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return code::PathNotFound;
    case EACCES:
    case EPERM: return code::AccessDenied;
    case ENOMEM: return code::OutOfMemory;
    case ENOEXEC:
    case ELIBBAD:
    case EISDIR:
    case EINVAL: return code::BadFormat;
    case ETXTBSY: return code::SharingViolation;
    default: return code::OutOfResources;
    }
}

// Writes one int, retrying only when a signal interrupts the write.
void write_error(int fd, int error) {
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

// The started process: a session of its own, default signal handling, no descriptor of ours
// but the standard three. Only async-signal-safe calls from here on.
[[noreturn]] void exec_detached(char* const* argv, const char* directory, int report) {
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    // Signals whose action cannot be changed make sigaction fail, which is harmless here.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    // The empty mask undoes the full block that the parent set before forking.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (directory != nullptr && ::chdir(directory) != 0) {
        write_error(report, errno);
        ::_exit(127);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(argv[0], argv, environ);
    // Reached only when execve failed; on success the close-on-exec pipe closes, which the parent
    // reads as success.
    write_error(report, errno);
    ::_exit(127);
}

// Starts argv[0] detached (a double fork, so that nobody has to reap it) and reports whether the
// exec took place: the report pipe closes on a successful exec and carries errno otherwise.
std::intptr_t start_detached(const ShellCommand& command) {
    // These pointers stay valid in the children, since each fork copies this memory.
    std::vector<char*> argv;
    for (const auto& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const char* directory = command.directory.empty() ? nullptr : command.directory.c_str();

    int ends[2];
    // Close-on-exec makes a successful execve close the write end, so the parent reads
    // end-of-file.
    if (::pipe2(ends, O_CLOEXEC) != 0) return result_of_errno(errno);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);

    // No signal handler of ours may run in a child before it has reset them.
    sigset_t all, previous;
    // All signals stay blocked from the fork until the grandchild has reset every handler.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child does not need the read end.
        read_end.reset();
        ::setsid();
        // The middle child exits at once, so the grandchild is reparented and no one here has to
        // reap it.
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            write_error(write_end.get(), errno);
            ::_exit(127);
        }
        if (grandchild > 0) ::_exit(0);
        exec_detached(argv.data(), directory, write_end.get());
    }
    // Saved before pthread_sigmask can overwrite errno.
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The parent's own write end must close, or the read below would never see end-of-file.
    write_end.reset();
    if (child < 0) return result_of_errno(fork_error);
    int status = 0;
    // Reaps the middle child, which exits right after the second fork.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    int error = 0;
    std::size_t got = 0;
    // Blocks until the grandchild either execs (end-of-file) or writes its errno.
    while (got < sizeof error) {
        const ssize_t n = ::read(read_end.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    read_end.reset();
    if (got == 0) return code::Started;
    // A partial read becomes EIO, which maps to OutOfResources: 2 of 4 bytes give 0.
    return result_of_errno(got == sizeof error ? error : EIO);
}

} // namespace

std::expected<ShellCommand, ShellFailure> resolve_shell_command(std::string_view verb, std::string_view file,
                                                                std::string_view parameters,
                                                                std::string_view directory) {
    const auto failure = [](std::intptr_t result, std::string program = {}) {
        return std::unexpected(ShellFailure{result, std::move(program)});
    };
    // A bad folder is reported as PathNotFound before the file is even looked at.
    if (!directory.empty() && !is_directory(std::string(directory))) return failure(code::PathNotFound);
    auto path = resolve_file(file, directory);
    if (!path) return failure(path.error());

    const std::string_view extension = extension_of(*path);
    if (extension.empty()) return failure(code::NoAssociation);
    auto file_class = default_text(std::string(kClasses) + std::string(extension));
    if (!file_class || file_class->empty()) return failure(code::NoAssociation);
    // An empty verb means "open": ".txt" naming class "txtfile" leads to
    // Software\Classes\txtfile\shell\open\command.
    const std::string command_key =
        std::string(kClasses) + *file_class + "\\shell\\" + std::string(verb.empty() ? "open" : verb) + "\\command";
    auto command_line = default_text(command_key);
    // An existing key without a text default is incomplete; no key at all means no association.
    if (!command_line) return failure(has_key(command_key) ? code::AssociationIncomplete : code::NoAssociation);
    if (command_line->find_first_not_of(" \t") == std::string::npos) return failure(code::AssociationIncomplete);

    ShellCommand command;
    // Placeholders are replaced before splitting, so a file path containing spaces stays one
    // argument only where the command line quotes "%1".
    command.argv = split_windows_command_line(substitute(*command_line, *path, parameters));
    // A command such as "%9" may expand to nothing at all: there is no program to start.
    if (command.argv.empty() || command.argv.front().empty()) return failure(code::AssociationIncomplete);
    auto program = find_program(command.argv.front());
    // The failure names the program as the command line wrote it, before any PATH search.
    if (!program) return failure(program.error(), command.argv.front());
    // execve does not search PATH, so argv[0] must be the resolved path.
    command.argv.front() = *program;
    command.directory = std::string(directory);
    return command;
}

std::expected<ShellCommand, std::intptr_t> find_shell_command(std::string_view verb, std::string_view file,
                                                              std::string_view parameters,
                                                              std::string_view directory) {
    auto command = resolve_shell_command(verb, file, parameters, directory);
    // Keeps only the code and drops the program name.
    if (!command) return std::unexpected(command.error().code);
    return std::move(*command);
}

std::intptr_t start_shell_command(const ShellCommand& command) {
    // Guards a ShellCommand built by hand, not by find_shell_command.
    if (command.argv.empty() || command.argv.front().empty()) return code::AssociationIncomplete;
    return start_detached(command);
}

std::intptr_t shell_execute(std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int /*show_command*/) {
    auto command = find_shell_command(verb, file, parameters, directory);
    if (!command) return command.error();
    return start_shell_command(*command);
}

std::string shell_execute_error_text(std::intptr_t result) {
    switch (result) {
    case code::OutOfResources: return "the system is out of memory or resources";
    case code::FileNotFound: return "the file was not found";
    case code::PathNotFound: return "the folder path was not found";
    case code::AccessDenied: return "access was denied";
    case code::OutOfMemory: return "there was not enough memory to start the program";
    case code::BadFormat: return "the program is not in a format that can be started";
    case code::SharingViolation: return "the file is in use by another process";
    case code::AssociationIncomplete: return "the association for the file's kind is incomplete";
    case code::NoAssociation: return "no application is associated with the file's kind";
    // Codes above 32 mean success, e.g. Started (42).
    default: return result > 32 ? "the program was started" : "an unknown error occurred";
    }
}

} // namespace platform
