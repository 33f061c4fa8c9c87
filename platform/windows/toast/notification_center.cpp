#include "platform/windows/toast/notification_center.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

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
};

Database& database() {
    static Database* db = new Database(); // lives to the end of the process
    return *db;
}

std::string message(sqlite3* handle, const std::string& what) {
    return "the notification centre " + what + ": " + (handle != nullptr ? sqlite3_errmsg(handle) : "out of memory");
}

std::expected<std::string, std::string> database_path() {
    auto base = known_folder(KnownFolder::LocalAppData);
    if (!base) return std::unexpected(base.error());
    return *base + "/quorvelane-platform/notifications/toasts.db";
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
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path->c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string text = message(handle, "cannot be opened");
        sqlite3_close_v2(handle);
        return std::unexpected(text);
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    char* failure = nullptr;
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") + kSchema;
    if (sqlite3_exec(handle, setup.c_str(), nullptr, nullptr, &failure) != SQLITE_OK) {
        std::string text = "the notification centre cannot be set up: " + std::string(failure ? failure : "?");
        sqlite3_free(failure);
        sqlite3_close_v2(handle);
        return std::unexpected(text);
    }
    db.handle = handle;
    db.path = *path;
    return handle;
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

} // namespace

std::expected<Recorded, std::string> record(const ToastRecord& toast) {
    Database& db = database();
    std::lock_guard lock(db.mutex);
    auto handle = open_locked(db);
    if (!handle) return std::unexpected(handle.error());
    sqlite3* h = *handle;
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

std::expected<void, std::string> set_desktop_id(std::int64_t id, std::uint32_t desktop_id) {
    Database& db = database();
    std::lock_guard lock(db.mutex);
    auto handle = open_locked(db);
    if (!handle) return std::unexpected(handle.error());
    Statement update(*handle, "UPDATE toasts SET desktop_id=?1 WHERE id=?2");
    if (!update) return std::unexpected(message(*handle, "cannot be changed"));
    update.integer(1, desktop_id);
    update.integer(2, id);
    if (update.step() != SQLITE_DONE) return std::unexpected(message(*handle, "cannot be changed"));
    return {};
}

std::expected<std::vector<ToastRecord>, std::string> list() {
    Database& db = database();
    std::lock_guard lock(db.mutex);
    auto handle = open_locked(db);
    if (!handle) return std::unexpected(handle.error());
    Statement select(*handle, "SELECT id, identity, tag, grp, launch, texts, time_ms, suppressed, desktop_id"
                              " FROM toasts ORDER BY id");
    if (!select) return std::unexpected(message(*handle, "cannot be read"));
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
    if (step != SQLITE_DONE) return std::unexpected(message(*handle, "cannot be read"));
    return toasts;
}

} // namespace platform::notification_center
