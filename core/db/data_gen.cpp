// Data generation: file fingerprints through stat(), the start-up probe, bursts and floods.
#include "core/db/data_gen.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace db {

namespace {

// Detects whether the database changed while a connection was held, by comparing the size and
// modification time of its files at both ends, and counts the changes in an atomic generation.
// for_connection first tries this on a throwaway probe database; if the probe fails or there is no
// file to watch, the tracker gets no files and on_release goes by the writer flag alone. Bumps
// also stamp the time, which lets in_flood tell a long run of close bumps from isolated ones. A
// per-thread flag set by BackgroundWrites lets on_release count background writers apart.
constexpr std::uint64_t burst_gap_ms = 1500;
constexpr std::uint64_t flood_length_ms = 3000;

thread_local bool background_writes = false;

// Bumps of a probe database: writes must change the fingerprint, reads must not.
bool probe_tracks_writes(const std::filesystem::path& folder) {
    // The probe sits in the database's own folder so that it meets the same file system; the
    // process id keeps two processes probing one folder apart.
    const auto probe = folder / (".wrenlo-datagen-probe-" + std::to_string(::getpid()) + ".duckdb");
    auto probe_wal = probe;
    probe_wal += ".wal";
    bool ok = false;
    {
        // One thread: a one-row table needs no worker pool, and a pool of one thread per core
        // is started and stopped for nothing at every open of the store.
        OpenOptions options;
        options.config = {{"threads", "1"}};
        auto database = Database::open(probe, options);
        if (database) {
            auto conn = Connection::connect(*database);
            if (conn && conn->exec("CREATE TABLE t (x INTEGER); CHECKPOINT;")) {
                DataGen files_only(TrackedFiles{probe, probe_wal});
                ok = true;
                // Five rounds of one insert and one read; the first round that breaks either
                // expectation ends the loop with ok false. Once ok is false the remaining steps of
                // the round are skipped too.
                for (int i = 0; i < 5 && ok; ++i) {
                    auto before = files_only.fingerprint();
                    ok = before && !before->unreadable() &&
                         conn->execute("INSERT INTO t VALUES (?)", {i}).has_value();
                    auto after_write = ok ? files_only.fingerprint() : std::nullopt;
                    ok = ok && after_write && !after_write->unreadable() && *after_write != *before;
                    auto count = ok ? conn->query("SELECT count(*) FROM t") : Result<QueryResult>{};
                    ok = ok && count && count->row_count() == 1 && count->get_int64(0, 0);
                    auto after_read = ok ? files_only.fingerprint() : std::nullopt;
                    ok = ok && after_read && *after_read == *after_write;
                }
            }
        }
    }
    // Done after the inner block, when the connection and database are closed. Errors go into ec
    // and are ignored, so a log that is already gone does no harm.
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    std::filesystem::remove(probe_wal, ec);
    return ok;
}

} // namespace

std::uint64_t mono_ms() {
    using namespace std::chrono;
    // Set on the first call, so elapsed time starts at about zero there. A call 2.5 s later gives
    // 2 * 1000 + 500 + 1,000,000 = 1,002,500.
    static const steady_clock::time_point t0 = steady_clock::now();
    const auto elapsed = steady_clock::now() - t0;
    const auto secs = duration_cast<seconds>(elapsed);
    const auto nanos = duration_cast<nanoseconds>(elapsed - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1'000'000 + 1'000'000;
}

bool operator==(const FileFingerprint& a, const FileFingerprint& b) {
    using S = FileFingerprint::State;
    // Checked first, so an unreadable fingerprint differs even from itself and comparisons treat
    // it as a change.
    if (a.state == S::unreadable || b.state == S::unreadable) return false;
    if (a.state != b.state) return false;
    // Size and time carry no meaning for an absent file, so two absent ones match without looking
    // at them.
    return a.state == S::absent || (a.size == b.size && a.mtime_ns == b.mtime_ns);
}

FileFingerprint file_fingerprint(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        FileFingerprint out;
        // Only a missing file counts as absent; another failure, such as denied permission, says
        // nothing about the file and must not pass for "not there".
        out.state =
            errno == ENOENT ? FileFingerprint::State::absent : FileFingerprint::State::unreadable;
        return out;
    }
    FileFingerprint out;
    out.state = FileFingerprint::State::present;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return out;
}

bool FingerprintPair::unreadable() const {
    return database.state == FileFingerprint::State::unreadable ||
           wal.state == FileFingerprint::State::unreadable;
}

DataGen::DataGen(std::optional<TrackedFiles> files, MonoClock clock)
    : files_(std::move(files)), clock_(std::move(clock)) {}

std::shared_ptr<DataGen> DataGen::for_connection(Connection& conn, MonoClock clock) {
    std::optional<TrackedFiles> files;
    auto path =
        conn.query("SELECT path FROM duckdb_databases() WHERE database_name = current_database()");
    std::optional<std::string> text;
    if (path && path->row_count() == 1) text = path->get_text(0, 0);
    if (text && !text->empty() && *text != ":memory:") {
        const std::filesystem::path database(*text);
        const auto folder = database.parent_path();
        // A bare file name has no parent path, hence no folder to probe, and the database goes
        // untracked.
        if (!folder.empty()) {
            const bool tracks = probe_tracks_writes(folder);
            std::fprintf(stderr, "[wrenlo] data generation: file metadata %s writes\n",
                         tracks ? "tracks" : "does NOT track — every release bumps");
            if (tracks) {
                auto wal = database;
                wal += ".wal";
                files = TrackedFiles{database, wal};
            }
        }
    }
    return std::make_shared<DataGen>(std::move(files), std::move(clock));
}

std::uint64_t DataGen::now() const {
    return clock_ ? clock_() : mono_ms();
}

void DataGen::bump() {
    const std::uint64_t t = now();
    // The exchange hands this bump the stamp it replaces in one step. Another thread may have
    // stored a later time already, so the gap is clamped to 0 rather than wrapping around.
    const std::uint64_t previous = last_bump_.exchange(t);
    const std::uint64_t gap = previous > t ? 0 : t - previous;
    // Bumps at 1,000,000 and 1,001,000 share a burst (gap 1000); one at 1,003,000 comes 2000 later
    // and starts a new burst.
    if (previous == 0 || gap > burst_gap_ms) burst_start_.store(t);
    generation_.fetch_add(1);
}

bool DataGen::in_flood() const {
    const std::uint64_t last = last_bump_.load();
    if (last == 0) return false;
    const std::uint64_t t = now();
    const std::uint64_t age = t > last ? t - last : 0;
    if (age > burst_gap_ms) return false;
    const std::uint64_t start = burst_start_.load();
    // Measured up to the last bump, not to now, so quiet time does not lengthen a burst. Bumps
    // every second from 1,000,000 to 1,003,000 give 3000, a flood.
    const std::uint64_t length = last > start ? last - start : 0;
    return length >= flood_length_ms;
}

bool DataGen::moved_only_in_background(std::uint64_t generation_then,
                                       std::uint64_t background_then) const {
    // If the generation went from 5 to 8 and the background count from 2 to 5, both moved by 3 and
    // the answer is true; one foreground bump more makes it 4 against 3.
    return current() - generation_then == background() - background_then;
}

std::optional<FingerprintPair> DataGen::fingerprint() const {
    if (!files_) return std::nullopt;
    return FingerprintPair{file_fingerprint(files_->database), file_fingerprint(files_->wal)};
}

void DataGen::on_release(const std::optional<FingerprintPair>& at_lock, bool writer) {
    if (!files_ && !writer) return;
    // Stays true unless two readable fingerprints prove otherwise, so a missing or unreadable one
    // costs an extra bump instead of hiding a write. With tracked files, a reader's release bumps
    // as well if the files moved meanwhile.
    bool changed = true;
    if (files_ && at_lock && !at_lock->unreadable()) {
        auto now_pair = fingerprint();
        changed = !now_pair || now_pair->unreadable() || *now_pair != *at_lock;
    }
    if (!changed) return;
    if (writer && background_writes) background_.fetch_add(1);
    bump();
}

// Keeping the old flag lets an inner guard end without clearing the mark of the outer one.
BackgroundWrites::BackgroundWrites() : saved_(background_writes) {
    background_writes = true;
}

BackgroundWrites::~BackgroundWrites() {
    background_writes = saved_;
}

bool BackgroundWrites::active() {
    return background_writes;
}

} // namespace db
