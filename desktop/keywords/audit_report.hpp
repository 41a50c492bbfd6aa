// The keyword audit's comparison and report: per species, the photos the database expects to
// carry its keywords against those the Lightroom plug-in found, and the photo sets of both sides.
#pragma once

#include "desktop/keywords/audit_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {

class ServerState;

/// One species of the comparison.
struct AuditSpeciesRow {
    std::string species;
    /// Expected but not found, ascending.
    std::vector<std::string> only_wrenlo;
    /// Found but not expected, ascending.
    std::vector<std::string> only_lr;
    std::uint64_t wrenlo = 0;
    std::uint64_t lr = 0;

    bool divergent() const { return !only_wrenlo.empty() || !only_lr.empty(); }
};

/// {"species", "wrenlo", "lr", "only_wrenlo", "only_lr"}.
nlohmann::json audit_species_row_json(const AuditSpeciesRow& row);

/// One row per species key of either map, in ascending key order. Never fails.
std::vector<AuditSpeciesRow> audit_diff(const AuditPhotoSets& expected,
                                        const AuditPhotoSets& found);

/// The report object of an audit (served by GET "/audit/counts" and attached to bug reports);
/// its photo-set differences are null until the audit is done. Never fails.
nlohmann::json audit_report(const KeywordAudit& audit);

/// `audit_report` of the audit the state holds, when its slot can be taken without waiting;
/// nothing when the slot is busy, empty, or the state is frame-only.
std::optional<nlohmann::json> try_audit_report(const ServerState& state);

} // namespace server
