// The keyword audit held by the shared state: which photos the database expects to carry each
// species' keywords, the keywords asked of the Lightroom plug-in, and what the plug-in reported.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Photo ids (`lr_id`), ascending byte for byte.
using AuditIds = std::set<std::string, std::less<>>;
/// Photo ids by species key.
using AuditPhotoSets = std::map<std::string, AuditIds, std::less<>>;

/// The latest keyword audit; one at a time, a new start replaces it.
struct KeywordAudit {
    /// "audit-" and the start time in whole seconds since 1970.
    std::string id;
    /// The audited catalog; "" audits every photo whatever its catalog.
    std::string catalog;
    /// The plug-in's failure text, once it reported one.
    std::optional<std::string> failed;
    /// Photos whose validated, written detections name the species.
    AuditPhotoSets expected;
    /// Every keyword asked of the plug-in and the species key it stands for.
    std::map<std::string, std::string, std::less<>> keyword_species;
    /// Photos the plug-in reported carrying a keyword of the species.
    AuditPhotoSets found;
    /// Photos the plug-in reported having scanned.
    AuditIds lr_photos;
    /// Photos of the audited catalog the database knows.
    AuditIds known_photos;
    std::uint64_t started_at = 0;
    std::uint64_t scanned = 0;
    std::uint64_t total = 0;
    /// The plug-in finished or failed.
    bool done = false;
};

/// The species key of a validated species text: the part before the first "(" (all of it when
/// there is none), trimmed. Never fails; may be empty.
std::string audit_species_key(std::string_view validated_species);

/// Asks the plug-in for `keyword` as a keyword of `species_key`: a blank keyword is skipped; the
/// map keeps the species of the last insertion, `keywords` each keyword once in first-insertion
/// order. Never fails.
void add_audit_keyword(std::map<std::string, std::string, std::less<>>& keyword_species,
                       std::vector<std::string>& keywords, std::string_view keyword,
                       std::string_view species_key);

} // namespace server
