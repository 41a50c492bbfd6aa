// Change journal: revision bumps, change rows with bound values only, reading from a cursor,
// and the wake-up channel with its per-thread coalescing.
#include "core/journal/journal.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/data_gen.hpp"
#include "core/db/sql_ladder.hpp"
#include "core/db/transaction.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

namespace journal {

namespace {

// Writes rows to the change journal and wakes the threads that wait for them. A change to a photo
// first raises images.rev and then stores a row carrying the raised value, so the UPDATE must come
// before the read or insert. Long lists are worked through in chunks, with values bound and only
// placeholders spliced into the SQL. Writers reach notify_written, which bumps a shared counter at
// once or, inside coalesce_wakeups, at most once per window on that thread. Readers subscribe,
// wait for the counter to move and fetch rows after their cursor with read_since.
constexpr std::size_t chunk_size = 500;
// Shortest time in milliseconds between two wake-ups of a thread that runs inside
// coalesce_wakeups.
constexpr std::uint64_t coalesce_ms = 250;

// The counter is read and written under the mutex. It tells a waiter that something was written
// since it last looked, not what or how much.
struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t counter = 0;
};

// One channel for the whole process, built on first use, which C++ makes safe when several threads
// arrive together.
Channel& writes() {
    static Channel channel;
    return channel;
}

std::mutex clock_mutex;
std::function<std::uint64_t()> test_clock;

std::uint64_t now_ms() {
    {
        std::lock_guard lock(clock_mutex);
        // The test clock runs with the mutex held, so it must not call set_clock_for_tests: the
        // mutex is not recursive and the thread would block itself.
        if (test_clock) return test_clock();
    }
    return db::mono_ms();
}

// The time of the thread's last wake-up, or of the start of its coalescing, and whether a write
// has gone unannounced since.
struct Coalescing {
    std::uint64_t last = 0;
    bool pending = false;
};
// Empty means that the thread is not coalescing and each notification wakes the readers at once.
// Threads started by the work do not inherit it.
thread_local std::optional<Coalescing> coalescing;

void wake() {
    auto& channel = writes();
    {
        std::lock_guard lock(channel.mutex);
        // Raised under the mutex, so that a waiter cannot miss the change between testing the
        // counter and going to sleep.
        ++channel.counter;
    }
    channel.cv.notify_all();
}

// `format` must hold %.*s and then %s, in that order. `what` is printed by its length and so needs
// no terminating zero.
void report(const char* format, std::string_view what, const std::string& error) {
    std::fprintf(stderr, format, static_cast<int>(what.size()), what.data(), error.c_str());
}

// "?, ?, ?" for n placeholders: the only text spliced into the chunk statements.
std::string placeholders(std::size_t n) {
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i)
        out += i ? ", ?" : "?";
    return out;
}

std::optional<std::int64_t> record_for_lookup(db::Connection& conn, std::string_view sql,
                                              std::int64_t id, std::string_view kind,
                                              const nlohmann::json* payload) {
    auto r = conn.execute(sql, {id});
    // A failed query, an unknown id and a photo without an lr_id all end here alike: no row and no
    // report.
    if (!r || r->row_count() == 0) return std::nullopt;
    auto lr_id = r->get_text(0, 0);
    if (!lr_id) return std::nullopt;
    return record_change(conn, *lr_id, kind, payload);
}

} // namespace

namespace {

std::optional<std::int64_t> insert_text(db::Connection& conn, std::optional<std::string_view> lr_id,
                                        std::optional<std::string_view> catalog,
                                        std::string_view kind, std::optional<std::int64_t> rev,
                                        const std::optional<std::string>& payload_text) {
    // Kept prepared: every analysed photo records changes, one by one.
    auto r = conn.execute_kept(
        "INSERT INTO changes (lr_id, catalog, kind, rev, payload) VALUES (?, ?, ?, ?, ?) "
        "RETURNING seq",
        {lr_id, catalog, kind, rev, payload_text});
    // Success requires the seq that RETURNING gives back. Otherwise the failure goes to stderr and
    // the caller gets nothing, so a journal error does not interrupt its work.
    if (!r || r->row_count() != 1 || !r->get_int64(0, 0)) {
        report("[wrenlo] journal: insert %.*s failed: %s\n", kind,
               r ? "no seq returned" : r.error().message);
        return std::nullopt;
    }
    notify_written();
    return r->get_int64(0, 0);
}

std::optional<std::int64_t> record_change_text(db::Connection& conn, std::string_view lr_id,
                                               std::string_view kind,
                                               const std::optional<std::string>& payload_text) {
    auto bumped =
        conn.execute_kept("UPDATE images SET rev = COALESCE(rev, 0) + 1 WHERE lr_id = ?", {lr_id});
    // No row changed means that the photo is not in the table: there is no revision to quote, so
    // no change is written and nothing is reported.
    if (!bumped || bumped->rows_changed() == 0) return std::nullopt;
    // Read after the UPDATE, so the change carries the raised revision: a photo at 4 goes to 5 and
    // its row says 5, while a NULL revision becomes 1.
    auto row = conn.execute_kept("SELECT rev, catalog FROM images WHERE lr_id = ?", {lr_id});
    if (!row || row->row_count() == 0) return std::nullopt;
    return insert_text(conn, lr_id, row->get_text(0, 1), kind, row->get_int64(0, 0),
                       payload_text);
}

std::optional<std::string> payload_text(const nlohmann::json* payload) {
    if (!payload) return std::nullopt;
    // Compact text with non-ASCII characters left as they are. The replace handler puts U+FFFD for
    // invalid UTF-8, where the default handler would throw.
    return payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::optional<std::int64_t> insert(db::Connection& conn, std::optional<std::string_view> lr_id,
                                   std::optional<std::string_view> catalog, std::string_view kind,
                                   std::optional<std::int64_t> rev, const nlohmann::json* payload) {
    return insert_text(conn, lr_id, catalog, kind, rev, payload_text(payload));
}

std::optional<std::int64_t> record_change(db::Connection& conn, std::string_view lr_id,
                                          std::string_view kind, const nlohmann::json* payload) {
    return record_change_text(conn, lr_id, kind, payload_text(payload));
}

// Nothing reaches the database here. The note owns copies of its strings and the payload is
// already text, so the caller's values may go away before the group is written. The function
// pointer tells the group how to write its notes.
void note_change(db::GroupedWrite& write, std::string_view lr_id, std::string_view kind,
                 const nlohmann::json* payload) {
    write.changes.push_back(
        db::ChangeNote{std::string(lr_id), std::string(kind), payload_text(payload)});
    write.record_changes = &record_noted_changes;
}

namespace {

/// A noted photo's raised revision, as read back.
struct Raised {
    bool found = false;
    std::optional<std::string> catalog;
    std::optional<std::int64_t> rev;
};

/// Raises the revisions of the photos of the notes at `at` (each photo at most once) and reads
/// them back into `raised`. The first failing statement is returned.
Result<void> raise_revisions(db::Connection& conn, std::span<const db::ChangeNote> notes,
                             std::span<const std::size_t> at, std::vector<Raised>& raised) {
    std::vector<db::Param> keys;
    keys.reserve(at.size());
    for (std::size_t i : at)
        keys.emplace_back(notes[i].lr_id);
    const std::string list = placeholders(at.size());
    auto run = [&](const std::string& sql) {
        // A single photo always gives the same SQL, which is worth keeping prepared; longer lists
        // here vary in length and are run without keeping them.
        return at.size() == 1 ? conn.execute_kept(sql, keys) : conn.execute(sql, keys);
    };
    // A plain UPDATE, then the read (see `write_lr_id_chunk`).
    if (auto bumped = run("UPDATE images SET rev = COALESCE(rev, 0) + 1 WHERE lr_id IN (" + list + ")");
        !bumped)
        return std::unexpected(bumped.error());
    auto rows = run("SELECT lr_id, catalog, rev FROM images WHERE lr_id IN (" + list + ")");
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto lr_id = rows->get_text(r, 0);
        if (!lr_id) continue;
        // The rows come back in no fixed order, so each is matched to its note by lr_id. `i`
        // indexes the full list of notes, not the chunk.
        for (std::size_t i : at)
            if (notes[i].lr_id == *lr_id)
                raised[i] = Raised{true, rows->get_text(r, 1), rows->get_int64(r, 2)};
    }
    return {};
}

/// `write_noted` when no photo is noted twice: per chunk the revisions are raised, then the
/// change rows are inserted from the raised rows themselves (one statement instead of a read
/// and an insert), in the notes' order; a photo without a row gets none.
Result<std::size_t> write_noted_once_each(db::Connection& conn,
                                          std::span<const db::ChangeNote> notes) {
    std::size_t total = 0;
    for (std::size_t offset = 0; offset < notes.size(); offset += chunk_size) {
        const std::size_t n = std::min(chunk_size, notes.size() - offset);
        // After padding, keys.size() may exceed n. The placeholders must follow keys.size(),
        // whereas only the first n entries are notes.
        std::vector<db::Param> keys;
        keys.reserve(db::ladder_rung(n));
        for (std::size_t i = offset; i < offset + n; ++i)
            keys.emplace_back(notes[i].lr_id);
        // Lists of a few lengths, so that each statement is prepared once and kept.
        db::pad_to_rung(keys);
        if (auto bumped = conn.execute_kept(
                "UPDATE images SET rev = COALESCE(rev, 0) + 1 WHERE lr_id IN (" +
                    placeholders(keys.size()) + ")",
                keys);
            !bumped)
            return std::unexpected(bumped.error());
        if (n == 1) {
            // One photo (an identified photo's own note): its row found through the lr_id
            // index, where a join with the VALUES list scans the whole table.
            const db::ChangeNote& note = notes[offset];
            auto one = conn.execute_kept(
                "INSERT INTO changes (lr_id, catalog, kind, rev, payload) "
                "SELECT lr_id, catalog, CAST(? AS VARCHAR), rev, CAST(? AS VARCHAR) FROM images "
                "WHERE lr_id = ?",
                {note.kind, note.payload, note.lr_id});
            if (!one) return std::unexpected(one.error());
            total += static_cast<std::size_t>(one->rows_changed());
            continue;
        }
        // Rows in the notes' order: their seq follow it. The list is padded with empty rows,
        // which join no photo.
        std::vector<db::Param> params;
        std::string values;
        params.reserve(keys.size() * 4);
        for (std::size_t r = 0; r < keys.size(); ++r) {
            // The casts in the first row give the columns of the list their types; the rows after
            // it can then be plain placeholders.
            values += r ? ", (?, ?, ?, ?)" : "(CAST(? AS BIGINT), CAST(? AS VARCHAR), "
                                             "CAST(? AS VARCHAR), CAST(? AS VARCHAR))";
            if (r >= n) {
                params.insert(params.end(), 4, db::Param(nullptr));
                continue;
            }
            const db::ChangeNote& note = notes[offset + r];
            // The note's position in the full list, used only by ORDER BY, because a join alone
            // promises no row order.
            params.emplace_back(static_cast<std::int64_t>(offset + r));
            params.emplace_back(note.lr_id);
            params.emplace_back(note.kind);
            params.emplace_back(note.payload);
        }
        auto inserted = conn.execute_kept(
            "INSERT INTO changes (lr_id, catalog, kind, rev, payload) "
            "SELECT i.lr_id, i.catalog, n.kind, i.rev, n.payload FROM (VALUES " +
                values +
                ") AS n(ord, lr_id, kind, payload) JOIN images i ON i.lr_id = "
                "n.lr_id ORDER BY n.ord",
            params);
        if (!inserted) return std::unexpected(inserted.error());
        total += static_cast<std::size_t>(inserted->rows_changed());
    }
    return total;
}

/// The statements of `record_noted_changes` inside its transaction; returns the rows written.
Result<std::size_t> write_noted(db::Connection& conn, std::span<const db::ChangeNote> notes) {
    // Round k raises each photo's k-th note, so a photo noted twice gets two revisions in the
    // notes' order, as one by one.
    std::vector<std::size_t> round_of(notes.size(), 0);
    std::size_t rounds = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (notes[j].lr_id == notes[i].lr_id) round_of[i] = round_of[j] + 1;
        rounds = std::max(rounds, round_of[i] + 1);
    }
    if (rounds == 1) return write_noted_once_each(conn, notes);
    std::vector<Raised> raised(notes.size());
    // Each round reads its revisions back before the next one raises them again. With A at
    // revision 4, its three notes get 5, 6 and 7.
    for (std::size_t round = 0; round < rounds; ++round) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (round_of[i] == round) at.push_back(i);
        for (std::size_t offset = 0; offset < at.size(); offset += chunk_size) {
            const std::span<const std::size_t> chunk(
                at.data() + offset, std::min(chunk_size, at.size() - offset));
            if (auto done = raise_revisions(conn, notes, chunk, raised); !done)
                return std::unexpected(done.error());
        }
    }
    // The inserts wait until all rounds are done. Inserting after each round would place a photo's
    // second note behind other photos' later notes and break the notes' order.
    std::size_t total = 0;
    for (std::size_t offset = 0; offset < notes.size(); offset += chunk_size) {
        std::string values;
        std::vector<db::Param> params;
        std::size_t rows = 0;
        for (std::size_t i = offset; i < std::min(notes.size(), offset + chunk_size); ++i) {
            // A note without a photo row is left out, so the number of rows, and with it the SQL,
            // is known only after this loop.
            if (!raised[i].found) continue;
            values += rows++ ? ", (?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?)";
            params.emplace_back(notes[i].lr_id);
            params.emplace_back(raised[i].catalog);
            params.emplace_back(notes[i].kind);
            params.emplace_back(raised[i].rev);
            params.emplace_back(notes[i].payload);
        }
        if (rows == 0) continue;
        // Rows in the notes' order: their seq follow it.
        const std::string sql =
            "INSERT INTO changes (lr_id, catalog, kind, rev, payload) VALUES " + values;
        auto inserted = rows == 1 ? conn.execute_kept(sql, params) : conn.execute(sql, params);
        if (!inserted) return std::unexpected(inserted.error());
        total += static_cast<std::size_t>(inserted->rows_changed());
    }
    return total;
}

} // namespace

// Writes all notes in one transaction and falls back to single writes when that fails, so that one
// bad note does not cost the others. If no transaction can be begun, the single writes follow
// directly, without a report.
void record_noted_changes(db::Connection& conn, std::span<const db::ChangeNote> notes) {
    if (notes.empty()) return;
    if (auto tx = db::Transaction::begin(conn)) {
        auto written = write_noted(conn, notes);
        if (written) {
            if (auto committed = tx->commit(); committed) {
                // Only after the commit: a reader woken earlier would look for rows it cannot see
                // yet.
                if (*written > 0) notify_written();
                return;
            } else {
                // A failed commit is handled like a failed statement: rollback, report, then the
                // single writes.
                written = std::unexpected(committed.error());
            }
        }
        // The rollback must come before the single writes. It undoes the revisions raised so far,
        // which would otherwise be raised a second time, and ends the failed transaction.
        tx->rollback();
        report("[wrenlo] journal: %.*s noted changes written one by one: %s\n",
               std::to_string(notes.size()), written.error().message);
    }
    // Each of these writes reports its own failed insert and sends its own notification.
    for (const db::ChangeNote& note : notes)
        (void)record_change_text(conn, note.lr_id, note.kind, note.payload);
}

namespace {

// For a caller that already holds a transaction. An error is returned instead of being followed by
// single writes, which could not succeed inside an aborted transaction.
Result<std::size_t> write_noted_in_transaction(db::Connection& conn,
                                               std::span<const db::ChangeNote> notes) {
    if (notes.empty()) return std::size_t{0};
    return write_noted(conn, notes);
}

} // namespace

// Pairs the writer with the wake-up, since write_noted_in_transaction does not notify anyone
// itself.
const db::ChangeStatements noted_changes_in_transaction{&write_noted_in_transaction,
                                                        &notify_written};

std::optional<std::int64_t> record_change_for_image(db::Connection& conn, std::int64_t image_id,
                                                    std::string_view kind,
                                                    const nlohmann::json* payload) {
    return record_for_lookup(conn, "SELECT lr_id FROM images WHERE id = ?", image_id, kind,
                             payload);
}

std::optional<std::int64_t> record_change_for_detection(db::Connection& conn,
                                                        std::int64_t detection_id,
                                                        std::string_view kind,
                                                        const nlohmann::json* payload) {
    // The change belongs to the photo, so the detection is traced to its image and it is the
    // image's revision that rises.
    return record_for_lookup(
        conn, "SELECT i.lr_id FROM detections d JOIN images i ON i.id = d.image_id WHERE d.id = ?",
        detection_id, kind, payload);
}

std::size_t record_changes_for_images(db::Connection& conn, std::span<const std::int64_t> image_ids,
                                      std::string_view kind) {
    std::size_t total = 0;
    // 1,200 ids run as chunks of 500, 500 and 200. Each chunk stands alone: a failed one is
    // reported and skipped and the rest still run.
    for (std::size_t offset = 0; offset < image_ids.size(); offset += chunk_size) {
        const auto chunk =
            image_ids.subspan(offset, std::min(chunk_size, image_ids.size() - offset));
        std::vector<db::Param> ids(chunk.begin(), chunk.end());
        const std::string list = placeholders(chunk.size());
        // One photo at a time (each identified photo) keeps its two statements prepared; longer
        // lists vary in length and are prepared once each.
        auto run = [&](const std::string& sql, const std::vector<db::Param>& params) {
            return chunk.size() == 1 ? conn.execute_kept(sql, params) : conn.execute(sql, params);
        };
        // An id that occurs twice in a chunk raises its photo once, since IN matches a row once;
        // the insert below likewise writes one row.
        auto bumped = run(
            "UPDATE images SET rev = COALESCE(rev, 0) + 1 WHERE id IN (" + list + ")", ids);
        if (!bumped) {
            report("[wrenlo] journal: rev bump for %.*s photos failed: %s\n",
                   std::to_string(chunk.size()), bumped.error().message);
            continue;
        }
        std::vector<db::Param> params;
        params.reserve(ids.size() + 1);
        // The kind goes first because its placeholder, in the SELECT list, comes before those of
        // the IN list.
        params.emplace_back(kind);
        params.insert(params.end(), ids.begin(), ids.end());
        auto inserted = run(
            "INSERT INTO changes (lr_id, catalog, kind, rev) SELECT lr_id, catalog, ?, rev "
            "FROM images WHERE id IN (" +
                list + ")",
            params);
        if (!inserted) {
            report("[wrenlo] journal: insert %.*s failed: %s\n", kind, inserted.error().message);
            continue;
        }
        total += static_cast<std::size_t>(inserted->rows_changed());
    }
    // One notification for the whole call, and none when no row was written.
    if (total > 0) notify_written();
    return total;
}

namespace {

/// One chunk of `record_changes_for_lr_ids`: the revision bump, the read of the raised
/// revisions and the change rows. The first failing statement is reported on stderr and ends
/// the chunk (inside a transaction DuckDB has then aborted it).
Result<std::size_t> write_lr_id_chunk(
    db::Connection& conn, std::span<const std::string> chunk, std::string_view kind,
    const std::function<nlohmann::json(const std::string& lr_id)>& payload_of) {
    // Each photo once, as the IN list of the UPDATE counts it.
    std::vector<std::string_view> photos;
    // Keeps the first occurrence of each lr_id. Without this the join below would write one row
    // per repetition, all with the same revision. The views point into `chunk`, whose strings must
    // stay in place until the end.
    photos.reserve(chunk.size());
    {
        std::set<std::string_view> seen;
        for (const std::string& lr_id : chunk)
            if (seen.insert(lr_id).second) photos.push_back(lr_id);
    }
    // Lists of a few lengths, so that each statement is prepared once and kept: the plug-in's
    // confirmations come many times a second, each with a list of its own length.
    std::vector<db::Param> keys(photos.begin(), photos.end());
    db::pad_to_rung(keys);
    // A plain UPDATE, then the rows inserted from the raised ones: DuckDB runs an UPDATE ...
    // RETURNING as a delete and insert, which a photo's detections (foreign keys) refuse.
    auto raised = conn.execute_kept("UPDATE images SET rev = COALESCE(rev, 0) + 1 WHERE lr_id IN (" +
                                        placeholders(keys.size()) + ")",
                                    keys);
    if (!raised) {
        report("[wrenlo] journal: rev bump for %.*s photos failed: %s\n",
               std::to_string(chunk.size()), raised.error().message);
        return std::unexpected(raised.error());
    }
    // The photos beside their payloads, padded with empty pairs, which join no photo; the rows
    // go in in the table's order (their seq follow it).
    std::vector<db::Param> params;
    params.reserve(1 + 2 * keys.size());
    params.emplace_back(kind);
    std::string values;
    for (std::size_t r = 0; r < keys.size(); ++r) {
        values += r ? ", (?, ?)" : "(CAST(? AS VARCHAR), CAST(? AS VARCHAR))";
        // Entries past photos.size() exist only because the list was padded to a length shared
        // with other calls.
        if (r >= photos.size()) {
            params.insert(params.end(), 2, db::Param(nullptr));
            continue;
        }
        const std::string lr_id(photos[r]);
        params.emplace_back(lr_id);
        // Called once per distinct photo, after the revision bump, and also for an lr_id without a
        // row, whose payload then joins nothing.
        params.emplace_back(
            payload_of(lr_id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    auto inserted = conn.execute_kept(
        "INSERT INTO changes (lr_id, catalog, kind, rev, payload) SELECT i.lr_id, i.catalog, "
        "CAST(? AS VARCHAR), i.rev, n.payload FROM images i JOIN (VALUES " +
            values + ") AS n(lr_id, payload) ON i.lr_id = n.lr_id ORDER BY i.rowid",
        params);
    if (!inserted) {
        report("[wrenlo] journal: insert %.*s failed: %s\n", kind, inserted.error().message);
        return std::unexpected(inserted.error());
    }
    // Counts rows actually inserted, so unknown lr_ids do not add to it.
    return static_cast<std::size_t>(inserted->rows_changed());
}

} // namespace

std::size_t record_changes_for_lr_ids(
    db::Connection& conn, std::span<const std::string> lr_ids, std::string_view kind,
    const std::function<nlohmann::json(const std::string& lr_id)>& payload_of) {
    std::size_t total = 0;
    // A chunk that fails has already been reported by write_lr_id_chunk; it adds nothing to the
    // total and the next one still runs.
    for (std::size_t offset = 0; offset < lr_ids.size(); offset += chunk_size)
        if (auto written = write_lr_id_chunk(
                conn, lr_ids.subspan(offset, std::min(chunk_size, lr_ids.size() - offset)), kind,
                payload_of))
            total += *written;
    if (total > 0) notify_written();
    return total;
}

// The strict counterpart of record_changes_for_lr_ids: it stops at the first failing chunk and
// returns the error, so that the caller can abandon its transaction. It does not call
// notify_written, which is left to the caller once the rows are visible.
Result<std::size_t> write_changes_for_lr_ids(
    db::Connection& conn, std::span<const std::string> lr_ids, std::string_view kind,
    const std::function<nlohmann::json(const std::string& lr_id)>& payload_of) {
    std::size_t total = 0;
    for (std::size_t offset = 0; offset < lr_ids.size(); offset += chunk_size) {
        auto written = write_lr_id_chunk(
            conn, lr_ids.subspan(offset, std::min(chunk_size, lr_ids.size() - offset)), kind,
            payload_of);
        if (!written) return std::unexpected(written.error());
        total += *written;
    }
    return total;
}

// Must run while the photos are still in the images table, because it takes their catalog and
// revision from there. It writes nothing; the result is kept for record_removed.
std::vector<RemovedPhoto> prepare_removed(db::Connection& conn,
                                          std::span<const std::string> lr_ids) {
    std::vector<RemovedPhoto> out;
    for (std::size_t offset = 0; offset < lr_ids.size(); offset += chunk_size) {
        const auto chunk = lr_ids.subspan(offset, std::min(chunk_size, lr_ids.size() - offset));
        std::vector<db::Param> params(chunk.begin(), chunk.end());
        auto r = conn.execute(
            "SELECT lr_id, catalog, COALESCE(rev, 0) + 1 FROM images WHERE lr_id IN (" +
                placeholders(chunk.size()) + ")",
            params);
        // A chunk that cannot be read adds no photos to the result, and the others are still
        // prepared.
        if (!r) continue;
        for (std::size_t i = 0; i < r->row_count(); ++i) {
            auto lr_id = r->get_text(i, 0);
            auto rev = r->get_int64(i, 2);
            if (!lr_id || !rev) continue;
            out.push_back({*lr_id, r->get_text(i, 1), *rev});
        }
    }
    return out;
}

std::size_t record_removed(db::Connection& conn, std::span<const RemovedPhoto> removed) {
    std::size_t written = 0;
    for (const auto& photo : removed) {
        std::optional<std::string_view> catalog;
        if (photo.catalog) catalog = *photo.catalog;
        // Uses insert and not record_change, which needs the photo's row to raise its revision and
        // would write nothing once the row is gone.
        if (insert(conn, photo.lr_id, catalog, photo_removed, photo.rev, nullptr)) ++written;
    }
    return written;
}

std::optional<std::int64_t> record_catalog_change(db::Connection& conn, std::string_view catalog,
                                                  std::string_view kind,
                                                  const nlohmann::json* payload) {
    // The change concerns a whole catalog, so it has neither photo nor revision and no image row
    // is touched.
    return insert(conn, std::nullopt, catalog, kind, std::nullopt, payload);
}

std::optional<std::int64_t> record_reset(db::Connection& conn) {
    // A reset names no photo, catalog or revision, and has no payload.
    return insert(conn, std::nullopt, std::nullopt, reset, std::nullopt, nullptr);
}

std::size_t journal_threshold_change(db::Connection& conn, double old_threshold,
                                     double new_threshold) {
    // Ordering the two makes the range the same whichever way the threshold moves. The query takes
    // low <= confidence < high, the values for which "confidence >= threshold" changes its answer.
    // From 0.5 to 0.7, 0.5 is in and 0.7 is out; equal thresholds select nothing.
    const double low = std::min(old_threshold, new_threshold);
    const double high = std::max(old_threshold, new_threshold);
    auto r =
        conn.execute("SELECT DISTINCT i.lr_id FROM detections d JOIN images i ON i.id = d.image_id "
                     "WHERE i.lr_id IS NOT NULL "
                     "AND d.state IS NOT NULL AND d.state NOT IN ('validated', 'overridden') "
                     "AND NOT COALESCE(d.manual, false) "
                     "AND d.rtdetr_confidence IS NOT NULL AND d.rtdetr_confidence >= ? AND "
                     "d.rtdetr_confidence < ? "
                     "AND (COALESCE(d.insect_gated, false) "
                     "     OR (COALESCE(d.state, '') <> 'rejected' AND d.candidates IS NOT NULL "
                     "         AND d.candidates NOT IN ('', '[]', 'null')) "
                     "     OR d.validated_species IS NOT NULL "
                     "     OR d.state IN ('validated', 'overridden')) "
                     "ORDER BY i.lr_id",
                     {low, high});
    if (!r) return 0;
    // The double braces matter: a list of one pair becomes the object {"reason": "threshold"},
    // whereas single braces would make an array of two strings.
    const nlohmann::json payload = {{"reason", "threshold"}};
    std::size_t photos = 0;
    for (std::size_t i = 0; i < r->row_count(); ++i) {
        auto lr_id = r->get_text(i, 0);
        if (!lr_id) continue;
        (void)record_change(conn, *lr_id, detections_changed, &payload);
        // Counts the photos found to be affected; the outcome of the individual write is not
        // looked at.
        ++photos;
    }
    return photos;
}

nlohmann::json to_json(const Change& change) {
    nlohmann::json out = nlohmann::json::object();
    out["seq"] = change.seq;
    out["at"] = change.at;
    // Absent values are written as null, not left out, so the object has the same keys for each
    // change.
    out["photoId"] = change.photo_id ? nlohmann::json(*change.photo_id) : nlohmann::json(nullptr);
    out["catalog"] = change.catalog ? nlohmann::json(*change.catalog) : nlohmann::json(nullptr);
    out["kind"] = change.kind;
    out["rev"] = change.rev ? nlohmann::json(*change.rev) : nlohmann::json(nullptr);
    nlohmann::json payload = nullptr;
    if (change.payload) {
        // With exceptions turned off, bad JSON gives a discarded value, which is then sent as
        // null.
        payload = nlohmann::json::parse(*change.payload, nullptr, false);
        if (payload.is_discarded()) payload = nullptr;
    }
    out["payload"] = std::move(payload);
    return out;
}

namespace {

// One cell read as T: `required` fails on NULL; a value of another type always fails.
template <class T> bool read_cell(const db::Value& cell, bool required, std::optional<T>& out) {
    if (std::holds_alternative<std::monostate>(cell)) return !required;
    auto* value = std::get_if<T>(&cell);
    if (value == nullptr) return false;
    out = *value;
    return true;
}

// A change from one journal row; nothing when a required column is NULL or a column is not of
// its type. A payload that is not valid JSON is dropped, the change kept.
std::optional<Change> change_from_row(const db::QueryResult& rows, std::size_t i) {
    std::optional<std::string> payload;
    if (!read_cell(rows.at(i, 6), false, payload)) return std::nullopt;
    if (payload && nlohmann::json::parse(*payload, nullptr, false).is_discarded()) payload.reset();
    std::optional<std::int64_t> seq;
    std::optional<std::string> at;
    std::optional<std::string> lr_id;
    std::optional<std::string> catalog;
    std::optional<std::string> kind;
    std::optional<std::int64_t> rev;
    // The column numbers follow the SELECT in read_since and must change with it. seq, time and
    // kind are required; the photo, catalog and revision may be NULL.
    if (!read_cell(rows.at(i, 0), true, seq) || !read_cell(rows.at(i, 1), true, at) ||
        !read_cell(rows.at(i, 2), false, lr_id) || !read_cell(rows.at(i, 3), false, catalog) ||
        !read_cell(rows.at(i, 4), true, kind) || !read_cell(rows.at(i, 5), false, rev))
        return std::nullopt;
    return Change{*seq, std::move(*at), std::move(lr_id), std::move(catalog), std::move(*kind),
                  rev, std::move(payload)};
}

} // namespace

std::vector<Change> read_since(db::Connection& conn, std::int64_t since, std::int64_t limit) {
    std::vector<Change> out;
    // The cursor itself is excluded, so a reader passes the last seq it has handled. With rows 41,
    // 42 and 43, since 40 and limit 2 give 41 and 42, and the next call starts from 42.
    auto r = conn.execute(
        "SELECT seq, strftime(changed_at, '%Y-%m-%dT%H:%M:%S'), lr_id, catalog, kind, rev, "
        "payload FROM changes WHERE seq > ? ORDER BY seq LIMIT ?",
        {since, limit});
    // A failed query looks the same as having no new changes.
    if (!r) return out;
    for (std::size_t i = 0; i < r->row_count(); ++i)
        if (auto change = change_from_row(*r, i)) out.push_back(std::move(*change));
    return out;
}

std::int64_t purged_upto(db::Connection& conn) {
    const std::string text = database_migrations::get_setting(conn, "changes_purged_upto", "0");
    std::string_view digits = text;
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be one number that fits: "120" gives 120, while "12x", an empty text and
    // an overflowing value give 0.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

Result<std::int64_t> head(db::Connection& conn) {
    auto r = conn.query("SELECT COALESCE(max(seq), 0) FROM changes");
    if (!r) return fail(Errc::database, "the change journal could not be read: " + r.error().message);
    const std::int64_t top = r->row_count() == 1 ? r->get_int64(0, 0).value_or(0) : 0;
    // Purging may leave the table empty, and max(seq) alone would then fall back to 0. With
    // changes purged up to 120 the head stays at 120, so it does not drop behind cursors already
    // handed out.
    return std::max(top, purged_upto(conn));
}

void notify_written() {
    if (!coalescing) {
        wake();
        return;
    }
    const std::uint64_t now = now_ms();
    // With the last wake-up at 1000, a write at 1100 is only marked as pending, while one at 1250
    // wakes the readers. A clock that has gone backwards counts as an expired window.
    if (now - coalescing->last < coalesce_ms && now >= coalescing->last) {
        coalescing->pending = true;
        return;
    }
    // This wake-up also covers the writes held back before it, so pending starts again at false.
    coalescing = Coalescing{now, false};
    wake();
}

void coalesce_wakeups(const std::function<void()>& work) {
    const auto saved = coalescing;
    // The window starts at the beginning of the work, so writes in its first 250 ms are held back
    // as well.
    coalescing = Coalescing{now_ms(), false};
    struct Restore {
        const std::optional<Coalescing>& saved;
        ~Restore() {
            // The destructor also runs when the work throws, so held-back writes are still
            // announced. pending must be read before the outer state replaces the inner one, and
            // the notification must come after that: sent earlier, it could be held back in a
            // window that is about to vanish. In a nested call it passes through the outer window.
            const bool pending = coalescing && coalescing->pending;
            coalescing = saved;
            if (pending) notify_written();
        }
    } restore{saved};
    work();
}

bool Subscription::wait_for(std::chrono::milliseconds timeout) {
    auto& channel = writes();
    std::unique_lock lock(channel.mutex);
    // Returns at once if the counter moved before the call, so a write between two waits is not
    // lost. The predicate also filters spurious wake-ups.
    if (!channel.cv.wait_for(lock, timeout, [&] { return channel.counter != seen_; })) return false;
    // Several wake-ups merge into one: if the counter went from 7 to 10, this call answers true
    // once and the next one waits for 11.
    seen_ = channel.counter;
    return true;
}

// Looks without consuming: seen_ stays put, so a later wait_for still returns true for the same
// write.
bool Subscription::pending() const {
    auto& channel = writes();
    std::lock_guard lock(channel.mutex);
    return channel.counter != seen_;
}

Subscription subscribe() {
    auto& channel = writes();
    std::lock_guard lock(channel.mutex);
    Subscription out;
    // Starts at the present count, so earlier writes do not wake this subscriber. Subscribing
    // before the first read_since closes the gap: a write landing between the two moves the
    // counter.
    out.seen_ = channel.counter;
    return out;
}

std::uint64_t wake_count() {
    auto& channel = writes();
    std::lock_guard lock(channel.mutex);
    return channel.counter;
}

// An empty function brings back the real clock, because now_ms tests it before calling.
void set_clock_for_tests(std::function<std::uint64_t()> clock) {
    std::lock_guard lock(clock_mutex);
    test_clock = std::move(clock);
}

} // namespace journal
