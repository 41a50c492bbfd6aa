// The species catalog (one row per index key) read from JSON or from the bioclip_catalog table,
// and the labels, taxonomy objects, detector families and species numbers derived from it.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bioclip {

/// One species entry: kingdom ... species epithet (normally seven ranks) and a common name.
struct CatalogRow {
    std::vector<std::optional<std::string>> ranks;
    std::optional<std::string> common_name;
    bool operator==(const CatalogRow &) const = default;
};

/// Reads a JSON catalog (extension "json", any case) or the bioclip_catalog table of a DuckDB
/// file. Fails with "read catalog {}", "parse species catalog JSON", "open catalog db {}",
/// "prepare bioclip_catalog query (table missing?)", "query bioclip_catalog" or
/// "bioclip_catalog is empty in {}".
Result<std::vector<CatalogRow>> load_catalog(const std::filesystem::path &path);

/// "Genus epithet (Common)" or the last present rank, "?" without any. Never fails.
std::string format_label(const CatalogRow &row);

/// {"class", "family", "genus", "kingdom", "order", "phylum", "species"} for present ranks.
nlohmann::json format_taxonomy(const CatalogRow &row);

/// "bird", "mammal", "insect", "reptile" or "aquatic" for a class and family. Never fails.
std::string family_of_taxon(const std::optional<std::string> &class_name,
                            const std::optional<std::string> &family);
/// `family_of_taxon(class_name, nothing)`.
std::string family_of_class(const std::optional<std::string> &class_name);

/// "Genus epithet" -> 1-based position of its first row. Never fails.
std::map<std::string, std::uint32_t> build_dex(const std::vector<CatalogRow> &catalog);

} // namespace bioclip
