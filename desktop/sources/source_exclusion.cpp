// The exclusion route.
#include "desktop/sources/source_exclusion.hpp"

#include "core/common/text.hpp"
#include "core/source_scan/walk.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/path_reader.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/sources/source_exclusions.hpp"
#include "desktop/sources/source_exclusions_park.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <shared_mutex>

namespace server {
namespace {

// Handles a request to exclude a sub-folder of a folder source or to include it again. The handler
// checks the body, the source and the folder before it touches anything, then apply_exclusion
// changes the list, moves the photos and reads the list back under one hold of the gate and the
// writer. Both are released when it returns, so telling the UI and queueing a scan happen without
// them. Refusals after the body has been read are status 200 with ok false.
Response exclusion_answer(const nlohmann::json& json) {
    return Response::json(200, json.dump());
}

Response exclusion_refusal(std::string_view error) {
    return exclusion_answer(nlohmann::json{{"ok", false}, {"error", error}});
}

/// A failure of the blocking work: the database's text, and whether the exclusion list was
/// already changed when the photos were being moved.
struct ExclusionFailure {
    std::string text;
    // Picks the message: false leads to "Nothing was changed", true to "The exclusion list is
    // saved".
    bool list_changed = false;
};

struct ExclusionOutcome {
    server::Reconciled moved;
    // False when the list already was as asked; the handler then queues no scan.
    bool changed = false;
    std::vector<std::string> excluded;
};

/// The blocking work: exclusion row, reconciliation and the new list, all under
/// `removal_gate` (exclusive) and then the writer, released in the reverse order.
std::expected<ExclusionOutcome, ExclusionFailure>
apply_exclusion(AppState& app, std::string_view name, std::string_view dir, bool excluded) {
    // The gate must come first wherever both are taken: a thread holding the writer while waiting
    // for the gate could deadlock with this one.
    std::unique_lock gate(app.removal_gate);
    auto writer = app.db.writer.lock();
    ExclusionOutcome out;
    auto changed = set_excluded(*writer, name, dir, excluded);
    if (!changed) return std::unexpected(ExclusionFailure{changed.error().message});
    out.changed = *changed;
    // Runs even when the list did not change, so repeating a request finishes moves that an
    // earlier failure left undone.
    auto moved = reconcile(*writer, name);
    // The list was written before the move began and is not rolled back here, hence the true.
    if (!moved) return std::unexpected(ExclusionFailure{moved.error().message, true});
    out.moved = *moved;
    // Read after the change and under the same locks, so the answer shows the list as this request
    // left it.
    out.excluded = excluded_dirs(*writer, name);
    return out;
}

} // namespace

Result<Response> handle_source_exclusion(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string raw_name = fields.required_text("name");
    const std::string raw_dir = fields.required_text("dir");
    const std::optional<bool> excluded = fields.boolean("excluded");
    if (!excluded && body->is_object() && !body->contains("excluded"))
        (void)fields.required_text("excluded"); // records the missing member
    if (auto read = fields.finish(); !read) return read.error().response();
    // Only the verdict is used; the folder goes on as raw_dir and is normalised further down.
    if (auto clean = read_request_path("dir", raw_dir); !clean) return clean.error().response();

    const std::string name(common::trim_unicode(raw_name));
    const std::optional<SourceKindPath> source = source_kind_path(state, name);
    if (!source) return exclusion_refusal("unknown_source");
    if (source->kind != source::SourceKind::folder) return exclusion_refusal("not_a_folder_source");
    if (!import_on(state, source->kind))
        return exclusion_answer(forbidden_source(source::SourceKind::folder));
    // set_excluded compares folders as exact text, so the list and the request must use the same
    // normalised form.
    const std::optional<std::string> dir = source_scan::normalize_excluded_dir(raw_dir);
    if (!dir) return exclusion_refusal("invalid_dir");
    Result<AppState*> available = require_app(state);
    if (!available) return exclusion_refusal(available.error().message);
    AppState* app = *available;

    // Handlers run on blocking threads of the frame, so the work runs here and the request
    // waits for it.
    auto outcome = apply_exclusion(*app, name, *dir, *excluded);
    if (!outcome) {
        log_failure("source exclusion failed", outcome.error().text);
        // Every scan of the source moves its photos in line with the list first.
        if (outcome.error().list_changed)
            return exclusion_refusal(
                "The folder's photos could not all be moved: Wrenlo's library refused a change. "
                "The exclusion list is saved; the next scan of the source moves the rest.");
        return exclusion_refusal(*excluded ? "The folder could not be excluded: Wrenlo's library "
                                             "refused the change. Nothing was changed; try again."
                                           : "The folder could not be included again: Wrenlo's "
                                             "library refused the change. Nothing was changed; "
                                             "try again.");
    }

    // Sent after every success, even when no photo moved.
    state.send_ui(DataChanged{});
    // Stays null when no scan was called for, which the page can tell from false.
    nlohmann::json queued = nullptr;
    // Restoring brings back only photos that were parked; files that appeared while the folder was
    // excluded need a scan. Excluding, or including a folder that was not on the list, needs none.
    if (outcome->changed && !*excluded && source->path && !source->path->empty()) {
        // The scope limits the scan to the folder just included: "2024/trip" gives the single
        // entry "d:2024/trip".
        const std::uint64_t id = state.enqueue_batch_in_chain(
            "folder", name, Folder{name, *source->path, {"d:" + *dir}, false}, std::nullopt);
        try_dispatch_next(state);
        queued = state.is_queued(id);
    }
    return exclusion_answer(nlohmann::json{{"ok", true},
                                           {"name", name},
                                           {"dir", *dir},
                                           {"excluded", outcome->excluded},
                                           {"parked", outcome->moved.parked},
                                           {"restored", outcome->moved.restored},
                                           {"queued", queued}});
}

} // namespace server
