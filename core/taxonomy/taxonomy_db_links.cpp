// External links: the pages of a species on iNaturalist, Wikidata, eBird and GBIF, built from
// the cross-reference tables, and whether the species is a bird.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/taxonomy/names.hpp"

namespace taxonomy {

// The result is memoised by name. An unknown name, or one that is not of species rank, gives empty
// links rather than an error, and that outcome is a normal result too.
Result<ExternalLinks> TaxonomyDb::external_links(const std::string& name) const {
    return memo<ExternalLinks>("external_links", name, [&]() -> Result<ExternalLinks> {
        ExternalLinks links;
        auto node_rows = conn_->execute(
            "SELECT id FROM nodes WHERE scientific_name = ? AND rank = 'species' LIMIT 1", {name});
        if (!node_rows) return std::unexpected(node_rows.error());
        if (node_rows->row_count() == 0) return links;
        auto node = node_rows->get_int64(0, 0);
        if (!node) return fail(Errc::database, "taxonomy: unreadable node id");

        // Older files have no GBIF table: the link is then simply absent.
        if (auto gbif = conn_->execute("SELECT gbif_key FROM gbif_xref WHERE node_id = ?", {*node});
            gbif && gbif->row_count() > 0) {
            if (auto key = gbif->get_int64(0, 0))
                links.gbif = std::string(kGbifSpeciesUrl) + std::to_string(*key);
        }

        // From here on a failing query ends the lookup, unlike the GBIF query above, whose failure
        // is ignored. A species without a row merely has no link.
        auto inat =
            conn_->execute("SELECT inat_id FROM inat_xref WHERE node_id = ? LIMIT 1", {*node});
        if (!inat) return std::unexpected(inat.error());
        if (inat->row_count() > 0) {
            auto id = inat->get_int64(0, 0);
            if (!id) return fail(Errc::database, "taxonomy: unreadable iNaturalist id");
            links.inat = std::string(kInatTaxonUrl) + std::to_string(*id);
        }

        // query_opt_str separates two cases: the outer result reports a failed query, the inner
        // optional a missing value. That is why the id is reached with a double dereference.
        auto qid = query_opt_str(
            "SELECT wikidata_qid FROM wikimedia_xref WHERE node_id = ? LIMIT 1", *node);
        if (!qid) return std::unexpected(qid.error());
        if (*qid) links.wikidata = std::string(kWikidataItemUrl) + **qid;

        auto code =
            query_opt_str("SELECT species_code FROM ebird_xref WHERE node_id = ? LIMIT 1", *node);
        if (!code) return std::unexpected(code.error());
        if (*code) links.ebird = std::string(kEbirdSpeciesUrl) + **code;

        // The class is compared without regard to case, and a species without a stored class
        // counts as not being a bird.
        auto klass = query_opt_str("SELECT class FROM nodes WHERE id = ? LIMIT 1", *node);
        if (!klass) return std::unexpected(klass.error());
        links.is_bird = *klass && equals_ignore_ascii_case(**klass, "aves");
        return links;
    });
}

} // namespace taxonomy
