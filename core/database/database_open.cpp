// Opening the database file: write-ahead log set aside on replay failure, extension
// downloads off, interrupted rebuilds recovered, migrations, parked detections put back,
// memory limit.
#include "core/database/database.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/database/parked_detections.hpp"
#include "core/database/index_repair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>

namespace database {

namespace {

// One row of the unit table: `factor` is how many bytes one `name` stands for.
struct Unit {
    std::string_view name;
    std::uint64_t factor;
};

// Decimal and binary units stand side by side and are not interchangeable: 1 GB is 1,000,000,000
// bytes, 1 GiB is 1,073,741,824. Names are compared exactly, so "gib" or "Gb" matches no row.
constexpr Unit units[] = {
    {"bytes", 1ULL},
    {"KB", 1'000ULL},
    {"MB", 1'000'000ULL},
    {"GB", 1'000'000'000ULL},
    {"TB", 1'000'000'000'000ULL},
    {"KiB", 1ULL << 10},
    {"MiB", 1ULL << 20},
    {"GiB", 1ULL << 30},
    {"TiB", 1ULL << 40},
};

constexpr std::uint64_t one_gib = 1ULL << 30;
constexpr std::uint64_t one_mib = 1ULL << 20;

// Converting a double outside the target's range to an integer is undefined in C++, so both ends
// are clamped before the cast. The negated comparison also sends NaN to 0.
std::uint64_t to_bytes(double value) {
    if (!(value > 0)) return 0;
    // The largest 64-bit value has no exact double and rounds up to 2^64, which no longer fits;
    // hence `>=` and not `>`.
    if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// "wrenlo.duckdb.wal.aside-20261217T073000Z", numbered when that name is taken already.
std::filesystem::path aside_name(const std::filesystem::path& wal) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    auto base = wal;
    base += std::string(".aside-") + stamp;
    auto candidate = base;
    std::error_code ec;
    // The stamp only resolves seconds, so a second log set aside within the same second gets "-2",
    // the next "-3". If the existence check itself fails it returns false, which ends the loop
    // with the current candidate.
    for (int n = 2; std::filesystem::exists(candidate, ec); ++n) {
        candidate = base;
        candidate += "-" + std::to_string(n);
    }
    return candidate;
}

// The log size at which a commit checkpoints by itself, unless the caller sets its own: past
// DuckDB's 16 MB, so that the checkpoint comes from the quiet looks of the running program
// (`db::checkpoint_when_quiet`) rather than inside the commit of a request that waits.
constexpr std::string_view kCommitCheckpointAt = "64MB";

Result<db::Connection> open_file(const std::filesystem::path& path,
                                 const db::EngineConfig& asked) {
    db::EngineConfig config = asked;
    // Appended only when the caller did not name the setting, so a caller's own threshold wins and
    // the key is not passed twice.
    if (std::ranges::none_of(config, [](const auto& kv) { return kv.first == "checkpoint_threshold"; }))
        config.emplace_back("checkpoint_threshold", kCommitCheckpointAt);
    auto database = db::Database::open(path, {.config = config});
    if (!database) return std::unexpected(std::move(database.error()));
    return db::Connection::connect(*database);
}

// The order matters: tables left under their scratch name get their real name back before the
// migrations run, and parked detections return only once the schema is up to date. A failure in
// any of these steps fails the open; lowering the memory limit cannot, since it returns nothing.
Result<db::Connection> finish_open(db::Connection conn) {
    if (auto r = forbid_extension_downloads(conn); !r) return std::unexpected(std::move(r.error()));
    if (auto r = db::recover_orphaned_rebuilds(conn); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = database_migrations::run_migrations(conn); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = restore_parked_detections(conn); !r)
        return std::unexpected(std::move(r.error()));
    lower_memory_limit(conn);
    return conn;
}

} // namespace

std::filesystem::path wal_path(const std::filesystem::path& db_path) {
    auto out = db_path;
    out += ".wal";
    return out;
}

// The new extension takes the place of ".duckdb" and repeats it: "wrenlo.duckdb" becomes
// "wrenlo.duckdb.restore-pending", in the same folder.
std::filesystem::path staged_restore_path(const std::filesystem::path& db_path) {
    auto out = db_path;
    return out.replace_extension("duckdb.restore-pending");
}

std::filesystem::path pre_restore_path(const std::filesystem::path& db_path) {
    auto out = db_path;
    return out.replace_extension("duckdb.pre-restore");
}

std::filesystem::path pre_restore_wal_path(const std::filesystem::path& db_path) {
    auto out = pre_restore_path(db_path);
    out += ".wal";
    return out;
}

// The decision rests on the wording of the engine's messages, so these texts have to be checked
// again whenever DuckDB is upgraded.
bool err_is_lock_conflict(std::string_view text) {
    return text.find("Conflicting lock is held") != std::string_view::npos ||
           text.find("Could not set lock on file") != std::string_view::npos ||
           text.find("database is locked") != std::string_view::npos;
}

Result<void> forbid_extension_downloads(db::Connection& conn) {
    return conn.exec("SET autoinstall_known_extensions = false;");
}

namespace {

// The engine skips a log it cannot make sense of without an error and drops it at the next
// write; a copy taken before the open is kept when the engine reports that it replayed nothing.
std::optional<std::filesystem::path> copy_wal_before_open(const std::filesystem::path& wal) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(wal, ec);
    // A missing log sets `ec` too, so no log, an empty log and a failed copy all give nullopt. The
    // open then goes on without a copy.
    if (ec || size == 0) return std::nullopt;
    auto copy = wal;
    copy += ".pre-open";
    std::filesystem::copy_file(wal, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return std::nullopt;
    return copy;
}

// Settles what becomes of the copy: it is either renamed to an aside name or removed. It is kept
// only when the engine reports a log size of 0 while the log file still exists, although the copy
// held bytes.
void keep_wal_copy_if_ignored(db::Connection& conn, const std::filesystem::path& wal,
                              const std::filesystem::path& copy) {
    std::error_code ec;
    auto r = conn.query("SELECT wal_size FROM pragma_database_size()");
    std::optional<std::uint64_t> replayed;
    if (r && r->row_count() == 1) {
        // The engine gives the size as text with a unit, such as "0 bytes", which the memory limit
        // parser reads as well. Text it cannot read leaves `replayed` empty, and the copy is then
        // dropped.
        if (auto text = r->get_text(0, 0)) replayed = parse_memory_limit(*text);
    }
    const auto copied = std::filesystem::file_size(copy, ec);
    if (ec || !replayed || *replayed > 0 || !std::filesystem::exists(wal, ec)) {
        std::filesystem::remove(copy, ec);
        return;
    }
    const auto aside = aside_name(wal);
    std::filesystem::rename(copy, aside, ec);
    if (ec) {
        std::filesystem::remove(copy, ec);
        return;
    }
    applog::durable(
        fmt::format("WAL replay error (the database ignored the {} bytes of its write-ahead log); "
                    "kept a copy of the WAL aside as {}",
                    copied, applog::escape_control(aside.filename().string())));
}

} // namespace

Result<db::Connection> open(const std::filesystem::path& path, const db::EngineConfig& config) {
    // Has to come before the open, because the engine may drop the log's content once it has the
    // file.
    const auto wal_copy = copy_wal_before_open(wal_path(path));
    auto conn = open_file(path, config);
    if (wal_copy) {
        std::error_code ec;
        // When the open failed, the original log has not been replaced by the copy's content, and
        // the code below deals with that log itself.
        if (conn)
            keep_wal_copy_if_ignored(*conn, wal_path(path), *wal_copy);
        else
            std::filesystem::remove(*wal_copy, ec);
    }
    if (!conn) {
        const std::string message = conn.error().message;
        const auto wal = wal_path(path);
        std::error_code ec;
        // Without a log beside the database the failure cannot come from replaying it, so the
        // error goes back unchanged.
        if (!std::filesystem::exists(wal, ec)) return conn;
        const bool held = db_held_by_another_process(path);
        const bool is_lock = err_is_lock_conflict(message);
        // Either sign is enough to leave the log alone. Renaming it under a running instance would
        // part that instance's latest commits from its database.
        if (held || is_lock) {
            applog::durable(fmt::format(
                "DB open failed with a WAL present — NOT deleting it (un-checkpointed data would "
                "be "
                "lost). lock_probe_held={} error_is_lock={}. Is a second instance running? ({})",
                held, is_lock, message));
            return conn;
        }
        // A log that cannot be replayed is kept for inspection, never deleted.
        const auto aside = aside_name(wal);
        std::filesystem::rename(wal, aside, ec);
        if (ec) {
            applog::durable(fmt::format(
                "WAL replay error ({}); could not move the WAL aside ({}); not retrying", message,
                ec.message()));
            return conn;
        }
        applog::durable(fmt::format("WAL replay error ({}); moved the WAL aside to {} and retrying",
                                    message, applog::escape_control(aside.filename().string())));
        // One retry only, now without the log: the database comes up as of its last checkpoint,
        // and the later changes stay in the file set aside.
        conn = open_file(path, config);
        if (!conn) return conn;
    }
    return finish_open(std::move(*conn));
}

// No file means no log, no interrupted rebuild and no parked rows to deal with, so only the
// migrations run. The memory limit is left as configured.
Result<db::Connection> open_in_memory(const db::EngineConfig& config) {
    auto database = db::Database::open_memory({.config = config});
    if (!database) return std::unexpected(std::move(database.error()));
    auto conn = db::Connection::connect(*database);
    if (!conn) return conn;
    if (auto r = database_migrations::run_migrations(*conn); !r)
        return std::unexpected(std::move(r.error()));
    return conn;
}

// Reads "<number> <unit>": "1.5 GiB" gives 1.5 * 1,073,741,824 = 1,610,612,736. Text without a
// blank, an unknown unit or two blanks in a row gives nullopt, and a negative number gives 0.
std::optional<std::uint64_t> parse_memory_limit(std::string_view text) {
    text = common::trim_ascii(text);
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view number = text.substr(0, blank);
    const std::string_view unit = text.substr(blank + 1);
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                     std::chars_format::general);
    // The number has to be used up to its end, so "12x GiB" is refused; `from_chars` also accepts
    // "inf" and "nan", which the last test refuses.
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return std::nullopt;
    for (const auto& u : units)
        if (u.name == unit) return to_bytes(value * static_cast<double>(u.factor));
    return std::nullopt;
}

// Takes `limit` as 80% of a total and aims at a quarter of that total, but not below 1 GiB. A
// limit of 8 GiB means a total of 10 GiB and gives 2560 MiB; 2 GiB would give 640 MiB and is
// raised to 1024. A limit of 1 GiB or less gives nullopt, so the result never raises it.
std::optional<std::uint64_t> lowered_memory_limit_mib(std::uint64_t limit) {
    std::uint64_t target = to_bytes(static_cast<double>(limit) / 0.8 * 0.25);
    if (target <= one_gib) target = one_gib;
    if (target >= limit) return std::nullopt;
    return target / one_mib;
}

void lower_memory_limit(db::Connection& conn) {
    // Starts from the engine's default, so that calling this twice gives the same limit. Computed
    // from its own result, 2560 MiB would shrink to 1024.
    if (!conn.exec("RESET memory_limit")) return;
    auto r = conn.query("SELECT current_setting('memory_limit')");
    if (!r || r->row_count() != 1) return;
    auto text = r->get_text(0, 0);
    if (!text) return;
    auto limit = parse_memory_limit(*text);
    if (!limit) return;
    auto mib = lowered_memory_limit_mib(*limit);
    if (!mib) return;
    if (auto set = conn.exec(fmt::format("SET memory_limit = '{}MiB'", *mib)); !set)
        std::fprintf(stderr, "[wrenlo] memory limit not lowered: %s\n",
                     set.error().message.c_str());
}

} // namespace database
