// Regional forms: whether the file has them, a form by trinomial, form names along a cascade,
// the forms of a species with the decision which one a photo shows, and one form's detail.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/db/sql_text.hpp"
#include "core/taxonomy/names.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace taxonomy {
namespace {

using namespace taxonomy::regional_forms;

// The optional text of a nullable text column; false when the cell has another type.
bool opt_text_cell(const db::QueryResult& rows, std::size_t row, std::size_t col,
                   std::optional<std::string>& out) {
    out = rows.get_text(row, col);
    // The two outcomes of an empty `out` are told apart here: NULL is a valid absence, anything
    // else is a row error for the caller.
    return out || rows.is_null(row, col);
}

// The same contract for integers: true with an empty `out` for NULL, false for a cell that cannot
// be read as an integer.
bool opt_int_cell(const db::QueryResult& rows, std::size_t row, std::size_t col,
                  std::optional<std::int64_t>& out) {
    out = rows.get_int64(row, col);
    return out || rows.is_null(row, col);
}

// A form paired with its id until the decision is made.
struct FormRow {
    // Ties the rows of the name, region and count queries to their form. Only `form` is passed on
    // to the result.
    std::int64_t id = 0;
    RegionalForm form;
};

} // namespace

// A failed query counts as not having the table, so callers get a plain yes or no. Queries on
// regional_forms should come after this check, since the table is optional.
bool TaxonomyDb::has_regional_forms() const {
    auto found = memo<bool>("has_regional_forms", "", [&]() -> Result<bool> {
        auto rows = conn_->query(
            "SELECT count(*) FROM information_schema.tables WHERE table_name = 'regional_forms'");
        return rows && rows->row_count() > 0 && rows->get_int64(0, 0).value_or(0) > 0;
    });
    return found && *found;
}

// Does not check that the table exists, so a file without it gives an error here; is_form_of asks
// has_regional_forms first. An unknown species and an unknown form both give an empty optional.
Result<std::optional<std::int64_t>> TaxonomyDb::form_id_of(std::string_view trinomial,
                                                           std::string_view species) const {
    const std::string cleaned = binomial_of_label(species);
    auto current = current_nodes({cleaned});
    if (!current) return std::unexpected(current.error());
    // The result is keyed by the name that was asked for, while the node found may carry a newer
    // name. Its id is therefore used for the form query.
    auto node = current->find(cleaned);
    if (node == current->end()) return std::optional<std::int64_t>{};
    auto rows = conn_->execute("SELECT id FROM regional_forms WHERE species_node_id = ? AND "
                               "lower(trinomial) = lower(?) LIMIT 1",
                               {node->second.id, trim(trinomial)});
    if (!rows) return std::unexpected(rows.error());
    if (rows->row_count() == 0) return std::optional<std::int64_t>{};
    auto id = rows->get_int64(0, 0);
    if (!id) return std::unexpected(row_error("form id"));
    return std::optional<std::int64_t>{*id};
}

// An error also reads as false, so the answer does not tell "not a form" from "could not be looked
// up".
bool TaxonomyDb::is_form_of(std::string_view trinomial, std::string_view species) const {
    if (!has_regional_forms()) return false;
    auto id = form_id_of(trinomial, species);
    return id && id->has_value();
}

// Gives 0 for a missing table and for a failed query as well, so the count is never a reason for a
// caller to fail.
std::int64_t TaxonomyDb::subspecies_count(std::int64_t node_id) const {
    if (!has_regional_forms()) return 0;
    auto rows =
        conn_->execute("SELECT count(*) FROM regional_forms WHERE species_node_id = ?", {node_id});
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

// The order of `codes` is the order of preference. They are compared with lower(language) and must
// therefore be lower case already. A form with no name in any of the languages is left out of the
// map.
Result<std::map<std::int64_t, std::string>>
TaxonomyDb::form_names(const std::vector<std::int64_t>& form_ids,
                       const std::vector<std::string>& codes) const {
    std::map<std::int64_t, std::string> out;
    if (form_ids.empty() || codes.empty()) return out;
    // The ids come before the codes because their placeholders come first in the statement.
    std::vector<db::Param> params(form_ids.begin(), form_ids.end());
    params.insert(params.end(), codes.begin(), codes.end());
    // Sorted so that the best name of each form and language comes first: preferred ones, then the
    // lowest source ordinal, then the alphabet. A missing ordinal is replaced by the largest
    // 32-bit number and so sorts last.
    auto rows = conn_->execute(
        "SELECT form_id, lower(language), name FROM regional_form_names WHERE form_id IN (" +
            db::placeholders(form_ids.size()) + ") AND lower(language) IN (" +
            db::placeholders(codes.size()) +
            ") ORDER BY form_id, lower(language), is_preferred DESC, "
            "coalesce(source_ordinal, 2147483647), name",
        params);
    if (!rows) return std::unexpected(rows.error());
    std::map<std::pair<std::int64_t, std::string>, std::string> best;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto id = rows->get_int64(row, 0);
        auto language = rows->get_text(row, 1);
        auto name = rows->get_text(row, 2);
        if (!id || !language || !name) return std::unexpected(row_error("form name"));
        // try_emplace keeps the first row for a key and ignores later ones, which is how the sort
        // order above selects the name. An overwriting insert would pick the worst one.
        best.try_emplace({*id, *language}, decode_html_entities(*name));
    }
    for (auto id : form_ids) {
        // With the codes de-ch, de, en, a form that has names in de and en gets the one in de. The
        // break stops a less preferred language from replacing it.
        for (const auto& code : codes) {
            if (auto it = best.find({id, code}); it != best.end()) {
                out.insert_or_assign(id, it->second);
                break;
            }
        }
    }
    return out;
}

namespace {

/// The forms of a species node, by epithet. Errors of the query or of a row.
Result<std::vector<FormRow>> read_form_rows(CountedConnection& conn, std::int64_t node_id) {
    auto form_rows = conn.execute(
        "SELECT id, trinomial, epithet, is_nominate, inat_id, gbif_key, wikidata_id FROM "
        "regional_forms WHERE species_node_id = ? ORDER BY epithet",
        {node_id});
    if (!form_rows) return std::unexpected(form_rows.error());
    std::vector<FormRow> forms;
    for (std::size_t row = 0; row < form_rows->row_count(); ++row) {
        auto id = form_rows->get_int64(row, 0);
        auto trinomial = form_rows->get_text(row, 1);
        auto epithet = form_rows->get_text(row, 2);
        auto nominate = form_rows->get_bool(row, 3);
        std::optional<std::int64_t> inat, gbif;
        std::optional<std::string> wikidata;
        // The three outside identifiers may be NULL, and the form then simply lacks that link.
        // NULL in one of the other columns fails the whole read.
        if (!id || !trinomial || !epithet || !nominate || !opt_int_cell(*form_rows, row, 4, inat) ||
            !opt_int_cell(*form_rows, row, 5, gbif) || !opt_text_cell(*form_rows, row, 6, wikidata))
            return std::unexpected(row_error("regional form"));
        FormRow entry{*id, RegionalForm{}};
        entry.form.trinomial = std::move(*trinomial);
        entry.form.epithet = std::move(*epithet);
        entry.form.is_nominate = *nominate;
        if (inat) entry.form.links.inat = std::string(kInatTaxonUrl) + std::to_string(*inat);
        if (gbif) entry.form.links.gbif = std::string(kGbifSpeciesUrl) + std::to_string(*gbif);
        if (wikidata) entry.form.links.wikidata = std::string(kWikidataItemUrl) + *wikidata;
        forms.push_back(std::move(entry));
    }
    return forms;
}

/// The form ids, as a list, as statement parameters and by their place in the forms.
struct FormIds {
    std::vector<std::int64_t> ids;
    // Positions in the list the object was built from. That list must not be sorted, extended or
    // shortened while the index is in use, or results would land on the wrong form.
    std::map<std::int64_t, std::size_t> index_of;
    std::vector<db::Param> params;

    explicit FormIds(const std::vector<FormRow>& forms) {
        for (std::size_t i = 0; i < forms.size(); ++i) {
            ids.push_back(forms[i].id);
            index_of.emplace(forms[i].id, i);
        }
        params.assign(ids.begin(), ids.end());
    }
};

/// Each form's regions, named in the `base` language (else English, else the id), marked when
/// they hold the photo. Errors of the query or of a row.
Result<void> add_form_regions(CountedConnection& conn, const std::string& base, const FormIds& ids,
                              const std::set<std::string>& holding, std::vector<FormRow>& forms) {
    // The language goes first because its placeholder stands in the select list, ahead of the ids.
    // It is compared with lower(n.language), so it has to be lower case.
    std::vector<db::Param> region_params{base};
    region_params.insert(region_params.end(), ids.params.begin(), ids.params.end());
    auto regions = conn.execute("SELECT fr.form_id, fr.region_id, coalesce((SELECT n.name FROM "
                                "region_names n WHERE n.region_id = fr.region_id "
                                "AND lower(n.language) = ? LIMIT 1), (SELECT n.name FROM "
                                "region_names n WHERE n.region_id = fr.region_id AND "
                                "n.language = 'en' LIMIT 1), fr.region_id) FROM "
                                "regional_form_regions fr WHERE fr.form_id IN (" +
                                    db::placeholders(ids.ids.size()) + ") ORDER BY fr.region_id",
                                region_params);
    if (!regions) return std::unexpected(regions.error());
    for (std::size_t row = 0; row < regions->row_count(); ++row) {
        auto form_id = regions->get_int64(row, 0);
        auto region_id = regions->get_text(row, 1);
        auto name = regions->get_text(row, 2);
        if (!form_id || !region_id || !name) return std::unexpected(row_error("form region"));
        auto it = ids.index_of.find(*form_id);
        if (it == ids.index_of.end()) continue;
        // Without a usable position the caller passes an empty set, and no region is marked.
        bool holds = holding.contains(*region_id);
        forms[it->second].form.regions.push_back(
            FormRegion{std::move(*region_id), std::move(*name), holds});
    }
    return {};
}

/// Each form's observations in all and near a usable position. The cell at (0, 0) collects
/// positions that are really unknown: it never counts. Errors of the query or of a row.
Result<void> add_form_observations(CountedConnection& conn,
                                   const std::optional<PhotoPosition>& position, bool usable,
                                   const FormIds& ids, std::vector<FormRow>& forms) {
    // A negative radius switches the nearby count off: the test "? >= 0" in the statement fails
    // for each row and the sum is 0. One statement thus serves photos with and without a position.
    std::int32_t radius = -1;
    std::int64_t centre_lat = 0, centre_lon = 0;
    // `usable` must imply that the position has a value, as it is dereferenced without another
    // check.
    if (usable) {
        radius = nearby_radius(position->accuracy_m);
        // Rounds down, not towards zero: latitude -0.5 belongs to cell -1, whereas a plain cast
        // would give 0.
        centre_lat = static_cast<std::int64_t>(std::floor(position->latitude));
        centre_lon = static_cast<std::int64_t>(std::floor(position->longitude));
    }
    // The order follows the question marks: radius, latitude, radius, then the longitude twice and
    // the radius again. The longitude is needed twice to take the shorter way round the globe:
    // cells 179 and -180 differ by 359, and 360 - 359 gives 1.
    std::vector<db::Param> params{radius, centre_lat, radius, centre_lon, centre_lon, radius};
    params.insert(params.end(), ids.params.begin(), ids.params.end());
    auto counts = conn.execute(
        "SELECT form_id, sum(n), sum(CASE WHEN ? >= 0 AND abs(geo.geo_cell_lat(cell_key) - ?) "
        "<= ? AND "
        "least(abs(geo.geo_cell_lon(cell_key) - ?), 360 - abs(geo.geo_cell_lon(cell_key) - ?)) "
        "<= ? THEN n "
        "ELSE 0 END) FROM geo.form_cells WHERE cell_key <> 32670 AND form_id IN (" +
            db::placeholders(ids.ids.size()) + ") GROUP BY form_id",
        params);
    if (!counts) return std::unexpected(counts.error());
    for (std::size_t row = 0; row < counts->row_count(); ++row) {
        auto form_id = counts->get_int64(row, 0);
        auto all = counts->get_int64(row, 1);
        auto near = counts->get_int64(row, 2);
        if (!form_id || !all || !near) return std::unexpected(row_error("form observations"));
        // Only forms with counted cells appear in the result; the others keep their initial
        // numbers.
        if (auto it = ids.index_of.find(*form_id); it != ids.index_of.end()) {
            forms[it->second].form.observations = *all;
            forms[it->second].form.nearby = *near;
        }
    }
    return {};
}

/// Each form's countries, the most observed first. Errors of the query or of a row.
Result<void> add_form_countries(CountedConnection& conn, const FormIds& ids,
                                std::vector<FormRow>& forms) {
    // A cell belongs to the countries of the places in it. DISTINCT matters here: without it, a
    // cell with 50 places of one country would count its observations 50 times. A cell with places
    // in two countries counts in full for both, so the country numbers can add up to more than the
    // form's total. Cells without a place that has a code add nothing.
    auto countries = conn.execute(
        "SELECT c.form_id, p.cc, sum(c.n) AS obs FROM geo.form_cells c JOIN (SELECT "
        "DISTINCT "
        "geo.geo_cell_key(lat, lon) AS k, cc FROM geo.geo_places) p ON p.k = c.cell_key "
        "WHERE c.cell_key <> 32670 AND c.form_id IN (" +
            db::placeholders(ids.ids.size()) +
            ") AND coalesce(p.cc, '') <> '' GROUP BY 1, 2 ORDER BY 1, 3 DESC, 2",
        ids.params);
    if (!countries) return std::unexpected(countries.error());
    for (std::size_t row = 0; row < countries->row_count(); ++row) {
        auto form_id = countries->get_int64(row, 0);
        auto cc = countries->get_text(row, 1);
        auto observations = countries->get_int64(row, 2);
        if (!form_id || !cc || !observations) return std::unexpected(row_error("form country"));
        if (auto it = ids.index_of.find(*form_id); it != ids.index_of.end())
            forms[it->second].form.countries.push_back(FormCountry{std::move(*cc), *observations});
    }
    return {};
}

/// The forms the decision names come first, in its order; then named forms, the most observed
/// first, and finally by trinomial.
void sort_by_decision(SpeciesForms& out) {
    const auto& listed = out.decision.trinomials;
    // Listed forms get their position, all others share the rank after the last one. With the
    // decision [B, A], B has rank 0, A has 1 and every other form has 2, so the later criteria
    // order only the unlisted forms, or repeats of the same trinomial.
    auto rank_of = [&](const RegionalForm& form) {
        auto it = std::find(listed.begin(), listed.end(), form.trinomial);
        return it == listed.end() ? listed.size() : static_cast<std::size_t>(it - listed.begin());
    };
    std::stable_sort(out.forms.begin(), out.forms.end(),
                     [&](const RegionalForm& a, const RegionalForm& b) {
                         auto ra = rank_of(a), rb = rank_of(b);
                         if (ra != rb) return ra < rb;
                         if (a.name.has_value() != b.name.has_value()) return a.name.has_value();
                         if (a.observations != b.observations)
                             return a.observations > b.observations;
                         return a.trinomial < b.trinomial;
                     });
}

} // namespace

// Builds the answer in stages: resolve the species, read its forms, add names, regions and counts,
// then decide and sort. A file without forms, an unknown species or a species without forms ends
// early with an empty list, not with an error.
Result<SpeciesForms> TaxonomyDb::regional_forms(std::string_view species,
                                                const std::vector<std::string>& codes,
                                                const std::optional<PhotoPosition>& position,
                                                const std::optional<std::string>& country) const {
    const std::string cleaned = binomial_of_label(species);
    SpeciesForms out{cleaned, {}, {}};
    if (!has_regional_forms()) return out;
    auto current = current_nodes({cleaned});
    if (!current) return std::unexpected(current.error());
    auto node = current->find(cleaned);
    if (node == current->end()) return out;
    // From here on the answer carries the current name, which can differ from the one asked for.
    out.species = node->second.name;

    auto read = read_form_rows(*conn_, node->second.id);
    if (!read) return std::unexpected(read.error());
    std::vector<FormRow>& forms = *read;
    // Leaving here also keeps the later statements from getting an empty IN list.
    if (forms.empty()) return out;
    // Built once the list is complete; the helpers below only fill in its entries and do not move
    // them.
    const FormIds ids(forms);

    auto cascade = locale_cascade_with(codes, true);
    if (!cascade) return std::unexpected(cascade.error());
    auto names = form_names(ids.ids, *cascade);
    if (!names) return std::unexpected(names.error());
    for (auto& entry : forms)
        if (auto it = names->find(entry.id); it != names->end()) entry.form.name = it->second;

    // Guards each use of the position below, which may be absent.
    const bool usable = usable_position(position);
    std::set<std::string> holding;
    if (usable)
        for (auto& id : regions_at(position->latitude, position->longitude))
            holding.insert(std::move(id));

    // Maps each region to its country code, so that the decision can relate a form's regions to
    // the photo's country.
    std::map<std::string, std::string> region_cc;
    for (const auto& shape : *region_shapes())
        region_cc.insert_or_assign(shape.id, shape.cc);

    // Region names are looked up by language only, so "pt-br" becomes "pt". A code without a
    // hyphen stays whole, because find then gives npos and substr takes everything.
    std::string base = cascade->empty() ? std::string("en")
                                        : cascade->front().substr(0, cascade->front().find('-'));
    if (auto added = add_form_regions(*conn_, base, ids, holding, forms); !added)
        return std::unexpected(added.error());
    // Observations and countries both come from the form cells, and countries need the place table
    // as well. Without these tables the decision works with names and regions alone.
    if (has_form_cells()) {
        if (auto added = add_form_observations(*conn_, position, usable, ids, forms); !added)
            return std::unexpected(added.error());
        if (has_geo_places_)
            if (auto added = add_form_countries(*conn_, ids, forms); !added)
                return std::unexpected(added.error());
    }

    // Names, regions and counts must all be filled in before this point: the forms are moved out
    // and lose the ids that the helpers match on.
    for (auto& entry : forms)
        out.forms.push_back(std::move(entry.form));
    // Has to run before sort_by_decision, which reads the trinomials named in the decision.
    out.decision = decide(out.forms, usable, country, region_cc);
    sort_by_decision(out);
    return out;
}

Result<std::optional<FormDetail>>
TaxonomyDb::form_detail(std::string_view trinomial, const std::vector<std::string>& codes) const {
    if (!has_regional_forms()) return std::optional<FormDetail>{};
    const std::string wanted = trim(trinomial);
    // Should several species have a form of this name, the lowest id wins, so repeated calls give
    // the same one.
    auto found = conn_->execute(
        "SELECT f.id, n.scientific_name FROM regional_forms f JOIN nodes n ON n.id = "
        "f.species_node_id WHERE lower(f.trinomial) = lower(?) ORDER BY f.id LIMIT 1",
        {wanted});
    if (!found) return std::unexpected(found.error());
    if (found->row_count() == 0) return std::optional<FormDetail>{};
    auto form_id = found->get_int64(0, 0);
    auto scientific = found->get_text(0, 1);
    if (!form_id || !scientific) return std::unexpected(row_error("form species"));

    // Reuses the full list of the species so that links, regions and counts are built in one
    // place. With neither position nor country, no region is marked as holding a photo and nothing
    // counts as nearby.
    auto forms = regional_forms(*scientific, codes, std::nullopt, std::nullopt);
    if (!forms) return std::unexpected(forms.error());
    auto form = std::find_if(forms->forms.begin(), forms->forms.end(), [&](const RegionalForm& f) {
        return equals_ignore_ascii_case(f.trinomial, wanted);
    });
    // The species name is resolved again inside regional_forms. If that leads to a node without
    // this form, the answer is empty, not an error.
    if (form == forms->forms.end()) return std::optional<FormDetail>{};

    auto current = current_nodes({*scientific});
    if (!current) return std::unexpected(current.error());
    auto node = current->find(*scientific);
    if (node == current->end()) return std::optional<FormDetail>{};

    FormDetail detail;
    detail.form = *form;
    detail.species_id = node->second.id;
    detail.species = node->second.name;
    auto common = common_names_cascade({node->second.name}, codes);
    if (!common) return std::unexpected(common.error());
    // A species without a common name in the requested languages leaves the field unset.
    if (auto it = common->find(node->second.name); it != common->end())
        detail.species_common = it->second;

    // Lists the names in all languages, not only the requested ones. The same name from several
    // sources becomes one entry, preferred if any source prefers it, with the alphabetically first
    // source. Rows (en, X, false, b) and (en, X, true, a) give X as preferred with source a.
    // Within a language, preferred names come first, then those with the lowest ordinal.
    auto names = conn_->execute(
        "SELECT language, name, bool_or(is_preferred), min(source) FROM regional_form_names "
        "WHERE form_id = ? GROUP BY 1, 2 ORDER BY 1, 3 DESC, "
        "min(coalesce(source_ordinal, 2147483647)), 2",
        {*form_id});
    if (!names) return std::unexpected(names.error());
    for (std::size_t row = 0; row < names->row_count(); ++row) {
        auto language = names->get_text(row, 0);
        auto name = names->get_text(row, 1);
        auto preferred = names->get_bool(row, 2);
        auto source = names->get_text(row, 3);
        if (!language || !name || !preferred || !source)
            return std::unexpected(row_error("form name"));
        detail.names.push_back(FormName{std::move(*language), decode_html_entities(*name),
                                        *preferred, std::move(*source)});
    }
    return std::optional<FormDetail>{std::move(detail)};
}

} // namespace taxonomy
