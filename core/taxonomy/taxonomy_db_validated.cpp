// Rank records of taxonomy nodes and the compact lineage text stored with each validated
// detection, for a species or a "<Genus> sp." label.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/db/sql_text.hpp"
#include "core/taxonomy/names.hpp"

#include <nlohmann/json.hpp>

namespace taxonomy {
namespace {

// Name of the first lineage entry (root first) of `rank`, ignoring ASCII case.
std::optional<std::string> rank_name(const std::vector<Taxon>& lineage, std::string_view rank) {
    for (const auto& taxon : lineage)
        if (equals_ignore_ascii_case(taxon.rank, rank)) return taxon.name;
    return std::nullopt;
}

// The lineage text, or nothing when the lineage has no class (or an empty one).
std::optional<std::string> lineage_text(const std::vector<Taxon>& lineage, const std::string& name,
                                        const std::optional<std::string>& rank) {
    auto klass = rank_name(lineage, "class");
    if (!klass || klass->empty()) return std::nullopt;
    nlohmann::json out = nlohmann::json::object();
    out["class"] = *klass;
    for (const char* key : {"kingdom", "phylum", "order", "family"})
        out[key] = rank_name(lineage, key).value_or("");
    auto genus = rank_name(lineage, "genus");
    if (rank) {
        out["genus"] = genus.value_or("");
        out["rank"] = *rank;
    } else {
        // A species filed without a genus node takes the first word of its own name.
        if (!genus || genus->empty()) {
            auto words = split_whitespace(name);
            genus = words.empty() ? std::string() : words.front();
        }
        out["genus"] = *genus;
    }
    out["species"] = name;
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Result<std::map<std::int64_t, Taxonomy>>
TaxonomyDb::taxonomy_of(const std::vector<std::int64_t>& ids) const {
    std::map<std::int64_t, Taxonomy> out;
    if (ids.empty()) return out;
    std::vector<db::Param> params(ids.begin(), ids.end());
    auto rows = conn_->execute(
        "SELECT id, kingdom, phylum, \"class\", \"order\", family, genus, species_epithet FROM "
        "nodes WHERE id IN (" +
            db::placeholders(ids.size()) + ")",
        params);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto id = rows->get_int64(row, 0);
        if (!id) return fail(Errc::database, "taxonomy: unreadable node id");
        Taxonomy record;
        std::optional<std::string>* fields[] = {&record.kingdom, &record.phylum, &record.class_name,
                                                &record.order,   &record.family, &record.genus,
                                                &record.species};
        for (std::size_t i = 0; i < 7; ++i) {
            *fields[i] = rows->get_text(row, i + 1);
            if (!*fields[i] && !rows->is_null(row, i + 1))
                return fail(Errc::database, "taxonomy: unreadable rank");
        }
        out.insert_or_assign(*id, std::move(record));
    }
    return out;
}

std::optional<std::string> TaxonomyDb::validated_taxonomy_json(const std::string& label) const {
    auto text = memo<std::optional<std::string>>("validated_taxonomy_json", label, [&]() {
        return validated_taxonomy_json_uncached(label);
    });
    if (!text) return std::nullopt;
    return *text;
}

Result<std::optional<std::string>>
TaxonomyDb::validated_taxonomy_json_uncached(const std::string& label) const {
    const std::string name = binomial_of_label(label);
    if (name.empty()) return std::optional<std::string>{};

    // A failed lookup is kept aside: it makes the answer an error, never a memoised "not
    // found", unless the other attempt still finds the lineage.
    std::optional<Error> failure;
    auto rank_node = rank_level_node(name);
    if (!rank_node) {
        failure = rank_node.error();
    } else if (*rank_node) {
        auto lineage = ancestors((*rank_node)->id);
        if (!lineage) return std::unexpected(lineage.error());
        return lineage_text(*lineage, name, (*rank_node)->rank);
    }

    auto species = by_name(name);
    if (!species) return std::unexpected(species.error());
    if (!*species) {
        if (failure) return std::unexpected(*failure);
        return std::optional<std::string>{};
    }
    auto lineage = ancestors((*species)->id);
    if (!lineage) return std::unexpected(lineage.error());
    return lineage_text(*lineage, name, std::nullopt);
}

} // namespace taxonomy
