// The data generation: a counter that advances whenever the database files changed while a
// connection was held, so views and caches can tell whether what they computed is stale.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace db {

/// Milliseconds on a process-wide monotonic clock; the first call reads 1,000,000, so the value
/// never comes near 0 (0 means "never" in the generation's time stamps). Never fails.
std::uint64_t mono_ms();

/// A source of `mono_ms`-like times; tests inject their own.
using MonoClock = std::function<std::uint64_t()>;

/// What `stat()` says about one file: size and modification time, absent, or unreadable.
struct FileFingerprint {
    enum class State { present, absent, unreadable };
    State state = State::unreadable;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

/// Equal when both are absent, or both present with the same size and time; an unreadable
/// fingerprint equals nothing.
bool operator==(const FileFingerprint& a, const FileFingerprint& b);

/// Reads the file's metadata without opening it (opening and closing a database file in this
/// process would drop the engine's POSIX record lock). Never fails: see the states.
FileFingerprint file_fingerprint(const std::filesystem::path& path);

/// The fingerprints of the database file and of its write-ahead log.
struct FingerprintPair {
    FileFingerprint database;
    FileFingerprint wal;
    bool unreadable() const;
    friend bool operator==(const FingerprintPair&, const FingerprintPair&) = default;
};

/// The database file and its write-ahead log ("<database>.wal").
struct TrackedFiles {
    std::filesystem::path database;
    std::filesystem::path wal;
};

/// The generation counter shared by the writer and the read pools of one database.
class DataGen {
public:
    /// A tracker; without files every writer release bumps and no reader release does.
    explicit DataGen(std::optional<TrackedFiles> files, MonoClock clock = {});

    /// The tracker for the database of `conn`: files are tracked only when the database has a
    /// file and a probe database beside it shows that file metadata follows writes and stays
    /// still on reads (one line on stderr says which). Never fails.
    static std::shared_ptr<DataGen> for_connection(Connection& conn, MonoClock clock = {});

    /// The generation, 1 at creation.
    std::uint64_t current() const { return generation_.load(); }
    /// Advances the generation by one and maintains the burst bookkeeping.
    void bump();
    /// True while a burst of bumps has lasted 3 s or more and its last bump is at most 1.5 s old.
    bool in_flood() const;
    /// Number of bumps made by writer releases on background-writer threads.
    std::uint64_t background() const { return background_.load(); }
    /// True when every generation step since the two snapshots came from background writers.
    bool moved_only_in_background(std::uint64_t generation_then,
                                  std::uint64_t background_then) const;

    const std::optional<TrackedFiles>& files() const { return files_; }
    /// The current fingerprint pair, or nothing when no files are tracked.
    std::optional<FingerprintPair> fingerprint() const;

    /// The release rule of both guards: `at_lock` is what `fingerprint()` gave when the
    /// connection was taken. Readers never bump without tracked files and never count as
    /// background.
    void on_release(const std::optional<FingerprintPair>& at_lock, bool writer);

private:
    std::uint64_t now() const;

    std::optional<TrackedFiles> files_;
    MonoClock clock_;
    std::atomic<std::uint64_t> generation_{1};
    std::atomic<std::uint64_t> last_bump_{0};
    std::atomic<std::uint64_t> burst_start_{0};
    std::atomic<std::uint64_t> background_{0};
};

/// Marks the current thread as a background writer while it lives; guards nest and the previous
/// state comes back when one ends. Writer releases on such a thread count as background.
class BackgroundWrites {
public:
    BackgroundWrites();
    ~BackgroundWrites();
    BackgroundWrites(const BackgroundWrites&) = delete;
    BackgroundWrites& operator=(const BackgroundWrites&) = delete;

    /// Whether the current thread is a background writer.
    static bool active();

private:
    bool saved_;
};

} // namespace db
