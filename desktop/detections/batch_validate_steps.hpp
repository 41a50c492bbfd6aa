// The two phases of a batch validation, shared by its files: the targets (which boxes take
// which species) and their preview.
#pragma once

#include "core/keywords/kw_action.hpp"
#include "desktop/detections/batch_validate.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <functional>

namespace db {
class Connection;
} // namespace db

namespace server {

struct AppState;

/// A box put back to review, as it was before.
struct ReopenedBox {
    std::int64_t id = 0;
    std::optional<std::string> species;
    std::optional<std::string> state;
};

/// What the first phase found.
struct ValidationTargets {
    std::vector<ValidationGroup> groups;
    /// Photos left alone because the species matched none of their several boxes.
    std::uint64_t ambiguous = 0;
    /// Boxes still to review on the photos that were handled.
    std::uint64_t untouched = 0;
    /// Reopen mode: each reopened box, in order.
    std::vector<ReopenedBox> reopened;
    /// Milliseconds spent reading the boxes of photo and reopen mode (0 in explicit mode).
    double boxes_ms = 0.0;
};

/// The groups of a normalised body on `conn`; `min_conf` is the default per-photo detector
/// threshold. Failing queries only make the target smaller.
ValidationTargets build_validation_targets(db::Connection& conn, const BatchValidateBody& body,
                                           float min_conf);

/// The "reopened" list of the answer: {"id", "species", "state"} per box.
nlohmann::json reopened_json(const std::vector<ReopenedBox>& boxes);

/// The dry run's answer (without "stackExpanded").
nlohmann::json dry_run_answer(const ValidationTargets& targets, bool reopen);

/// The keyword actions of one photo, in plan order.
struct PhotoActions {
    std::string lr_id;
    std::vector<keywords::KwAction> actions;
    /// The batch wrote the photo's file sync row with its boxes: the routing deletes it once
    /// every action and the metadata write succeeded.
    bool owns_sync_row = false;
};

/// Time spent routing keywords and metadata, summed over the routing threads.
struct RoutingTimes {
    std::atomic<std::int64_t> keywords_ns{0};
    std::atomic<std::int64_t> metadata_ns{0};
};

/// Tests only: when set, runs first in the keyword routing step of each action (a test makes it
/// throw). Empty in the application.
inline std::function<void(const keywords::KwAction&)> before_kw_routing_for_tests;

/// Routes every action (keywords, then the photo's metadata and held lineage writes) on up to
/// four threads, each photo on one thread in order, raising the progress towards `plans` after
/// each action (`actions` of them in all). A step that throws is logged and counts as routed,
/// and leaves the photo's own file sync row for the backlog.
void route_photo_actions(ServerState& state, AppState& app, const std::vector<PhotoActions>& lists,
                         std::uint64_t plans, std::uint64_t actions, std::int64_t started,
                         RoutingTimes& times);

/// {"done", "pending", "target"} over the photos' file-sync outcomes: outcomes without a text
/// target or with "none" are left out; the target is "none", the only one seen, or "mixed";
/// "skipped" lists the outcomes' "skipped" kinds once each, and is absent when none has one.
nlohmann::json summarise_file_sync(const std::vector<nlohmann::json>& outcomes);

} // namespace server
