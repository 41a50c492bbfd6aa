// Taxon profiles and name histories: the node row, its range flag, ranks, identification path,
// subspecies count and the events drawn from the synonym and split tables.
#include "core/taxonomy/profile.hpp"

#include "core/geo_prior/domestic.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

namespace taxonomy {
namespace {

// A text column that must not be NULL; `what` names it in the error.
Result<std::string> profile_text_cell(const db::QueryResult& rows, std::size_t row, std::size_t col,
                                      std::string_view what) {
    // NULL and a wrong type end in the same error. Columns that may be absent are read with
    // get_text directly instead.
    auto text = rows.get_text(row, col);
    if (!text) return std::unexpected(row_error(what));
    return std::move(*text);
}

// Splits the '|'-joined names of the homonym subquery; [] for NULL.
std::vector<std::string> split_bar_list(const std::optional<std::string>& joined) {
    std::vector<std::string> out;
    if (!joined) return out;
    // "A|B" gives A and B, and a text without a bar gives one entry. The last piece is stored
    // before the loop ends, so an empty string yields one empty entry, not an empty list.
    std::size_t start = 0;
    while (true) {
        auto bar = joined->find('|', start);
        out.push_back(
            joined->substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

// An absent value is written as an explicit null, so the key is still present for readers of the
// JSON.
nlohmann::json profile_opt_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

// The names are looked up by the position of the alternative in the TaxonEvent variant. Order and
// number must follow that variant: a reordering would mislabel events, and an added alternative
// without a name would read past the array.
std::string_view event_kind(const TaxonEvent& event) {
    static constexpr std::string_view kinds[] = {"renamed_from", "homonym", "now_known_as",
                                                 "split_from", "split_into"};
    return kinds[event.index()];
}

void to_json(nlohmann::json& out, const TaxonEvent& event) {
    out = nlohmann::json::object();
    out["kind"] = event_kind(event);
    // The branches are chosen at compile time, because each alternative has different fields. The
    // final else takes whatever is not named above and expects `members`; `source` is written
    // after the branches, so every alternative must have it.
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, EventRenamedFrom>) {
                out["name"] = e.name;
                out["change_type"] = e.change_type;
                out["confidence"] = e.confidence;
            } else if constexpr (std::is_same_v<T, EventHomonym>) {
                out["name"] = e.name;
                out["others"] = e.others;
            } else if constexpr (std::is_same_v<T, EventNowKnownAs>) {
                out["node_id"] = e.node_id;
                out["name"] = e.name;
                out["change_type"] = e.change_type;
                out["confidence"] = e.confidence;
            } else if constexpr (std::is_same_v<T, EventSplitFrom>) {
                out["legacy_node_id"] = e.legacy_node_id;
                out["legacy"] = e.legacy;
                out["nominate"] = e.nominate;
                out["siblings"] = e.siblings;
            } else {
                out["members"] = e.members;
            }
            out["source"] = e.source;
        },
        event);
}

// The keys are the same for every taxon, whatever is known about it.
void to_json(nlohmann::json& out, const TaxonProfile& p) {
    out = nlohmann::json::object();
    out["id"] = p.id;
    out["rank"] = p.rank;
    out["name"] = p.name;
    out["common"] = profile_opt_json(p.common);
    out["authority"] = profile_opt_json(p.authority);
    out["status"] = profile_opt_json(p.status);
    out["extinction"] = profile_opt_json(p.extinction);
    out["iucn"] = profile_opt_json(p.iucn);
    out["marine"] = p.marine;
    out["identification"] = p.identification;
    out["has_range"] = p.has_range;
    out["domestic"] = p.domestic;
    out["taxonomy"] = p.taxonomy;
    out["events"] = p.events;
    out["subspecies"] = p.subspecies;
}

// An unknown id gives an empty optional, while a failed query or unreadable required column gives
// an error. The node row is read first because the event and domestic lookups need its scientific
// name.
Result<std::optional<TaxonProfile>> TaxonomyDb::taxon_profile(std::int64_t node_id) const {
    // A taxonomy built without the extinction column still has profiles.
    const char* extinction = has_extinction_ ? "n.extinction" : "NULL AS extinction";
    auto rows = conn_->execute(
        "SELECT n.id, n.rank, n.scientific_name, " + best_common_sql("n", "en", has_canonical_) +
            " AS common, n.authority, n.taxon_status, " + extinction +
            ", n.iucn_status, coalesce(n.is_marine, false) FROM nodes n WHERE n.id = ?",
        {node_id});
    if (!rows) return std::unexpected(rows.error());
    if (rows->row_count() == 0) return std::optional<TaxonProfile>{};

    TaxonProfile p;
    auto id = rows->get_int64(0, 0);
    auto rank = rows->get_text(0, 1);
    auto name = rows->get_text(0, 2);
    auto marine = rows->get_bool(0, 8);
    // Only these four are required. The remaining text columns go straight into optionals, where
    // NULL simply means not known.
    if (!id || !rank || !name || !marine) return std::unexpected(row_error("taxon profile"));
    p.id = *id;
    p.rank = std::move(*rank);
    p.name = std::move(*name);
    p.common = rows->get_text(0, 3);
    p.authority = rows->get_text(0, 4);
    p.status = rows->get_text(0, 5);
    p.extinction = rows->get_text(0, 6);
    p.iucn = rows->get_text(0, 7);
    p.marine = *marine;

    if (has_geo_) {
        // The excluded cell is filtered out before the test, so a taxon recorded only there has no
        // range. EXISTS gives one row in either case, and without geographic data the flag keeps
        // its initial value.
        auto range = conn_->execute(
            "SELECT EXISTS (SELECT 1 FROM (SELECT node_id, cell_key, n FROM geo.geo_cells "
            "WHERE cell_key <> 32670) WHERE node_id = ?)",
            {node_id});
        if (!range) return std::unexpected(range.error());
        p.has_range = range->row_count() > 0 && range->get_bool(0, 0).value_or(false);
    }
    auto ranks = taxonomy_of({node_id});
    if (!ranks) return std::unexpected(ranks.error());
    // A taxon for which no ranks were found keeps an empty taxonomy and does not fail the profile.
    if (auto it = ranks->find(node_id); it != ranks->end()) p.taxonomy = it->second;
    auto events = taxon_events(node_id, p.name);
    if (!events) return std::unexpected(events.error());
    p.events = std::move(*events);
    p.domestic = geo_prior::is_domestic(p.name);
    auto identification = identification_path(node_id);
    if (!identification) return std::unexpected(identification.error());
    p.identification = std::move(*identification);
    // Unlike the steps above, a failed count cannot fail the profile, since subspecies_count
    // reports 0 in that case. The lower bound keeps a negative number from becoming a huge
    // unsigned one: -1 would read as 18446744073709551615.
    p.subspecies = static_cast<std::uint64_t>(std::max<std::int64_t>(0, subspecies_count(node_id)));
    return std::optional<TaxonProfile>{std::move(p)};
}

// Events come in three blocks: former names, taxa that now carry this name as a synonym, then
// splits. Each block has its own order and they are not merged by date. One unreadable required
// cell fails the whole list.
Result<std::vector<TaxonEvent>> TaxonomyDb::taxon_events(std::int64_t node_id,
                                                         const std::string& scientific_name) const {
    std::vector<TaxonEvent> events;

    // Former names, and former names that other taxa carry too.
    auto former = conn_->execute("SELECT s.synonym_name, s.change_type, s.confidence, s.source, "
                                 "s.source_ref, CAST(s.committed_on AS VARCHAR), "
                                 "(SELECT string_agg(DISTINCT o.scientific_name, '|' ORDER BY "
                                 "o.scientific_name) FROM taxon_synonyms s2 JOIN "
                                 "nodes o ON o.id = s2.node_id WHERE lower(s2.synonym_name) = "
                                 "lower(s.synonym_name) AND s2.node_id <> "
                                 "s.node_id) FROM taxon_synonyms s WHERE s.node_id = ? ORDER BY "
                                 "s.committed_on DESC NULLS LAST, s.synonym_name",
                                 {node_id});
    if (!former) return std::unexpected(former.error());
    for (std::size_t row = 0; row < former->row_count(); ++row) {
        auto name = profile_text_cell(*former, row, 0, "synonym name");
        auto change_type = profile_text_cell(*former, row, 1, "synonym change type");
        auto confidence = profile_text_cell(*former, row, 2, "synonym confidence");
        auto source = profile_text_cell(*former, row, 3, "synonym source");
        // All four cells are checked before the first one is moved from, so no half-built event is
        // stored.
        for (auto* r : {&name, &change_type, &confidence, &source})
            if (!*r) return std::unexpected(r->error());
        auto origin =
            event_source(std::move(*source), former->get_text(row, 4), former->get_text(row, 5));
        auto others = split_bar_list(former->get_text(row, 6));
        // Sharing the name is enough to make it a homonym, whatever change type the row has. A row
        // of another type whose name is also listed under taxon B becomes a homonym event with
        // others = [B], and its change type and confidence are not carried over. A row marked as
        // homonym stays one even if no other taxon is found.
        if (*change_type == "homonym" || !others.empty())
            events.push_back(EventHomonym{std::move(*name), std::move(others), std::move(origin)});
        else
            events.push_back(EventRenamedFrom{std::move(*name), std::move(*change_type),
                                              std::move(*confidence), std::move(origin)});
    }

    // This taxon's name listed as a former name of other taxa.
    auto taken = conn_->execute("SELECT n.id, n.scientific_name, s.change_type, s.confidence, "
                                "s.source, s.source_ref, CAST(s.committed_on AS "
                                "VARCHAR) FROM taxon_synonyms s JOIN nodes n ON n.id = s.node_id "
                                "WHERE lower(s.synonym_name) = lower(?) AND "
                                "s.node_id <> ? ORDER BY n.scientific_name",
                                {scientific_name, node_id});
    if (!taken) return std::unexpected(taken.error());
    for (std::size_t row = 0; row < taken->row_count(); ++row) {
        auto id = taken->get_int64(row, 0);
        if (!id) return std::unexpected(row_error("synonym node id"));
        auto name = profile_text_cell(*taken, row, 1, "scientific name");
        auto change_type = profile_text_cell(*taken, row, 2, "synonym change type");
        auto confidence = profile_text_cell(*taken, row, 3, "synonym confidence");
        auto source = profile_text_cell(*taken, row, 4, "synonym source");
        for (auto* r : {&name, &change_type, &confidence, &source})
            if (!*r) return std::unexpected(r->error());
        events.push_back(EventNowKnownAs{
            *id, std::move(*name), std::move(*change_type), std::move(*confidence),
            event_source(std::move(*source), taken->get_text(row, 5), taken->get_text(row, 6))});
    }

    // Every row of each split the node took part in, as legacy or as member.
    auto splits = conn_->execute("SELECT s.legacy_node_id, l.scientific_name, s.candidate_node_id, "
                                 "c.scientific_name, s.is_nominate, s.source, "
                                 "s.source_ref, CAST(s.committed_on AS VARCHAR) FROM taxon_splits "
                                 "s JOIN nodes l ON l.id = s.legacy_node_id "
                                 "JOIN nodes c ON c.id = s.candidate_node_id WHERE EXISTS (SELECT "
                                 "1 FROM taxon_splits t WHERE "
                                 "(t.legacy_node_id = ? OR t.candidate_node_id = ?) AND "
                                 "t.legacy_node_id = s.legacy_node_id AND t.source = "
                                 "s.source AND coalesce(t.source_ref, '') = coalesce(s.source_ref, "
                                 "'')) ORDER BY s.committed_on DESC NULLS "
                                 "LAST, s.legacy_node_id, s.is_nominate DESC, c.scientific_name",
                                 {node_id, node_id});
    if (!splits) return std::unexpected(splits.error());
    // One split: a legacy taxon and one source with all members. Members keep the order of the
    // query, the nominate one first and then by name.
    struct Group {
        std::int64_t legacy_id;
        std::string legacy;
        EventSource source;
        std::vector<SplitMemberInfo> members;
    };
    std::vector<Group> groups;
    for (std::size_t row = 0; row < splits->row_count(); ++row) {
        auto legacy_id = splits->get_int64(row, 0);
        auto member_id = splits->get_int64(row, 2);
        auto nominate = splits->get_bool(row, 4);
        if (!legacy_id || !member_id || !nominate) return std::unexpected(row_error("split"));
        auto legacy = profile_text_cell(*splits, row, 1, "split legacy name");
        auto member = profile_text_cell(*splits, row, 3, "split member name");
        auto source = profile_text_cell(*splits, row, 5, "split source");
        for (auto* r : {&legacy, &member, &source})
            if (!*r) return std::unexpected(r->error());
        auto origin =
            event_source(std::move(*source), splits->get_text(row, 6), splits->get_text(row, 7));
        SplitMemberInfo info{*member_id, std::move(*member), *nominate};
        // The origin is part of the key, so a split of the same taxon reported by two sources
        // stays two events. Groups are appended as they first appear, which keeps the newest first
        // and undated ones last.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.legacy_id == *legacy_id && g.source == origin;
        });
        if (group != groups.end())
            group->members.push_back(std::move(info));
        else
            groups.push_back(
                Group{*legacy_id, std::move(*legacy), std::move(origin), {std::move(info)}});
    }
    for (auto& group : groups) {
        // With 10 split into 11 and 12, node 10 gets a split_into event with both members, and
        // node 11 gets a split_from event with 12 as its sibling. The legacy test comes first, so
        // a taxon that kept its id and is also a member of its own split is reported only as
        // split_into.
        if (group.legacy_id == node_id) {
            events.push_back(EventSplitInto{group.members, group.source});
            continue;
        }
        auto self = std::find_if(group.members.begin(), group.members.end(),
                                 [&](const SplitMemberInfo& m) { return m.node_id == node_id; });
        // A group that lists the node neither as legacy nor as member gives no event.
        if (self == group.members.end()) continue;
        EventSplitFrom from{group.legacy_id, group.legacy, self->nominate, {}, group.source};
        for (const auto& m : group.members)
            if (m.node_id != node_id) from.siblings.push_back(m);
        events.push_back(std::move(from));
    }
    return events;
}

// A direct match needs no explanation and gives nothing; the other origins give a short phrase,
// such as "split from A (tied)" or "homonym of A, B".
std::optional<std::string> TaxonomyDb::describe_origin(const CandidateOrigin& origin) {
    return std::visit(
        [](const auto& o) -> std::optional<std::string> {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, OriginDirect>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, OriginRenamed>) {
                return "renamed from " + o.from;
            } else if constexpr (std::is_same_v<T, OriginSplitMember>) {
                return "split from " + o.from + (o.tied ? " (tied)" : "");
            } else if constexpr (std::is_same_v<T, OriginAlsoKnownAs>) {
                return "also known as " + o.target + " (" + o.confidence + ")";
            } else {
                std::string out = "homonym of ";
                // The separator goes before every target but the first, so a single target has no
                // stray comma.
                for (std::size_t i = 0; i < o.targets.size(); ++i)
                    out += (i ? ", " : "") + o.targets[i];
                return out;
            }
        },
        origin);
}

} // namespace taxonomy
