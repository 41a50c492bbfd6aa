// The batch resume store: keys, the model-set key and the row operations of the runners.
#include "desktop/batch/batch_resume.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/resume_work.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace server {

namespace {

// Takes the list by value, so sorting changes a copy and leaves the caller's selection in its own
// order. Sorting makes the order of the request irrelevant: nodes b, a, b and b, b, a both become
// ["a","b","b"] and so reach the same row.
nlohmann::json resume_sorted_list(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return nlohmann::json(std::move(items));
}

/// "name@version" of a loaded model, "-" when none is loaded.
std::string resume_model_half(const std::optional<LoadedModel>& model) {
    if (!model) return "-";
    return model->name + "@" + model->version.value_or("?");
}

// Signed seconds, the type that `begin` takes for `now` and that the rows are written with.
std::int64_t resume_now() {
    return static_cast<std::int64_t>(unix_seconds_now());
}

// Also renews `updated_at`, so a control change restarts the row's 30 days. When no row has this
// key the statement changes nothing.
void resume_set_control(db::Connection& conn, std::string_view key, std::string_view word) {
    (void)conn.execute("UPDATE batch_resume SET control = ?, updated_at = ? WHERE key = ?",
                       {word, resume_now(), key});
}

// Collects the first column of the result and skips null ids. A failed query gives the same empty
// set as a query without rows, so callers cannot tell the two apart.
std::set<std::string> resume_id_set(db::Connection& conn, std::string_view sql,
                                    const std::vector<db::Param>& params) {
    std::set<std::string> ids;
    auto rows = conn.execute(sql, params);
    if (!rows) return ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_text(r, 0)) ids.insert(std::move(*id));
    return ids;
}

/// A non-negative integer member, nothing otherwise.
std::optional<std::int64_t> resume_unsigned_member(const nlohmann::json& work, const char* name) {
    if (!work.is_object()) return std::nullopt;
    auto it = work.find(name);
    // A JSON number written with a fraction, such as 12.0, is a float and is refused here.
    if (it == work.end() || !it->is_number_integer()) return std::nullopt;
    // The library stores parsed non-negative integers as unsigned, while values assigned from a
    // signed C++ integer stay signed. Both forms are accepted, and the sign check is needed only
    // for the second.
    if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->get<std::uint64_t>());
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return value;
}

} // namespace

std::string rerun_key(std::string_view scope, const std::optional<std::string>& catalog,
                      const lrcat::LrSelection& selection) {
    // The dumped text is itself the row's key, so it must come out identical for equal requests.
    // Object members are kept sorted by name, whatever the order of the assignments: scope "all",
    // no catalog and nodes b, a give
    // {"catalog":null,"kind":"rerun","nodes":["a","b"],"scope":"all"}. Changing a member or its
    // spelling makes existing rows unreachable.
    nlohmann::json key = nlohmann::json::object();
    key["catalog"] = catalog ? nlohmann::json(*catalog) : nlohmann::json(nullptr);
    key["kind"] = "rerun";
    key["nodes"] = resume_sorted_list(selection.nodes);
    key["scope"] = std::string(scope);
    return key.dump();
}

std::string lrcat_key(std::string_view name, std::string_view scope,
                      const lrcat::LrSelection& selection) {
    nlohmann::json key = nlohmann::json::object();
    // Keeps these keys apart from those of the other two builders, so batches of different kinds
    // never share a row.
    key["kind"] = "lrcat";
    key["name"] = std::string(name);
    key["nodes"] = resume_sorted_list(selection.nodes);
    key["scope"] = std::string(scope);
    return key.dump();
}

std::string lrcloud_key(std::string_view name,
                        const std::optional<std::vector<std::string>>& albums) {
    nlohmann::json key = nlohmann::json::object();
    // No album list gives null and an empty list gives [], which are two different keys.
    key["albums"] = albums ? resume_sorted_list(*albums) : nlohmann::json(nullptr);
    key["kind"] = "lrcloud";
    key["name"] = std::string(name);
    return key.dump();
}

// `begin` compares this text with the stored one, so loading another model or version makes a
// batch start afresh. Without an application state the result equals that of two unloaded models.
std::string model_key(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return "-|-";
    // Detector record first, the encoder's taken while still holding it.
    return app->detector_model.with([&](const std::optional<LoadedModel>& detector) {
        // Nesting the calls makes both halves describe the same moment. Code that needs both
        // records must take them in this order too, or two threads could each wait for the other.
        return app->encoder_model.with([&](const std::optional<LoadedModel>& encoder) {
            return resume_model_half(detector) + "|" + resume_model_half(encoder);
        });
    });
}

// An engaged but empty set means the batch resumes with no photo recorded yet, while nothing means
// a fresh start. Callers must test for presence, not for emptiness.
std::optional<std::set<std::string>> begin(db::Connection& conn, std::string_view key,
                                           std::string_view kind, const nlohmann::json& work,
                                           std::string_view model, std::int64_t total,
                                           std::int64_t now) {
    auto row = conn.execute("SELECT model_key, updated_at FROM batch_resume WHERE key = ? "
                            "ORDER BY updated_at DESC LIMIT 1",
                            {key});
    if (row && row->row_count() > 0) {
        const std::optional<std::string> stored = row->get_text(0, 0);
        // A missing or negative time counts as 0, which makes the row look decades old and
        // therefore stale.
        const std::int64_t updated = std::max<std::int64_t>(row->get_int64(0, 1).value_or(0), 0);
        // A row stamped later than `now`, as after the clock was set back, gets age 0 instead of a
        // negative one: updated 1000 and now 400 give 0.
        const std::int64_t age = std::max<std::int64_t>(now - updated, 0);
        // The limit is inclusive: an age of 2,592,000 seconds still resumes, 2,592,001 does not.
        // Photos finished with other models must not count as done, hence the model comparison.
        if (stored && *stored == model && age <= BATCH_RESUME_MAX_AGE_SECONDS) {
            // The update that follows puts the control back to 'run', so a row left at "pause" or
            // "cancel" is taken up again when the same request returns in time.
            std::set<std::string> done = resume_id_set(
                conn, "SELECT lr_id FROM batch_resume_done WHERE key = ?", {key});
            (void)conn.execute("UPDATE batch_resume SET control = 'run', total = ?, work = ?, "
                               "updated_at = ? WHERE key = ?",
                               {total, work.dump(), now, key});
            return done;
        }
    }
    // Clears the done rows along with the batch row. If they stayed, the next resume would read
    // them as finished under the new models.
    forget(conn, key);
    (void)conn.execute("INSERT INTO batch_resume (key, kind, work, model_key, control, total, "
                       "updated_at) VALUES (?, ?, ?, ?, 'run', ?, ?)",
                       {key, kind, work.dump(), model, total, now});
    return std::nullopt;
}

std::pair<std::int64_t, bool> begin_since(db::Connection& conn, std::string_view key,
                                          std::string_view kind, const nlohmann::json& work,
                                          std::string_view model, std::int64_t now) {
    // Must be read before `begin`, which overwrites the stored work. It stays null without a row,
    // and text that does not parse gives a discarded value; both then yield no "since".
    nlohmann::json stored;
    if (auto row = conn.execute("SELECT work FROM batch_resume WHERE key = ?", {key});
        row && row->row_count() > 0)
        if (auto text = row->get_text(0, 0))
            stored = nlohmann::json::parse(*text, nullptr, false);
    const std::optional<std::int64_t> old_since = resume_unsigned_member(stored, "since");

    nlohmann::json kept = work.is_object() ? work : nlohmann::json::object();
    kept["since"] = old_since.value_or(now);
    // Carried over so that a resume does not lose this member when `begin` replaces the work.
    if (stored.is_object() && stored.contains("restored_at_done"))
        kept["restored_at_done"] = stored["restored_at_done"];
    // The total is passed as 0 and only the presence of the set matters, because progress is
    // counted from "since" and not from done rows.
    const bool resumed = begin(conn, key, kind, kept, model, 0, now).has_value();
    // With a stored since of 1000 and now 5000, a resume returns (1000, true) and later counts
    // include the photos analysed since 1000.
    if (resumed && old_since) return {*old_since, true};

    // `begin` has just written the old "since" even when it started afresh, so the work is written
    // again with the new one. In the example above, changed models lead here and the row ends with
    // 5000. A reused row without a readable "since" also takes this path.
    nlohmann::json fresh = work.is_object() ? work : nlohmann::json::object();
    fresh["since"] = now;
    fresh.erase("restored_at_done");
    (void)conn.execute("UPDATE batch_resume SET work = ? WHERE key = ?", {fresh.dump(), key});
    return {now, false};
}

void mark_done(db::Connection& conn, std::string_view key, std::string_view lr_id) {
    (void)conn.execute("INSERT INTO batch_resume_done (key, lr_id) VALUES (?, ?)", {key, lr_id});
}

void mark_done_with(db::GroupedWrite& write, std::string_view key, std::string_view lr_id) {
    // Static because the write keeps a pointer to it after this function returns. Nothing is
    // executed here; the row waits in `write` for its transaction.
    static constexpr db::GroupedRows done_rows{"INSERT INTO batch_resume_done (key, lr_id) VALUES",
                                               "", 2};
    write.rows.emplace_back(&done_rows, std::vector<db::Param>{key, lr_id});
}

void note_control(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return;
    std::string key;
    BatchControl control = BatchControl::run;
    {
        // Key and control are copied together under the batch lock, which is released before the
        // writer is taken, so the two locks are never held at once here.
        std::lock_guard lock(app->work.batch_mutex);
        key = app->work.batch.resume_key;
        control = app->work.batch.control;
    }
    // An empty key marks a batch that has no stored row.
    if (key.empty()) return;
    auto guard = app->db.writer.lock();
    resume_set_control(guard.conn(), key, control_word(control));
}

void settle(const ServerState& state, std::string_view key, BatchStatus status,
            BatchControl control) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto guard = app->db.writer.lock();
    switch (status) {
    case BatchStatus::done:
        forget(guard.conn(), key);
        return;
    case BatchStatus::cancelled:
        resume_set_control(guard.conn(), key, "cancel");
        return;
    // The row and its done photos stay, so the same request can resume. A run that stopped on
    // pause leaves the word "pause".
    default:
        resume_set_control(guard.conn(), key, control_word(control));
        return;
    }
}

// With the done rows deleted first, a stop between the statements leaves a batch without progress,
// not progress without a batch.
void forget(db::Connection& conn, std::string_view key) {
    (void)conn.execute("DELETE FROM batch_resume_done WHERE key = ?", {key});
    (void)conn.execute("DELETE FROM batch_resume WHERE key = ?", {key});
}

Result<void> forget_source_batches(db::Connection& conn, std::string_view source) {
    auto rows = conn.execute("SELECT key, work FROM batch_resume");
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const auto key = rows->get_text(r, 0);
        // Null or broken text becomes a value that is not an object, so the row is skipped instead
        // of ending the loop.
        const auto work = nlohmann::json::parse(rows->get_text(r, 1).value_or(""), nullptr, false);
        if (!key || !work.is_object()) continue;
        // Either member is enough, since the kinds of batch store their source under different
        // names.
        const bool names = restore_text(work, "name") == source ||
                           restore_text(work, "catalog") == source;
        if (!names) continue;
        // Returning at an error leaves the remaining batches in place; deletions that already ran
        // are not undone here.
        for (const char* sql : {"DELETE FROM batch_resume_done WHERE key = ?",
                                "DELETE FROM batch_resume WHERE key = ?"})
            if (auto done = conn.execute(sql, {*key}); !done)
                return std::unexpected(done.error());
    }
    return {};
}

// The bound is inclusive, so a photo analysed exactly at `since` counts.
std::set<std::string> analysed_since(db::Connection& conn, std::string_view catalog,
                                     std::int64_t since) {
    return resume_id_set(conn,
                         "SELECT lr_id FROM images WHERE catalog = ? AND analyzed_at >= "
                         "CAST(to_timestamp(?) AS TIMESTAMP)",
                         {catalog, since});
}

std::set<std::string> analysed_since_in(db::Connection& conn,
                                        const std::optional<std::string>& catalog,
                                        std::int64_t since) {
    if (catalog) return analysed_since(conn, *catalog, since);
    // Without a catalog the same lr_id found in two catalogs appears once, because the result is a
    // set.
    return resume_id_set(
        conn, "SELECT lr_id FROM images WHERE analyzed_at >= CAST(to_timestamp(?) AS TIMESTAMP)",
        {since});
}

} // namespace server
