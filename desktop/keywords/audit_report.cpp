// Comparison and report of the keyword audit.
#include "desktop/keywords/audit_report.hpp"

#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace server {

namespace {

using json = nlohmann::json;

/// The photo-set lists of the report show this many ids at most; the counts give the full sizes.
constexpr std::size_t AUDIT_LIST_CAP = 200;

// Compares the expected and the found photos of an audit and renders the result as JSON.
// `audit_report` takes the species rows from `audit_diff` and the photo lists from
// `audit_missing_ids`. It locks nothing itself, so whoever passes the shared audit must hold its
// mutex, as `try_audit_report` does.
const AuditIds& audit_set_or_empty(const AuditPhotoSets& sets, const std::string& key) {
    // Static because a reference to it is returned; a plain local would dangle.
    static const AuditIds none;
    auto it = sets.find(key);
    return it == sets.end() ? none : it->second;
}

/// Ids of `from` missing from `other`, ascending: their count and the first `cap` of them.
std::pair<std::uint64_t, json> audit_missing_ids(const AuditIds& from, const AuditIds& other,
                                                 std::size_t cap) {
    std::uint64_t count = 0;
    json ids = json::array();
    for (const std::string& id : from) {
        if (other.contains(id)) continue;
        // Counting goes on past the cap: 250 missing ids with a cap of 200 give the count 250 and
        // a list of 200.
        if (count < cap) ids.push_back(id);
        ++count;
    }
    return {count, std::move(ids)};
}

} // namespace

json audit_species_row_json(const AuditSpeciesRow& row) {
    return json{{"species", row.species},
                {"wrenlo", row.wrenlo},
                {"lr", row.lr},
                {"only_wrenlo", row.only_wrenlo},
                {"only_lr", row.only_lr}};
}

std::vector<AuditSpeciesRow> audit_diff(const AuditPhotoSets& expected,
                                        const AuditPhotoSets& found) {
    std::vector<std::string> keys;
    for (const auto& [key, ids] : expected)
        keys.push_back(key);
    for (const auto& [key, ids] : found)
        keys.push_back(key);
    // A species in both maps is listed twice by now, and `std::unique` drops only neighbouring
    // duplicates, so the sort must come first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    std::vector<AuditSpeciesRow> rows;
    rows.reserve(keys.size());
    for (const std::string& key : keys) {
        const auto& e = audit_set_or_empty(expected, key);
        const auto& f = audit_set_or_empty(found, key);
        AuditSpeciesRow row;
        row.species = key;
        // `std::set_difference` needs both sets in ascending order. Expected {a, b} against found
        // {b, c} gives only_wrenlo {a} and only_lr {c}: both counts are 2, yet the row is
        // divergent.
        std::set_difference(e.begin(), e.end(), f.begin(), f.end(),
                            std::back_inserter(row.only_wrenlo));
        std::set_difference(f.begin(), f.end(), e.begin(), e.end(),
                            std::back_inserter(row.only_lr));
        row.wrenlo = e.size();
        row.lr = f.size();
        rows.push_back(std::move(row));
    }
    return rows;
}

json audit_report(const KeywordAudit& audit) {
    // The difference keys exist from the start as null, so a reader can tell "not known yet" from
    // a count of 0.
    json photos{{"inLightroom", audit.lr_photos.size()},
                {"knownToWrenlo", audit.known_photos.size()},
                {"unknownToWrenloCount", nullptr},
                {"missingFromLightroomCount", nullptr},
                {"unknownToWrenlo", nullptr},
                {"missingFromLightroom", nullptr}};
    // While the plug-in still scans, the sets are partial: their differences would mislead.
    if (audit.done) {
        auto [unknown_count, unknown] =
            audit_missing_ids(audit.lr_photos, audit.known_photos, AUDIT_LIST_CAP);
        auto [missing_count, missing] =
            audit_missing_ids(audit.known_photos, audit.lr_photos, AUDIT_LIST_CAP);
        photos["unknownToWrenloCount"] = unknown_count;
        photos["unknownToWrenlo"] = std::move(unknown);
        photos["missingFromLightroomCount"] = missing_count;
        photos["missingFromLightroom"] = std::move(missing);
    }

    const std::vector<AuditSpeciesRow> rows = audit_diff(audit.expected, audit.found);
    json divergent = json::array();
    json counts = json::array();
    for (const AuditSpeciesRow& row : rows) {
        // Every species gets its two counts; only a divergent one also gets its id lists, which
        // are not capped.
        counts.push_back({{"species", row.species}, {"wrenlo", row.wrenlo}, {"lr", row.lr}});
        if (!row.divergent()) continue;
        json entry = audit_species_row_json(row);
        // Of the photos found but not expected, these are the ones absent from the database's
        // photo list, which sets them apart from known photos that merely carry an unexpected
        // keyword.
        json unknown = json::array();
        for (const std::string& id : row.only_lr)
            if (!audit.known_photos.contains(id)) unknown.push_back(id);
        entry["only_lr_unknown_to_wrenlo"] = std::move(unknown);
        divergent.push_back(std::move(entry));
    }

    // Braced elements are evaluated left to right, so `divergent.size()` is read before the
    // following element moves the array away.
    return json{{"id", audit.id},
                {"catalog", audit.catalog},
                {"startedAt", audit.started_at},
                {"done", audit.done},
                {"failed", audit.failed ? json(*audit.failed) : json(nullptr)},
                {"scanned", audit.scanned},
                {"total", audit.total},
                {"photos", std::move(photos)},
                {"speciesChecked", rows.size()},
                {"speciesDivergent", divergent.size()},
                {"divergent", std::move(divergent)},
                {"counts", std::move(counts)}};
}

std::optional<json> try_audit_report(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    // The lock is kept until the report is built, since the report reads the live audit. A thread
    // that already holds `audit_mutex` must not call this.
    std::unique_lock lock(app->audit_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !app->keyword_audit) return std::nullopt;
    return audit_report(*app->keyword_audit);
}

} // namespace server
