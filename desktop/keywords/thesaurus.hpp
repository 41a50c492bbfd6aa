// The work behind the thesaurus routes: importing a keyword list or a catalog's keyword tree as
// a draft matched to taxa and merged with the saved thesaurus, and saving the reviewed leaves.
#pragma once

#include "core/common/result.hpp"
#include "core/thesaurus/mapped_leaf.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

/// Body of POST "/thesaurus/import".
struct ImportBody {
    std::string source;
    std::optional<std::string> path;
    std::optional<std::string> catalog;
};

/// Body of PUT "/thesaurus".
struct SaveBody {
    std::vector<::thesaurus::MappedLeaf> leaves;
};

/// Largest keyword-list file an import reads.
inline constexpr std::uintmax_t kMaxListBytes = 16u << 20;

/// {"leaves", "manual", "notSpecies", "resolved", "unresolved"} counted over `leaves`.
nlohmann::ordered_json counts(const std::vector<::thesaurus::MappedLeaf>& leaves);

/// Text of a keyword-list file: UTF-16 after a FE FF / FF FE mark (a last odd byte ignored, an
/// unpaired surrogate as U+FFFD), else UTF-8 with invalid sequences replaced. Never fails.
std::string decode_text(std::string_view bytes);

/// The saved thesaurus with node ids refreshed from the loaded taxonomy; the error text of a
/// failed load.
Result<nlohmann::ordered_json> read_saved(const ServerState& state);

/// The import answer ("counts", "firstImport", "leaves", "ok", "source", "stats"); nothing is
/// written. The error text ("missing_path", "unknown_catalog", "taxonomy_not_ready", ...) on
/// failure.
Result<nlohmann::ordered_json> import_draft(const ServerState& state, const ImportBody& body);

/// Normalises the reviewed leaves and replaces the saved thesaurus with them in one
/// transaction; the answer ("counts", "ok", "saved"), or the error text (nothing changed).
Result<nlohmann::ordered_json> save_leaves(const ServerState& state, SaveBody body);

} // namespace server
