// The two phases of a batch validation, shared by its files: the targets (which boxes take
// which species) and their preview.
#pragma once

#include "desktop/api/detections/batch_validate.hpp"

#include <nlohmann/json.hpp>

namespace db {
class Connection;
} // namespace db

namespace server {

/// What the first phase found.
struct ValidationTargets {
    std::vector<ValidationGroup> groups;
    /// Photos left alone because the species matched none of their several boxes.
    std::uint64_t ambiguous = 0;
    /// Boxes still to review on the photos that were handled.
    std::uint64_t untouched = 0;
    /// Reopen mode: {"id", "species", "state"} of each reopened box, as it was.
    nlohmann::json reopened = nlohmann::json::array();
    /// Milliseconds spent reading the boxes of photo and reopen mode (0 in explicit mode).
    double boxes_ms = 0.0;
};

/// The groups of a normalised body on `conn`; `min_conf` is the default per-photo detector
/// threshold. Failing queries only make the target smaller.
ValidationTargets build_validation_targets(db::Connection& conn, const BatchValidateBody& body,
                                           float min_conf);

/// The dry run's answer (without "stackExpanded").
nlohmann::json dry_run_answer(const ValidationTargets& targets, bool reopen);

} // namespace server
