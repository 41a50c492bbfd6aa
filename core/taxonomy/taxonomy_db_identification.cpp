// Identification path: every classifier catalogue entry that may lead to a species, resolved
// alone, and how well each one names it.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/taxonomy/names.hpp"

#include <algorithm>

namespace taxonomy {
namespace {

// All three placeholders take the same node id: the species' own entry, the entries of legacy
// species that were split into it, and the entries whose name is one of its synonyms. UNION drops
// identical rows, so an entry reached in two of these ways is listed once. Ordering by catalogue
// id fixes the order that routes of equal level keep later.
constexpr std::string_view kRoutesSql =
    "SELECT bioclip_catalog_id, id, scientific_name FROM nodes WHERE id = ? AND rank = 'species' AND "
    "bioclip_catalog_id IS NOT NULL UNION SELECT l.bioclip_catalog_id, l.id, l.scientific_name FROM taxon_splits s "
    "JOIN nodes l ON l.id = s.legacy_node_id WHERE s.candidate_node_id = ? AND l.rank = 'species' AND "
    "l.bioclip_catalog_id IS NOT NULL UNION SELECT o.bioclip_catalog_id, o.id, o.scientific_name FROM "
    "taxon_synonyms t JOIN nodes o ON lower(o.scientific_name) = lower(t.synonym_name) WHERE t.node_id = ? AND "
    "o.rank = 'species' AND o.bioclip_catalog_id IS NOT NULL ORDER BY 1";

} // namespace

// Without geographic data the answer is false. Otherwise a definite answer from split_can_decide
// wins, whether true or false; only when it has none does the answer depend on whether the member
// species has a range.
Result<bool> TaxonomyDb::location_can_decide(std::int64_t legacy_node_id, std::int64_t member_node_id) const {
    if (!has_geo_) return false;
    auto decides = split_can_decide(legacy_node_id);
    if (!decides) return std::unexpected(decides.error());
    // The outer result has been checked above; the inner optional tells "no answer" apart from a
    // real false, hence the double dereference.
    if (*decides) return **decides;
    auto with_range = species_with_range({member_node_id});
    if (!with_range) return std::unexpected(with_range.error());
    return with_range->contains(member_node_id);
}

// Collects the catalogue entries that may lead to the species, runs each through
// resolve_candidates and records as a route what became of it. An unknown node id gives an empty
// path, not an error.
Result<IdentificationPath> TaxonomyDb::identification_path(std::int64_t node_id) const {
    IdentificationPath path;
    auto own = conn_->execute("SELECT scientific_name FROM nodes WHERE id = ?", {node_id});
    if (!own) return std::unexpected(own.error());
    if (own->row_count() == 0) return path;
    auto own_name = own->get_text(0, 0);
    if (!own_name) return fail(Errc::database, "taxonomy: unreadable scientific name");

    auto entries = conn_->execute(kRoutesSql, {node_id, node_id, node_id});
    if (!entries) return std::unexpected(entries.error());
    for (std::size_t row = 0; row < entries->row_count(); ++row) {
        auto catalog_id = entries->get_int64(row, 0);
        auto learned = entries->get_int64(row, 1);
        auto learned_name = entries->get_text(row, 2);
        if (!catalog_id || !learned || !learned_name) return fail(Errc::database, "taxonomy: unreadable route");

        // Each entry is resolved by itself with full score, so the outcome shows what that entry
        // alone leads to, without competition from other candidates.
        auto resolved = resolve_candidates({{*catalog_id, 1.0f}});
        if (!resolved) return std::unexpected(resolved.error());
        // Direct step and core level are the starting values. They stay when the species is among
        // the results with an origin that is neither a rename nor a split.
        IdentificationRoute route{*catalog_id, *learned, *learned_name, StepDirect{}, IdentifiableLevel::core};

        // Three outcomes follow: the entry resolves to this species, it resolves to nothing, or it
        // resolves only to other species.
        auto self = std::find_if(resolved->begin(), resolved->end(),
                                 [&](const ResolvedCandidate& c) { return c.node_id == node_id; });
        if (self != resolved->end()) {
            if (std::holds_alternative<OriginRenamed>(self->origin)) {
                auto source = synonym_source(*learned_name, node_id);
                if (!source) return std::unexpected(source.error());
                route.step = StepRenamed{std::move(*source)};
                route.level = IdentifiableLevel::former_name;
            } else if (const auto* member = std::get_if<OriginSplitMember>(&self->origin)) {
                // The first value is the number of species the entry resolved to. An untied member
                // keeps the former_name level set below and needs no decision by location.
                StepSplit split{resolved->size(), false, std::nullopt};
                route.level = IdentifiableLevel::former_name;
                // Tied members cannot be told apart by the entry alone. The level is then
                // by_location if geography can decide for this member, and candidate if it cannot.
                if (member->tied) {
                    auto decides = location_can_decide(*learned, node_id);
                    if (!decides) return std::unexpected(decides.error());
                    split.location_can_decide = *decides;
                    route.level = *decides ? IdentifiableLevel::by_location : IdentifiableLevel::candidate;
                }
                auto row = conn_->execute("SELECT source, source_ref, CAST(committed_on AS VARCHAR) FROM "
                                          "taxon_splits WHERE legacy_node_id = ? AND candidate_node_id = ? LIMIT 1",
                                          {*learned, node_id});
                if (!row) return std::unexpected(row.error());
                // A missing split row is no error and leaves the source unset, whereas a row whose
                // source cannot be read ends the lookup.
                if (row->row_count() > 0) {
                    auto source = row->get_text(0, 0);
                    if (!source) return fail(Errc::database, "taxonomy: unreadable split source");
                    split.source = event_source(*source, row->get_text(0, 1), row->get_text(0, 2));
                }
                route.step = std::move(split);
            }
        } else if (resolved->empty()) {
            route.step = StepElsewhere{*learned, *learned_name, "unresolved"};
            route.level = IdentifiableLevel::not_identifiable;
        } else {
            // The entry leads to another species, but that result may carry this species' name as
            // its also-known-as target. Names are compared without regard to ASCII case.
            auto alias = std::find_if(resolved->begin(), resolved->end(), [&](const ResolvedCandidate& c) {
                const auto* aka = std::get_if<OriginAlsoKnownAs>(&c.origin);
                return aka && equals_ignore_ascii_case(aka->target, *own_name);
            });
            // Both remaining cases keep this level, because the classifier's answer ends at a
            // different species; the step only explains why.
            route.level = IdentifiableLevel::not_identifiable;
            if (alias != resolved->end()) {
                auto source = synonym_source(*learned_name, node_id);
                if (!source) return std::unexpected(source.error());
                route.step = StepAlsoKnownAs{std::get<OriginAlsoKnownAs>(alias->origin).confidence, std::move(*source)};
            } else {
                // The results are not empty here, so front is valid. The first one is shown as the
                // place the entry leads to, together with the reason taken from its origin.
                const auto& first = resolved->front();
                route.step = StepElsewhere{first.node_id, first.scientific_name, std::string(origin_reason(first.origin))};
            }
        }
        path.routes.push_back(std::move(route));
    }
    // The lowest level moves to the front and becomes the level of the whole path. The stable sort
    // keeps the catalogue order among equals: if entries 5 and 9 share a level, 5 stays ahead of
    // 9. With no routes the path keeps its initial level.
    std::stable_sort(path.routes.begin(), path.routes.end(),
                     [](const IdentificationRoute& a, const IdentificationRoute& b) { return a.level < b.level; });
    if (!path.routes.empty()) path.level = path.routes.front().level;
    return path;
}

} // namespace taxonomy
