// The facts of one photo that metadata templates are resolved against: from the database in two
// steps (database part under the caller's writer, taxonomy part after it was released), or from
// the JSON the page sends for previews.
#pragma once

#include "core/database/name_choices.hpp"
#include "core/metadata_sync/photo_facts.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// One validated detection of the photo.
struct ValidatedDetection {
    std::string species;
    /// The geo-ranked candidate list when it is not "[]", else the stored one.
    std::string candidates;
    std::optional<std::string> form;
};

/// The database part of a photo's facts.
struct FactsFromDb {
    /// Capture facts and alternative languages; `subjects` still empty.
    metadata_sync::PhotoFacts facts;
    std::vector<ValidatedDetection> validated;
    /// Languages of synonyms and names.
    std::vector<std::string> languages;
    /// Every chosen common name; read only when the photo has validated detections.
    database_migrations::SpeciesChoices name_choices;
};

/// Reads the photo's capture facts, validated detections, languages and name choices on `conn`
/// (as a rule the writer the caller holds). Never fails: an unreadable photo logs
/// "[wrenlo] sync facts <lr_id>: matériel/lieu illisibles (<error>)" to standard error and
/// leaves its capture facts absent; other failed reads leave their values empty.
FactsFromDb sync_facts_db_part(db::Connection& conn, std::string_view lr_id, std::string_view lang_spec);

/// Turns the validated detections into subjects under the state's taxonomy lock (validated
/// regional forms replace taxon id and scientific name by their trinomial) and adds the
/// alternative-language names. Returns the facts at once without detections. Never fails.
metadata_sync::PhotoFacts sync_facts_taxonomy_part(const ServerState& state, FactsFromDb part,
                                                   std::string_view lang_spec);

/// The facts of a preview request's "facts" member (null when missing); missing or mistyped
/// keys give empty values. Never fails.
metadata_sync::PhotoFacts sync_facts_from_json(const nlohmann::json& value);

} // namespace server
