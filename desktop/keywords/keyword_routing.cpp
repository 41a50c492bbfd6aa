// Keyword routing: by the photo's catalog kind a keyword change goes to the plug-in (queued or
// parked), into the photo's file, or nowhere.
#include "desktop/keywords/keyword_routing.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/db/sql_text.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "desktop/lightroom/action_queue.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/lightroom/pending_action.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

namespace server {

namespace {

// Catalog, file path and kind of a photo; empty texts when the read fails.
struct RoutingPhoto {
    std::string catalog;
    std::string path;
    std::string kind;
};

// The LEFT JOIN keeps a photo whose catalog has no row in catalogs, and its kind then reads
// 'lightroom'. A photo that is not found gives three empty texts instead. An empty kind is neither
// a file kind nor a nowhere kind, and an empty catalog counts as live, so route_keywords_impl
// queues such a change for the plug-in.
RoutingPhoto routing_photo_of(AppState& app, std::string_view lr_id) {
    // The writer lock ends with this function, so the helpers called later, which take the same
    // lock, are not nested inside it.
    auto writer = app.db.writer.lock();
    auto rows = writer->execute(
        "SELECT COALESCE(i.catalog, ''), COALESCE(i.lr_path, ''), COALESCE(c.kind, 'lightroom') "
        "FROM images i LEFT JOIN catalogs c ON c.name = i.catalog WHERE i.lr_id = ? LIMIT 1",
        {lr_id});
    if (!rows || rows->row_count() == 0) return {};
    return {rows->get_text(0, 0).value_or(""), rows->get_text(0, 1).value_or(""),
            rows->get_text(0, 2).value_or("")};
}

// Unlike routing_photo_of, an unknown photo or a failed read answers "lightroom" here, so
// route_kw_action treats its thesaurus paths as deliverable.
std::string routing_kind_of(AppState& app, std::string_view lr_id) {
    auto writer = app.db.writer.lock();
    auto rows = writer->execute("SELECT COALESCE(c.kind, 'lightroom') FROM images i LEFT JOIN "
                                "catalogs c ON c.name = i.catalog WHERE i.lr_id = ? LIMIT 1",
                                {lr_id});
    if (!rows || rows->row_count() == 0) return "lightroom";
    return rows->get_text(0, 0).value_or("lightroom");
}

// An empty result stands for a photo without a catalog, an unknown photo or a failed read.
// routing_goes_live takes all three as live.
std::string routing_catalog_of(AppState& app, std::string_view lr_id) {
    auto writer = app.db.writer.lock();
    auto rows = writer->execute("SELECT COALESCE(catalog, '') FROM images WHERE lr_id = ? LIMIT 1",
                                {lr_id});
    if (!rows || rows->row_count() == 0) return "";
    return rows->get_text(0, 0).value_or("");
}

// The photo's catalog is the one the plug-in holds open (an empty catalog always is).
bool routing_goes_live(AppState& app, const std::string& catalog, std::optional<std::int64_t> at) {
    if (catalog.empty()) return true;
    if (!routing_plugin_connected(app.lr_last_seen.get(), unix_seconds_now(), at)) return false;
    // The open catalog is consulted only once the heartbeat test has passed. With no open catalog
    // known the answer is false, and the callers park the change.
    const std::optional<std::string> open = app.lr_open_catalog.get();
    return open && *open == catalog;
}

std::string routing_list_json(const std::vector<std::string>& list) {
    try {
        // dump() in its default mode throws on bytes that are not valid UTF-8, hence the catch.
        return nlohmann::json(list).dump();
    } catch (const std::exception&) {
        return "[]"; // a text that is not UTF-8
    }
}

// Each call adds a row, with no test for an equal one, so successive changes to one photo stay
// separate. The insert's result is dropped: a failed insert is not reported to the caller.
void routing_park(AppState& app, std::string_view lr_id, const std::string& catalog,
                  std::string_view op, const std::string& keywords) {
    auto writer = app.db.writer.lock();
    (void)writer->execute(
        "INSERT INTO pending_keywords (lr_id, catalog, op, keywords) VALUES (?, ?, ?, ?)",
        {lr_id, catalog, op, keywords});
}

// For these kinds the file is the only destination: route_keywords_impl returns after the file
// write and neither queues nor parks.
bool routing_file_kind(std::string_view kind) {
    return kind == "folder" || kind == "havrel" || kind == "independent";
}

// Changes to photos of these kinds are dropped without a trace. route_kw_action tests this as
// well, to skip grouping thesaurus paths that would go nowhere.
bool routing_nowhere_kind(std::string_view kind) {
    return kind == "apple" || kind == "lrcloud" || kind == "google";
}

} // namespace

std::string_view kw_op_text(KwOp op) {
    return op == KwOp::write ? "write" : "remove";
}

bool routing_plugin_connected(std::optional<std::int64_t> last_seen, std::uint64_t now,
                              std::optional<std::int64_t> at) {
    if (!last_seen) return false;
    // A negative time is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const auto seen = static_cast<std::uint64_t>(std::max<std::int64_t>(*last_seen, 0));
    // The subtraction is unsigned, so a heartbeat later than `t` must give 0 rather than wrap
    // round. Such a heartbeat counts as fresh.
    auto age = [seen](std::uint64_t t) { return t > seen ? t - seen : 0; };
    if (age(now) < 30) return true;
    if (!at) return false;
    const auto ref = static_cast<std::uint64_t>(std::max<std::int64_t>(*at, 0));
    // This keeps a long batch on one route although the plug-in has since gone quiet. With a
    // heartbeat at 1000, now 1100 and `at` 1010, the first test sees 100 s and fails, but
    // min(1100, 1010) - 1000 = 10 s passes. With `at` 1040 the age is 40 s and the answer is
    // false. A reference later than now adds nothing, since min() falls back to now.
    return age(std::min(now, ref)) < 30;
}

void route_kw_action(ServerState& state, const keywords::KwAction& action, bool force_files,
                     std::optional<std::int64_t> at) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const bool has_extra = !action.thesaurus_add.empty() || !action.thesaurus_remove.empty();
    // The kind is read from the database only when there are thesaurus paths, thanks to the short
    // circuit.
    const bool extra_applies = has_extra && !routing_nowhere_kind(routing_kind_of(*app, action.lr_id));

    // Removals go out before any write, so a name present in both lists ends up written rather
    // than removed.
    route_keywords_impl(state, action.lr_id, KwOp::remove, action.remove_names, force_files, at,
                        std::nullopt);
    if (extra_applies) {
        // Paths to remove, grouped under the root each was written with.
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        for (const keywords::KeywordPath& path : action.thesaurus_remove) {
            // front() and back() below need at least one element.
            if (path.empty()) continue;
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& g) { return g.first == path.front(); });
            // Inserting may reallocate the vector and invalidate `group`, so the iterator returned
            // by insert() replaces it.
            if (group == groups.end()) group = groups.insert(groups.end(), {path.front(), {}});
            // Only the leaf is sent for removal, once per root. The paths {Birds, Robin}, {Garden,
            // Wren}, {Birds, Robin} give Birds: [Robin] and Garden: [Wren], in order of first
            // appearance. A path of one element gives that element as both root and leaf.
            if (std::find(group->second.begin(), group->second.end(), path.back()) ==
                group->second.end())
                group->second.push_back(path.back());
        }
        // Passing the root explicitly stops route_keywords_impl from putting the configured root
        // in front of the leaves. The root travels beside the list instead.
        for (const auto& [root, leaves] : groups)
            route_keywords_impl(state, action.lr_id, KwOp::remove, leaves, force_files, at, root);
        // Each path to write is routed by itself. The empty but present root means "leave the list
        // as it is", which std::nullopt would not: that would add the configured root.
        if (!action.thesaurus_add.empty()) {
            // Imported thesaurus paths stand in for the built lineage.
            for (const keywords::KeywordPath& path : action.thesaurus_add)
                route_keywords_impl(state, action.lr_id, KwOp::write, path, force_files, at,
                                    std::string_view{});
            return;
        }
    }
    // Reached too when the thesaurus had only removals, or when the photo's kind goes nowhere, in
    // which case the call drops the change itself.
    route_keywords_impl(state, action.lr_id, KwOp::write, action.lineage, force_files, at,
                        std::nullopt);
}

void route_keywords_impl(ServerState& state, std::string_view lr_id, KwOp op,
                         const std::vector<std::string>& keywords, bool force_files,
                         std::optional<std::int64_t> at, std::optional<std::string_view> root) {
    if (keywords.empty()) return;
    AppState* app = state.app();
    if (app == nullptr) return;
    // The settings are copied into the tuple by value, so nothing refers to `s` once the callback
    // has returned.
    const auto [configured_root, hierarchical, lr_sidecar] = app->settings.with(
        [](const ServerSettings& s) {
            return std::tuple{s.keyword_root_node, s.auto_write_hierarchical,
                              s.lr_write_xmp_sidecar};
        });
    // A root that is present wins over the configured one even when it is empty.
    const std::string root_text(
        common::trim_unicode(root ? *root : std::string_view(configured_root)));
    // The switch holds back writes only. Removals still go through, so keywords written earlier
    // can be taken away after it is turned off.
    if (op == KwOp::write && !hierarchical) return;
    const std::vector<std::string> list = root ? keywords : keywords::with_root(keywords, root_text);

    const RoutingPhoto photo = routing_photo_of(*app, lr_id);
    if (routing_nowhere_kind(photo.kind)) return;
    if (routing_file_kind(photo.kind)) {
        write_keywords_into_file(state, lr_id, photo.kind, photo.path, op, list, root_text,
                                 force_files);
        return;
    }
    // There is no return here: with the sidecar switch on, a Lightroom photo gets the file write
    // and the plug-in action or parked row as well.
    if (lr_sidecar)
        write_keywords_into_file(state, lr_id, photo.kind, photo.path, op, list, root_text,
                                 force_files);

    if (routing_goes_live(*app, photo.catalog, at)) {
        // Marked before the push, so the mark is in place by the time a consumer can take the
        // action from the queue.
        mark_live_keyword_op(state, lr_id, photo.catalog, kw_op_text(op), list);
        if (op == KwOp::write)
            state.push_action(PendingAction::WriteKeywords{std::string(lr_id), list});
        else
            state.push_action(PendingAction::RemoveKeywords{std::string(lr_id), list, root_text});
        return;
    }
    std::vector<std::string> stored;
    // The queued removal has a field for its root, but a parked row has only the list, so the root
    // is stored as the first element. Root "Birds" with [Robin] is parked as the marker followed
    // by "Birds", then "Robin". A reader must strip that element before using the list as
    // keywords. A removal under the configured root gets no marker.
    if (op == KwOp::remove && root) stored.push_back(std::string(ROOT_MARKER) + root_text);
    stored.insert(stored.end(), list.begin(), list.end());
    routing_park(*app, lr_id, photo.catalog, kw_op_text(op), routing_list_json(stored));
}

void route_lr_write(ServerState& state, std::string_view lr_id, PendingAction action,
                    std::string_view op) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const std::string catalog = routing_catalog_of(*app, lr_id);
    // No reference time is given, so only a heartbeat under 30 s old at this moment counts.
    if (routing_goes_live(*app, catalog, std::nullopt)) {
        {
            // The search and the push share one lock, so two threads cannot both find the action
            // missing and queue it twice.
            std::lock_guard lock(app->pending_mutex);
            for (const PendingAction& queued : app->pending_actions)
                if (same_pending_action(queued, action)) return;
            app->pending_actions.push_back(std::move(action));
        }
        // Notified after the mutex is released, so a woken waiter does not run straight into it.
        // An action that was already queued returns above without a notification.
        app->pending_notify.notify_waiters();
        return;
    }
    // The parked row records only which operation is due, not the values in `action`. The
    // existence test and the insert are one statement, and its three values are bound twice
    // because the placeholders are positional.
    auto writer = app->db.writer.lock();
    (void)writer->execute(
        "INSERT INTO pending_keywords (lr_id, catalog, op, keywords) SELECT ?, ?, ?, '[]' WHERE "
        "NOT EXISTS (SELECT 1 FROM pending_keywords WHERE lr_id = ? AND catalog = ? AND op = ?)",
        {lr_id, catalog, op, lr_id, catalog, op});
}

// Tries the keyword kinds in turn. The root text of a removal is not part of the tuple, so a
// caller who needs it must read the action itself.
std::optional<std::tuple<std::string, std::string, std::vector<std::string>>>
keyword_op_of(const PendingAction& action) {
    if (const auto* write = action.get<PendingAction::WriteKeywords>())
        return std::tuple{write->lr_id, std::string("write"), write->keywords};
    if (const auto* remove = action.get<PendingAction::RemoveKeywords>())
        return std::tuple{remove->lr_id, std::string("remove"), remove->keywords};
    if (const auto* rewrite = action.get<PendingAction::RewriteKeywords>())
        return std::tuple{rewrite->lr_id, std::string("rewrite"), std::vector<std::string>{}};
    return std::nullopt;
}

std::optional<std::string> keyword_chosen_on(db::Connection& conn, std::string_view label,
                                             std::string_view spec,
                                             const taxonomy::TaxonomyDb* tax) {
    const keywords::KeywordLang lang = keywords::KeywordLang::parse(spec);
    const std::optional<std::string_view> code = lang.name_code();
    if (!code) return std::nullopt;
    return chosen_name_for_label_on(tax, label, *code, conn);
}

std::vector<std::string> lr_written_keywords(std::string_view text) {
    // With exceptions off, text that is not JSON gives a discarded value, for which is_array() is
    // false, so it falls through to the comma split.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // An empty array passes and gives an empty list. An array holding anything but texts is not
    // taken as JSON keywords: its raw text is split at the commas like any other.
    if (parsed.is_array() &&
        std::all_of(parsed.begin(), parsed.end(), [](const auto& v) { return v.is_string(); }))
        return parsed.get<std::vector<std::string>>();
    std::vector<std::string> out;
    std::vector<std::string> seen;
    // "Robin, robin ,,Wren" gives [Robin, Wren]: the second piece matches the first in lower case
    // and the third is empty.
    for (std::string_view rest = text;;) {
        const auto comma = rest.find(',');
        const std::string piece(common::trim_unicode(rest.substr(0, comma)));
        if (!piece.empty()) {
            std::string lower = common::lower_unicode(piece);
            if (std::find(seen.begin(), seen.end(), lower) == seen.end()) {
                seen.push_back(std::move(lower));
                out.push_back(piece);
            }
        }
        // The last piece has no comma after it. It has been handled above by now, since substr()
        // with npos takes the whole rest.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

void mark_detection_keywords_written(const ServerState& state, std::int64_t detection_id) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto writer = app->db.writer.lock();
    (void)writer->execute("UPDATE detections SET keywords_written = TRUE WHERE id = ?",
                          {detection_id});
}

std::uint64_t keywords_held_photos(const ServerState& state, std::vector<std::int64_t> image_ids,
                                   bool auto_write_keywords, bool batch) {
    if (auto_write_keywords || image_ids.empty()) return 0;
    AppState* app = state.app();
    if (app == nullptr) return 0;
    // unique() only drops neighbours, so the sort must come first. Without this step an id
    // repeated in two chunks would be counted twice.
    std::sort(image_ids.begin(), image_ids.end());
    image_ids.erase(std::unique(image_ids.begin(), image_ids.end()), image_ids.end());

    std::int64_t held = 0;
    {
        auto conn = app->db.read_pool.lock();
        constexpr std::size_t chunk = 500;
        for (std::size_t at = 0; at < image_ids.size(); at += chunk) {
            // 1200 ids are counted in three statements, of 500, 500 and 200 placeholders.
            const std::size_t n = std::min(chunk, image_ids.size() - at);
            std::vector<db::Param> binds(image_ids.begin() + static_cast<std::ptrdiff_t>(at),
                                         image_ids.begin() + static_cast<std::ptrdiff_t>(at + n));
            auto rows = conn->execute(
                "SELECT COUNT(*) FROM images i LEFT JOIN catalogs c ON c.name = i.catalog "
                "WHERE i.id IN (" + db::placeholders(n) + ") AND COALESCE(c.kind, 'lightroom') "
                "IN ('folder', 'independent', 'havrel', 'apple')",
                binds);
            // One failed chunk discards the partial sum, so a count that is returned covers the
            // whole list.
            if (!rows || rows->row_count() == 0) return 0;
            auto count = rows->get_int64(0, 0);
            if (!count || *count < 0) return 0;
            held += *count;
        }
    }
    if (held <= 0) return 0;

    constexpr const char* line = "[keywords] {} photo(s) validated without sending keywords: "
                                 "« write metadata on validation » (auto_write_keywords) is off{}";
    if (batch) {
        applog::durable(fmt::format(fmt::runtime(line), held, ""));
    } else {
        // exchange() hands the old value to exactly one caller, so simultaneous single validations
        // log one line between them. Batches neither read nor set the flag.
        static std::atomic<bool> logged_single{false};
        if (!logged_single.exchange(true))
            applog::durable(fmt::format(fmt::runtime(line), held,
                                        " (single validations: logged once per session)"));
    }
    return static_cast<std::uint64_t>(held);
}

} // namespace server
