// Species catalog reading and the small tables derived from its rows.
#include "core/bioclip/catalog.hpp"

#include "core/collections/group_for_taxon.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/platform/regular_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace bioclip {

namespace {

// Only A to Z are folded, so the result does not depend on the locale: "birds.JSON" is read as
// JSON. A file named just ".json" has no extension for `std::filesystem` and goes to the database
// reader.
bool has_json_extension(const std::filesystem::path &path) {
    std::string ext = path.extension().string();
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".json";
}

// `ok` is only ever set to false, so one flag can be passed through a whole row and checked once
// at the end. Null is valid and leaves it alone.
std::optional<std::string> optional_text(const nlohmann::json &value, bool &ok) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) {
        ok = false;
        return std::nullopt;
    }
    return value.get<std::string>();
}

Result<std::vector<CatalogRow>> load_json_catalog(const std::filesystem::path &path) {
    platform::RegularFile file = platform::RegularFile::open(path);
    if (!file.ok())
        return fail(Errc::io, fmt::format("read catalog {}: {}", path.string(),
                                          platform::open_failure_text(errno)));
    const auto text = file.read_resource();
    if (!text) return fail(Errc::io, fmt::format("read catalog {}: read error", path.string()));
    // With exceptions turned off, the parser reports broken text as a discarded value, which must
    // be tested before any other use of `json`.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    auto bad = [](std::string why) {
        return fail(Errc::parse, "parse species catalog JSON: " + std::move(why));
    };
    if (json.is_discarded()) return bad("not valid JSON");
    if (!json.is_array()) return bad("expected an array of rows");
    std::vector<CatalogRow> rows;
    rows.reserve(json.size());
    for (const auto &element : json) {
        // Rows are appended only once complete, so `rows.size()` is the zero-based index of the
        // row at hand. One bad row rejects the whole catalog, because skipping it would shift the
        // position of each later row.
        if (!element.is_array() || element.size() != 2 || !element[0].is_array())
            return bad("row " + std::to_string(rows.size()) +
                       ": expected [[ranks...], common name]");
        bool ok = true;
        CatalogRow row;
        for (const auto &rank : element[0])
            row.ranks.push_back(optional_text(rank, ok));
        row.common_name = optional_text(element[1], ok);
        if (!ok) return bad("row " + std::to_string(rows.size()) + ": expected text or null");
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::vector<CatalogRow>> load_db_catalog(const std::filesystem::path &path) {
    db::OpenOptions options;
    options.read_only = true;
    auto database = db::Database::open(path, options);
    if (!database)
        return fail(database.error().code,
                    fmt::format("open catalog db {}: {}", path.string(), database.error().message));
    auto conn = db::Connection::connect(*database);
    if (!conn)
        return fail(conn.error().code,
                    fmt::format("open catalog db {}: {}", path.string(), conn.error().message));
    // The row order is part of the result: `build_dex` numbers species by position, so the sort by
    // `catalog_id` must stay. "class" and "order" are quoted as column names because ORDER is an
    // SQL keyword.
    auto statement = conn->prepare(
        "SELECT kingdom, phylum, \"class\", \"order\", family, genus, species_epithet, "
        "common_name FROM bioclip_catalog ORDER BY catalog_id");
    if (!statement)
        return fail(statement.error().code,
                    "prepare bioclip_catalog query (table missing?): " + statement.error().message);
    auto result = statement->execute();
    if (!result)
        return fail(result.error().code, "query bioclip_catalog: " + result.error().message);
    // An empty table is an error here, whereas an empty JSON array loads as a catalog without
    // rows.
    if (result->row_count() == 0)
        return fail(Errc::not_found, fmt::format("bioclip_catalog is empty in {}", path.string()));
    std::vector<CatalogRow> rows;
    rows.reserve(result->row_count());
    for (std::size_t r = 0; r < result->row_count(); ++r) {
        CatalogRow row;
        // A NULL column becomes a present but empty rank, unlike a JSON null, which stays absent.
        // Code that reads rows from both sources has to expect both forms.
        for (std::size_t c = 0; c < 7; ++c)
            row.ranks.push_back(result->get_text(r, c).value_or(""));
        row.common_name = result->get_text(r, 7).value_or("");
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns a reference, so the absent case needs a static object that outlives the call. It lets
// rows with fewer than seven ranks be read without a bounds check at the caller.
const std::optional<std::string> &rank(const CatalogRow &row, std::size_t i) {
    static const std::optional<std::string> none;
    return i < row.ranks.size() ? row.ranks[i] : none;
}

} // namespace

Result<std::vector<CatalogRow>> load_catalog(const std::filesystem::path &path) {
    if (has_json_extension(path)) return load_json_catalog(path);
    return load_db_catalog(path);
}

std::string format_label(const CatalogRow &row) {
    std::string label;
    if (row.ranks.size() >= 7 && row.ranks[5] && row.ranks[6]) {
        label = fmt::format("{} {}", *row.ranks[5], *row.ranks[6]);
    } else {
        label = "?";
        // Walks from the most specific rank upwards and stops at the first present one: with only
        // kingdom "Animalia" and class "Aves" set, the label is "Aves".
        for (auto it = row.ranks.rbegin(); it != row.ranks.rend(); ++it)
            if (*it) {
                label = **it;
                break;
            }
    }
    if (row.common_name && !row.common_name->empty())
        label = fmt::format("{} ({})", label, *row.common_name);
    return label;
}

nlohmann::json format_taxonomy(const CatalogRow &row) {
    static const char *const keys[] = {"kingdom", "phylum", "class",  "order",
                                       "family",  "genus",  "species"};
    nlohmann::json taxonomy = nlohmann::json::object();
    // Absent ranks leave their key out instead of storing null, and ranks beyond the seventh are
    // ignored.
    for (std::size_t i = 0; i < 7; ++i)
        if (const auto &value = rank(row, i)) taxonomy[keys[i]] = *value;
    return taxonomy;
}

std::string family_of_taxon(const std::optional<std::string> &class_name,
                            const std::optional<std::string> &family) {
    // Absent names are passed on as empty text. The group found is then narrowed to the five
    // detector families: reptiles and amphibians share "reptile", and an unknown or unlisted group
    // ends as "aquatic".
    const auto group = collections::group_for_taxon(class_name.value_or(""), family.value_or(""));
    if (!group) return "aquatic";
    if (*group == "bird") return "bird";
    if (*group == "mammal") return "mammal";
    if (*group == "insect") return "insect";
    if (*group == "reptiles" || *group == "amphibian") return "reptile";
    return "aquatic";
}

std::string family_of_class(const std::optional<std::string> &class_name) {
    return family_of_taxon(class_name, std::nullopt);
}

std::map<std::string, std::uint32_t> build_dex(const std::vector<CatalogRow> &catalog) {
    std::map<std::string, std::uint32_t> dex;
    std::uint32_t counter = 1;
    for (const auto &row : catalog) {
        // Both forms of a missing name are tested, absent and empty, since the database reader
        // yields empty text.
        if (row.ranks.size() >= 7 && row.ranks[5] && row.ranks[6] && !row.ranks[5]->empty() &&
            !row.ranks[6]->empty())
            dex.emplace(*row.ranks[5] + " " + *row.ranks[6], counter);
        // Counts skipped and repeated rows too, so a number stays the row's position in the
        // catalog. `emplace` keeps the first entry: for the rows "A b", a genus only, "A b", "C
        // d", the map holds "A b" = 1 and "C d" = 4.
        ++counter;
    }
    return dex;
}

} // namespace bioclip
