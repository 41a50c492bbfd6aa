// The range map of a species or of a regional form, run-length encoded per latitude row, with
// the quality note of species ranges. Runs while the taxonomy mutex is held.
#include "desktop/taxonomy/range_route.hpp"

#include "core/common/text.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {
namespace {

using json = nlohmann::json;

// Source of every regional form's range.
constexpr std::string_view kFormRangeSource = "gbif_subspecies";

// Flattens the runs into one number array, three entries per run: the runs (10, 20, 3) and (11,
// 20, 2) give "cells" [10, 20, 3, 11, 20, 2] and "runs" 2. Forms and species share this shape, so
// a missing text is written as null and its key stays.
json range_answer(const std::vector<taxonomy::RangeRun>& runs,
                  const std::optional<taxonomy::RangeQuality>& quality,
                  std::optional<std::string> source) {
    json cells = json::array();
    for (const taxonomy::RangeRun& run : runs) {
        cells.push_back(run.lat);
        cells.push_back(run.first_lon);
        cells.push_back(run.cells);
    }
    auto text = [](const std::optional<std::string>& value) {
        return value ? json(*value) : json(nullptr);
    };
    return {{"cells", std::move(cells)},
            {"note", quality ? text(quality->note) : json(nullptr)},
            {"quality", quality ? json(quality->quality) : json(nullptr)},
            {"runs", runs.size()},
            {"source", text(source)}};
}

Response form_range_answer(const taxonomy::TaxonomyDb& tax, const std::string& trinomial) {
    auto runs = tax.form_range(trinomial);
    if (!runs)
        return taxonomy_error(500,
                              logged_failure("the range could not be read", runs.error().message));
    // form_range() has its own row type, so its rows are copied into RangeRun to go through the
    // same range_answer() as species.
    std::vector<taxonomy::RangeRun> rows;
    rows.reserve(runs->size());
    for (const auto& run : *runs)
        rows.push_back({run.latitude, run.longitude, run.cells});
    // No quality is looked up for a form, so "note" and "quality" are null here. A form without
    // rows still gets the full body, with "runs" 0 and the fixed source.
    return taxonomy_json(range_answer(rows, std::nullopt, std::string(kFormRangeSource)));
}

Response species_range_answer(const taxonomy::TaxonomyDb& tax, std::int64_t node_id) {
    auto runs = tax.geo_range(node_id);
    if (!runs)
        return taxonomy_error(500,
                              logged_failure("the range could not be read", runs.error().message));
    // A failed quality lookup counts as no record.
    const std::optional<taxonomy::RangeQuality> quality =
        tax.geo_range_quality(node_id).value_or(std::nullopt);
    // The source comes from the quality record, so a species without one has a null "source" even
    // when it has runs.
    return taxonomy_json(range_answer(*runs, quality, quality ? quality->source : std::nullopt));
}

} // namespace

Result<Response> handle_taxonomy_range(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::int64_t> catalog_id = query.int64("catalogId");
    const std::optional<std::int64_t> node_id = query.int64("nodeId");
    const std::optional<std::string> form = query.text("form");
    if (auto read = query.finish(); !read) return read.error().response();
    // Trimming makes a form of blanks count as none, so "form=%20&nodeId=5" looks up node 5.
    const std::string trinomial(form ? common::trim_unicode(*form) : std::string_view());

    const json not_loaded = {{"cells", json::array()}, {"error", kTaxonomyNotLoaded}};
    const json nothing = {{"cells", json::array()}};
    return with_open_taxonomy(
        state, taxonomy_json(not_loaded), [&](const taxonomy::TaxonomyDb& tax) {
            // The first usable key decides alone: a form without a range does not fall back to
            // "nodeId", nor a node to "catalogId".
            if (!trinomial.empty()) return form_range_answer(tax, trinomial);
            if (node_id) return species_range_answer(tax, *node_id);
            if (catalog_id) {
                // A failed catalogue lookup counts as no species.
                const std::optional<std::int64_t> found =
                    tax.node_id_for_catalog(*catalog_id).value_or(std::nullopt);
                if (found) return species_range_answer(tax, *found);
            }
            // Reached without a usable key, or when the catalogue id leads to no node. The keys
            // other than "cells" are absent here, not null.
            return taxonomy_json(nothing);
        });
}

} // namespace server
