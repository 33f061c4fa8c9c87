#include "platform/windows/toast/notification_center.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/base/unique_fd.hpp"
#include "platform/windows/known_folders.hpp"

namespace platform::notification_center {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS toasts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, identity TEXT NOT NULL, tag TEXT NOT NULL, grp TEXT NOT NULL,"
    " launch TEXT NOT NULL, texts TEXT NOT NULL, time_ms INTEGER NOT NULL, suppressed INTEGER NOT NULL,"
    " desktop_id INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS toasts_by_tag ON toasts(identity, tag, grp);";

// Waiting for another process's write: generous, since a burst of toasts queues behind it.
constexpr int kBusyTimeoutMs = 30'000;

struct Database {
    std::mutex mutex;
    std::string path;
    sqlite3* handle = nullptr;
    int failure = SQLITE_OK; // the code of the last failure described by message()
};

Database& database() {
    static Database* db = new Database(); // lives to the end of the process
    return *db;
}

// Describes the handle's last failure and keeps its code; the caller holds the mutex.
std::string message(sqlite3* handle, const std::string& what) {
    database().failure = handle != nullptr ? sqlite3_errcode(handle) : SQLITE_NOMEM;
    return "the notification centre " + what + ": " + (handle != nullptr ? sqlite3_errmsg(handle) : "out of memory");
}

std::expected<std::string, std::string> database_path() {
    auto base = known_folder(KnownFolder::LocalAppData);
    if (!base) return std::unexpected(base.error());
    return *base + "/quorvelane-platform/notifications/toasts.db";
}

struct OpenFailure {
    int code;
    std::string text;
};

// Opens the database file and makes sure of its tables.
std::expected<sqlite3*, OpenFailure> open_file(const std::string& path) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        OpenFailure failure{handle != nullptr ? sqlite3_errcode(handle) : SQLITE_NOMEM, message(handle, "cannot be opened")};
        sqlite3_close_v2(handle);
        return std::unexpected(failure);
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    char* failure = nullptr;
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") + kSchema;
    if (sqlite3_exec(handle, setup.c_str(), nullptr, nullptr, &failure) != SQLITE_OK) {
        OpenFailure result{sqlite3_errcode(handle),
                           "the notification centre cannot be set up: " + std::string(failure ? failure : "?")};
        sqlite3_free(failure);
        sqlite3_close_v2(handle);
        return std::unexpected(result);
    }
    return handle;
}

// Whether a failure says the file is not a sound database (as opposed to busy, full or refused):
// only then is it set aside.
bool is_damage(int code, const std::string& path) {
    code &= 0xFF;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return true;
    // Something that is there but cannot be opened as a file: a folder or an unreadable file.
    std::error_code error;
    return code == SQLITE_CANTOPEN && std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Whether the whole database reads as sound.
bool sound(sqlite3* handle) {
    sqlite3_stmt* check = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(handle, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK && sqlite3_step(check) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        ok = text != nullptr && std::string_view(text) == "ok";
    }
    sqlite3_finalize(check);
    return ok;
}

// A name beside the database for its damaged copy, one not taken yet.
std::string aside_name(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string name = path + ".damaged-" + stamp;
    std::error_code error;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(name, error)); ++n)
        name = path + ".damaged-" + stamp + "-" + std::to_string(n);
    return name;
}

// The store is our own record, so a damaged one must not stop every toast: it is moved aside
// (kept for a look at what happened), one line says so, and a new store takes its place. Under a
// lock file, so that processes finding the damage together set it aside once.
std::expected<sqlite3*, std::string> replace_damaged(const std::string& path, const std::string& reason) {
    const std::string lock_path = path + ".lock";
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(reason);
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return std::unexpected(reason);
    // Another process may have replaced it meanwhile.
    auto again = open_file(path);
    if (again && sound(*again)) return *again;
    if (again) sqlite3_close_v2(*again);
    else if (!is_damage(again.error().code, path)) return std::unexpected(again.error().text);
    const std::string aside = aside_name(path);
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error) return std::unexpected(reason + " (and it cannot be moved aside: " + error.message() + ")");
    // The journal belongs to the damaged file: kept with it, never replayed into the new one.
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(path + "-wal", ignored)))
        std::filesystem::rename(path + "-wal", aside + "-wal", ignored);
    std::filesystem::remove(path + "-shm", ignored);
    const std::string line = reason + "; moved to " + aside + ", a new notification centre was started\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    auto fresh = open_file(path);
    if (!fresh) return std::unexpected(fresh.error().text);
    return *fresh;
}

// The open database for the current user's data folder; the caller holds the mutex.
std::expected<sqlite3*, std::string> open_locked(Database& db) {
    auto path = database_path();
    if (!path) return std::unexpected(path.error());
    if (db.handle != nullptr && db.path == *path) return db.handle;
    if (db.handle != nullptr) sqlite3_close_v2(std::exchange(db.handle, nullptr));
    std::error_code error;
    const auto folder = std::filesystem::path(*path).parent_path();
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("the notification centre cannot create " + folder.string() + ": " + error.message());
    ::chmod(folder.c_str(), 0700);
    auto opened = open_file(*path);
    std::expected<sqlite3*, std::string> handle = opened ? std::expected<sqlite3*, std::string>(*opened)
                                                          : std::unexpected(opened.error().text);
    if (!opened && is_damage(opened.error().code, *path)) handle = replace_damaged(*path, opened.error().text);
    if (!handle) return handle;
    db.handle = *handle;
    db.path = *path;
    return handle;
}

// Runs one use of the store. A store found damaged only by this use (its first pages were sound)
// is replaced like one that cannot be opened, and the use runs once more on the new one.
template <class T, class Use>
std::expected<T, std::string> with_store(Use use) {
    Database& db = database();
    std::lock_guard lock(db.mutex);
    auto handle = open_locked(db);
    if (!handle) return std::unexpected(handle.error());
    db.failure = SQLITE_OK;
    auto result = use(*handle);
    if (result || !is_damage(db.failure, db.path)) return result;
    sqlite3_close_v2(std::exchange(db.handle, nullptr));
    auto fresh = replace_damaged(db.path, result.error());
    if (!fresh) return std::unexpected(fresh.error());
    db.handle = *fresh;
    return use(*fresh);
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }
    void text(int at, const std::string& value) { sqlite3_bind_text(statement_, at, value.data(), int(value.size()), SQLITE_TRANSIENT); }
    void integer(int at, std::int64_t value) { sqlite3_bind_int64(statement_, at, value); }
    int step() { return sqlite3_step(statement_); }
    std::string column_text(int at) const {
        const auto* text = sqlite3_column_text(statement_, at);
        return text != nullptr ? std::string(reinterpret_cast<const char*>(text), std::size_t(sqlite3_column_bytes(statement_, at))) : "";
    }
    std::int64_t column_integer(int at) const { return sqlite3_column_int64(statement_, at); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::expected<Recorded, std::string> record_in(sqlite3* h, const ToastRecord& toast) {
    // Immediate: the replaced toast is read and removed under the same write lock.
    if (!exec(h, "BEGIN IMMEDIATE")) return std::unexpected(message(h, "is busy"));
    Recorded result;
    auto rollback = [&](const std::string& what) -> std::expected<Recorded, std::string> {
        std::string text = message(h, what);
        exec(h, "ROLLBACK");
        return std::unexpected(text);
    };
    if (!toast.tag.empty()) {
        Statement earlier(h, "SELECT desktop_id FROM toasts WHERE identity=?1 AND tag=?2 AND grp=?3 ORDER BY id DESC LIMIT 1");
        if (!earlier) return rollback("cannot be read");
        earlier.text(1, toast.identity);
        earlier.text(2, toast.tag);
        earlier.text(3, toast.group);
        if (earlier.step() == SQLITE_ROW) result.replaced_desktop_id = std::uint32_t(earlier.column_integer(0));
        Statement remove(h, "DELETE FROM toasts WHERE identity=?1 AND tag=?2 AND grp=?3");
        if (!remove) return rollback("cannot be changed");
        remove.text(1, toast.identity);
        remove.text(2, toast.tag);
        remove.text(3, toast.group);
        if (remove.step() != SQLITE_DONE) return rollback("cannot be changed");
    }
    Statement insert(h, "INSERT INTO toasts(identity, tag, grp, launch, texts, time_ms, suppressed, desktop_id)"
                        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert) return rollback("cannot be written");
    insert.text(1, toast.identity);
    insert.text(2, toast.tag);
    insert.text(3, toast.group);
    insert.text(4, toast.launch);
    insert.text(5, nlohmann::json(toast.texts).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const std::int64_t now = toast.time_ms != 0 ? toast.time_ms
                                                : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch()).count();
    insert.integer(6, now);
    insert.integer(7, toast.suppressed ? 1 : 0);
    insert.integer(8, toast.desktop_id);
    if (insert.step() != SQLITE_DONE) return rollback("cannot be written");
    result.id = sqlite3_last_insert_rowid(h);
    if (!exec(h, "COMMIT")) return rollback("cannot be written");
    return result;
}

std::expected<std::vector<ToastRecord>, std::string> list_in(sqlite3* h) {
    Statement select(h, "SELECT id, identity, tag, grp, launch, texts, time_ms, suppressed, desktop_id"
                        " FROM toasts ORDER BY id");
    if (!select) return std::unexpected(message(h, "cannot be read"));
    std::vector<ToastRecord> toasts;
    int step;
    while ((step = select.step()) == SQLITE_ROW) {
        ToastRecord toast;
        toast.id = select.column_integer(0);
        toast.identity = select.column_text(1);
        toast.tag = select.column_text(2);
        toast.group = select.column_text(3);
        toast.launch = select.column_text(4);
        auto texts = nlohmann::json::parse(select.column_text(5), nullptr, false);
        if (texts.is_array())
            for (const auto& text : texts)
                if (text.is_string()) toast.texts.push_back(text.get<std::string>());
        toast.time_ms = select.column_integer(6);
        toast.suppressed = select.column_integer(7) != 0;
        toast.desktop_id = std::uint32_t(select.column_integer(8));
        toasts.push_back(std::move(toast));
    }
    if (step != SQLITE_DONE) return std::unexpected(message(h, "cannot be read"));
    return toasts;
}

} // namespace

std::expected<Recorded, std::string> record(const ToastRecord& toast) {
    return with_store<Recorded>([&](sqlite3* h) { return record_in(h, toast); });
}

std::expected<void, std::string> set_desktop_id(std::int64_t id, std::uint32_t desktop_id) {
    return with_store<void>([&](sqlite3* h) -> std::expected<void, std::string> {
        Statement update(h, "UPDATE toasts SET desktop_id=?1 WHERE id=?2");
        if (!update) return std::unexpected(message(h, "cannot be changed"));
        update.integer(1, desktop_id);
        update.integer(2, id);
        if (update.step() != SQLITE_DONE) return std::unexpected(message(h, "cannot be changed"));
        return {};
    });
}

std::expected<std::vector<ToastRecord>, std::string> list() { return with_store<std::vector<ToastRecord>>(list_in); }

} // namespace platform::notification_center
