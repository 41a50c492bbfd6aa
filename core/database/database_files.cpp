// File-level operations on the database: backups, staged restore, and the lock probes that
// recognise another instance. DuckDB's file lock is a POSIX record lock, which this process
// would drop by closing any descriptor of the live file: copies of it run in a child process
// and the probes only run while this process has not opened the database.
#include "core/database/database.hpp"

#include "core/applog/applog.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/private_files.hpp"
#include "core/platform/spawn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace database {

namespace {

// Runs in the forked child: only async-signal-safe calls. Returns 0 or an errno value.
int child_copy(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // Copies of the whole database are for the owner alone, wherever their folder is.
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return e;
    }
    if (::fchmod(out, 0600) != 0) {
        int e = errno;
        ::close(out);
        ::close(in);
        return e;
    }
    char buffer[1 << 16];
    int result = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                result = errno;
                break;
            }
            done += w;
        }
        if (result) break;
    }
    if (!result && ::fsync(out) != 0) result = errno;
    if (::close(out) != 0 && !result) result = errno;
    ::close(in);
    return result;
}

Error io_error(std::string what, int err) {
    return Error{err == ENOENT ? Errc::not_found : (err == ENOSPC ? Errc::no_space : Errc::io),
                 what + ": " + std::strerror(err)};
}

bool entry_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// Whether another process holds a record lock on the open file `fd`.
bool locked_elsewhere(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (::fcntl(fd, F_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

// Only a database of ours may replace the user's: anything else would swap their data for a
// file the application cannot use. Never called on the live database file.
bool is_wrenlo_database(const std::filesystem::path& p) {
    auto database = db::Database::open(p, {.read_only = true});
    if (!database) return false;
    auto conn = db::Connection::connect(*database);
    if (!conn) return false;
    auto found = conn->query(
        "SELECT count(*) FROM information_schema.tables WHERE table_name = 'schema_version'");
    return found && found->get_int64(0, 0).value_or(0) > 0;
}

} // namespace

Result<void> copy_file_in_child(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    auto partial = to;
    partial += ".partial";
    const std::string from_text = from.string();
    const std::string partial_text = partial.string();
    // Listed until renamed or removed: a crash in between leaves no copy for good.
    const platform::TemporaryIntent listed(partial);
    const auto ended = platform::fork_and_wait(
        [&] { return child_copy(from_text.c_str(), partial_text.c_str()); }, "copy " + from.string());
    if (!ended) {
        remove_quietly(partial);
        return std::unexpected(ended.error());
    }
    if (ended->signal || ended->exit_code != 0) {
        remove_quietly(partial);
        const int e = ended->signal ? EIO : ended->exit_code;
        return std::unexpected(
            io_error(fmt::format("copy {} to {}", from.string(), to.string()), e));
    }
    if (::rename(partial.c_str(), to.c_str()) != 0) {
        const int e = errno;
        remove_quietly(partial);
        return std::unexpected(io_error("rename " + partial.string(), e));
    }
    return {};
}

bool backup_file_name(std::string_view name) {
    if (name.ends_with(".partial")) name.remove_suffix(std::string_view(".partial").size());
    return name.size() > std::string_view("wrenlo-.duckdb").size() && name.starts_with("wrenlo-") &&
           name.ends_with(".duckdb");
}

Result<std::size_t> narrow_backup_folder(const std::filesystem::path& folder, bool made_here) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return 0;
    // A folder the user chose keeps its mode; the backups in it are ours whenever it was made
    // (folders made before the mark existed hold backups too).
    const bool ours = made_here || entry_exists(folder / BACKUP_FOLDER_MARK);
    return platform::make_private(folder, &backup_file_name, ours);
}

std::filesystem::path backups_dir(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    if (parent.empty()) parent = ".";
    return parent / "backups";
}

Result<std::filesystem::path> backup_database(db::Connection& conn,
                                              const std::filesystem::path& path,
                                              const std::filesystem::path& folder,
                                              std::string_view stamp) {
    if (auto r = conn.exec("CHECKPOINT"); !r) return std::unexpected(std::move(r.error()));
    auto made = platform::create_private_folders(folder);
    if (!made) return std::unexpected(std::move(made.error()));
    if (*made) {
        const int mark = ::open((folder / BACKUP_FOLDER_MARK).c_str(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (mark >= 0) ::close(mark);
    }
    const auto target = folder / fmt::format("wrenlo-{}.duckdb", stamp);
    if (auto r = copy_file_in_child(path, target); !r) return std::unexpected(std::move(r.error()));
    return target;
}

Result<void> stage_restore(const std::filesystem::path& path, const std::filesystem::path& backup) {
    if (!entry_exists(backup)) return fail(Errc::not_found, "backup not found: " + backup.string());
    std::error_code ec;
    if (std::filesystem::equivalent(backup, path, ec))
        return fail(Errc::invalid_argument, "cannot restore the database from itself");
    if (!is_wrenlo_database(backup))
        return fail(Errc::invalid_argument, "not a Wrenlo database: " + backup.string());
    return copy_file_in_child(backup, staged_restore_path(path));
}

void apply_pending_restore(const std::filesystem::path& path) {
    const auto staged = staged_restore_path(path);
    if (!entry_exists(staged)) return;
    std::error_code ec;
    if (!is_wrenlo_database(staged)) {
        auto rejected = staged;
        rejected += ".rejected";
        std::filesystem::rename(staged, rejected, ec);
        applog::durable("pending restore refused: the staged file is not a Wrenlo database; kept "
                        "it as " + applog::escape_control(rejected.string()));
        return;
    }
    const auto wal = wal_path(path);
    const auto previous = pre_restore_path(path);
    const auto previous_wal = pre_restore_wal_path(path);

    // The current database and its log step aside together; they are only dropped at the next
    // restore, so a restore that cannot be put in place brings both back.
    remove_quietly(previous);
    remove_quietly(previous_wal);
    const bool had_database = entry_exists(path);
    const bool had_wal = entry_exists(wal);
    if (had_database) {
        std::filesystem::rename(path, previous, ec);
        if (ec) {
            applog::durable(
                "pending restore failed to apply: cannot move the current database aside (" +
                ec.message() + ")");
            return;
        }
    }
    if (had_wal) {
        std::filesystem::rename(wal, previous_wal, ec);
        if (ec) {
            applog::durable(
                "pending restore failed to apply: cannot move the write-ahead log aside (" +
                ec.message() + ")");
            if (had_database) std::filesystem::rename(previous, path, ec);
            return;
        }
    }

    std::filesystem::rename(staged, path, ec);
    if (!ec) {
        applog::durable("applied pending database restore");
        return;
    }
    if (auto copied = copy_file_in_child(staged, path); copied) {
        remove_quietly(staged);
        applog::durable("applied pending database restore");
        return;
    } else {
        applog::durable("pending restore failed to apply: " + copied.error().message);
    }
    if (had_database) std::filesystem::rename(previous, path, ec);
    if (had_wal) std::filesystem::rename(previous_wal, wal, ec);
}

bool db_held_by_another_process(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    const bool held = locked_elsewhere(fd);
    ::close(fd);
    return held;
}

bool open_failure_is_other_instance(const std::filesystem::path& path,
                                    std::string_view error_text) {
    const auto has = [&](std::string_view needle) {
        return error_text.find(needle) != std::string_view::npos;
    };
    if (has("Conflicting lock is held") || has("Could not set lock on file")) return true;
    if (!entry_exists(path)) return has("database is locked");
    if (has("database is locked")) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = locked_elsewhere(fd);
    ::close(fd);
    return held;
}

} // namespace database
