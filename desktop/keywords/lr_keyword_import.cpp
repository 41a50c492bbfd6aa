// Lightroom species keywords to species (saved thesaurus, binomials, common names), and the
// import that validates a photo's one waiting detection as its keyword species. The taxonomy
// is asked once per distinct name; photos are then matched from memory.
#include "desktop/keywords/lr_keyword_import.hpp"

#include "core/applog/applog.hpp"
#include "core/database/thesaurus_store.hpp"
#include "core/journal/journal.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/taxonomy/names.hpp"
#include "core/thesaurus/mapped_leaf.hpp"
#include "core/thesaurus/resolve.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/stats/iucn_store.hpp"
#include "desktop/keywords/keyword_check.hpp"
#include "desktop/lightroom/lr_identity.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

namespace server {
namespace {

using json = nlohmann::json;

// One species found for a photo, with the first keyword that named it and its paths.
struct KwImportFound {
    std::string species;
    std::string keyword;
    std::vector<KeywordPath> paths;
};

// The species a candidate list of one element names: a binomial the taxonomy knows, else a
// common name that belongs to exactly one species.
std::optional<std::string> kwimport_species_of(const std::string& element, const BinomialLookup& binomial,
                                               const CommonLookup& common) {
    // The lookup may list a species more than once, so duplicates go before the count is judged. A
    // common name shared by two species decides nothing and the search goes on with the next
    // candidate.
    auto by_common = [&](const std::string& name) -> std::optional<std::string> {
        auto found = common(name);
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (found.size() == 1) return found.front();
        return std::nullopt;
    };
    // The first candidate that resolves wins, so the order name_candidates returns matters.
    // Something that looks like a binomial but is unknown to the taxonomy still gets its chance as
    // a common name.
    for (const auto& candidate : ::thesaurus::name_candidates(element)) {
        if (::thesaurus::looks_binomial(candidate))
            if (auto species = binomial(candidate)) return species;
        if (auto species = by_common(candidate)) return species;
    }
    return std::nullopt;
}

} // namespace

namespace {

std::optional<PathSpecies> kwimport_path_species(const KeywordPath& path, const ThesaurusLookup& thesaurus,
                                                   const BinomialLookup& binomial, const CommonLookup& common) {
    // A thesaurus entry for the whole path overrides anything its words might name. The leaf is
    // reported as the keyword, and an empty path has none.
    if (auto species = thesaurus(path)) return PathSpecies{std::move(*species), path.empty() ? std::string() : path.back()};
    // Only the leaf and the keyword just above it: a qualifier leaf ("male") under a species.
    const std::size_t n = path.size();
    // For Birds > Robin > male, "male" is tried first and "Robin" second. "Birds" is never
    // reached, so a group keyword higher up cannot name the species. match_tagged collects names
    // over the same two elements.
    for (std::size_t up = 0; up < 2 && up < n; ++up) {
        const std::string& element = path[n - 1 - up];
        if (auto species = kwimport_species_of(element, binomial, common)) return PathSpecies{std::move(*species), element};
    }
    return std::nullopt;
}

// The photo's match from what each of its paths names (`species_of(path)`, null when none).
template <class SpeciesOf> KwMatch kwimport_match(const std::vector<KeywordPath>& paths, SpeciesOf&& species_of) {
    std::vector<KwImportFound> found;
    for (const auto& path : paths) {
        const PathSpecies* named = species_of(path);
        if (!named) continue;
        // Paths are grouped by species, not by spelling: a scientific and a common keyword for one
        // species form a single entry. It keeps the keyword that came first and both paths.
        auto same = std::find_if(found.begin(), found.end(),
                                 [&](const KwImportFound& f) { return f.species == named->species; });
        if (same == found.end())
            found.push_back(KwImportFound{named->species, named->keyword, {path}});
        else if (std::find(same->paths.begin(), same->paths.end(), path) == same->paths.end())
            same->paths.push_back(path);
    }
    if (found.empty()) return NoSpecies{};
    // Two different species make the photo ambiguous however many paths speak for each.
    if (found.size() > 1) return Ambiguous{};
    return OneSpecies{std::move(found.front().species), std::move(found.front().keyword),
                      std::move(found.front().paths)};
}

// Lets keyword paths serve as keys of an unordered map. Multiplying before each part is mixed in
// makes the result depend on the order of the parts, so A > B and B > A normally differ.
struct KwPathHash {
    std::size_t operator()(const KeywordPath& path) const noexcept {
        std::size_t h = path.size();
        for (const auto& part : path) h = h * 1099511628211ULL ^ std::hash<std::string>{}(part);
        return h;
    }
};

} // namespace

KwMatch match_species_with(const std::vector<KeywordPath>& paths, const ThesaurusLookup& thesaurus,
                           const BinomialLookup& binomial, const CommonLookup& common) {
    // Declared outside the lambda because the lambda returns a pointer to it. The pointer is good
    // until the next path is resolved, and kwimport_match copies what it needs before then.
    std::optional<PathSpecies> named;
    return kwimport_match(paths, [&](const KeywordPath& path) -> const PathSpecies* {
        named = kwimport_path_species(path, thesaurus, binomial, common);
        return named ? &*named : nullptr;
    });
}

// Works in two stages: the names of all the paths in use are collected and looked up together,
// then paths and photos are matched from the resulting maps. An unloaded taxonomy or a failed
// common-name lookup fails the whole call.
std::expected<TaggedMatches, std::string> match_tagged(const ServerState& state, const TaggedPaths& tagged) {
    AppState* app = state.app();
    if (!app) return std::unexpected(std::string("taxonomy_not_ready"));

    // Paths that no photo refers to are neither looked up nor resolved. Every index in photo_paths
    // must lie within `paths`, as the access is unchecked.
    std::vector<bool> used(tagged.paths.size(), false);
    for (const auto& list : tagged.photo_paths)
        for (const auto index : list) used[index] = true;

    std::unordered_map<std::string, std::string> by_path;
    {
        db::ReadGuard conn = app->db.read_pool.lock();
        auto leaves = database_migrations::load_thesaurus(*conn);
        // A thesaurus that cannot be loaded is not an error: the map stays empty and matching
        // relies on the taxonomy alone.
        if (leaves) {
            for (const auto& leaf : *leaves) {
                // Only resolved or manually set leaves that carry a scientific name take part. If
                // two leaves share a path key, emplace keeps the first.
                const bool usable = leaf.status == ::thesaurus::LeafStatus::resolved ||
                                    leaf.status == ::thesaurus::LeafStatus::manual;
                if (usable && leaf.scientific) by_path.emplace(::thesaurus::path_key(leaf.segments), *leaf.scientific);
            }
        }
    }

    std::vector<std::string> all_names;
    std::set<std::string> binomials;
    {
        // The views point at strings inside `tagged`, which does not change during the scan.
        std::unordered_set<std::string_view> seen_elements;
        for (std::size_t p = 0; p < tagged.paths.size(); ++p) {
            if (!used[p]) continue;
            const auto& path = tagged.paths[p];
            // This window must stay the same as the one in kwimport_path_species. The later
            // lookups see only the maps built from these names, so an element not collected here
            // would count as unknown.
            for (std::size_t up = 0; up < 2 && up < path.size(); ++up) {
                const std::string& element = path[path.size() - 1 - up];
                if (!seen_elements.insert(element).second) continue;
                for (auto& candidate : ::thesaurus::name_candidates(element)) {
                    // Copied into the set before the line below moves the text away.
                    if (::thesaurus::looks_binomial(candidate)) binomials.insert(candidate);
                    all_names.push_back(std::move(candidate));
                }
            }
        }
    }

    std::unordered_map<std::string, std::optional<std::string>> by_binomial;
    std::map<std::string, std::vector<std::string>> by_common;
    {
        // Held for one block that does all the taxonomy work, so matching the photos afterwards
        // does not keep other users of the taxonomy waiting.
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return std::unexpected(std::string("taxonomy_not_ready"));
        for (const auto& name : binomials) {
            auto taxon = app->taxonomy->by_name_current(name);
            // A name that is not found and a lookup that fails are both stored as "no species",
            // and the name can still match as a common name.
            by_binomial.emplace(name, taxon && *taxon ? std::optional<std::string>((*taxon)->name) : std::nullopt);
        }
        auto common = app->taxonomy->species_by_vernacular_exact(all_names);
        if (!common) return std::unexpected(common.error().message);
        by_common = std::move(*common);
    }

    const ThesaurusLookup thesaurus_lookup = [&by_path](const KeywordPath& path) -> std::optional<std::string> {
        auto it = by_path.find(::thesaurus::path_key(path));
        if (it == by_path.end()) return std::nullopt;
        return it->second;
    };
    const BinomialLookup binomial_lookup = [&by_binomial](const std::string& name) -> std::optional<std::string> {
        auto it = by_binomial.find(name);
        if (it == by_binomial.end()) return std::nullopt;
        return it->second;
    };
    const CommonLookup common_lookup = [&by_common](const std::string& name) -> std::vector<std::string> {
        // The map is searched by trimmed lower-case name, so the keyword's spelling "ROBIN" looks
        // for "robin".
        auto it = by_common.find(::taxonomy::to_lower(::taxonomy::trim(name)));
        if (it == by_common.end()) return {};
        return it->second;
    };
    // A keyword path names the same species on every photo: resolved once per distinct path.
    TaggedMatches out;
    // `named` has a slot for every path, so indexes stay aligned with tagged.paths. The slots of
    // unused paths and of paths that name nothing are empty.
    out.named.resize(tagged.paths.size());
    for (std::size_t p = 0; p < tagged.paths.size(); ++p)
        if (used[p])
            out.named[p] = kwimport_path_species(tagged.paths[p], thesaurus_lookup, binomial_lookup, common_lookup);
    // As `kwimport_match`, on indexes: equal paths share one index.
    out.photos.resize(tagged.photo_paths.size());
    for (std::size_t photo = 0; photo < tagged.photo_paths.size(); ++photo) {
        TagMatch& match = out.photos[photo];
        for (const auto index : tagged.photo_paths[photo]) {
            // A path that names no species is ignored and does not make a photo ambiguous: places
            // and people can stand beside one species keyword.
            const auto& named = out.named[index];
            if (!named) continue;
            if (match.kind == TagMatch::Kind::none) {
                match.kind = TagMatch::Kind::one;
                match.first = index;
                match.paths.push_back(index);
            } else if (out.named[match.first]->species != named->species) {
                // A second species settles the matter, so the loop stops and the paths gathered so
                // far are dropped.
                match.kind = TagMatch::Kind::ambiguous;
                match.paths.clear();
                break;
            } else if (std::find(match.paths.begin(), match.paths.end(), index) == match.paths.end()) {
                match.paths.push_back(index);
            }
        }
    }
    return out;
}

// Only for a match of kind `one`: `first` then points at a filled slot. `paths` must be the list
// the matches were made from, since the match holds indexes into it. The keyword reported is that
// of the first path.
OneSpecies one_species(const TaggedMatches& matches, const TagMatch& match, const std::vector<KeywordPath>& paths) {
    const PathSpecies& named = *matches.named[match.first];
    OneSpecies one{named.species, named.keyword, {}};
    one.paths.reserve(match.paths.size());
    for (const auto index : match.paths) one.paths.push_back(paths[index]);
    return one;
}

std::expected<std::unordered_map<std::string, KwMatch>, std::string>
match_keyword_import_photos(const ServerState& state, const PhotoPaths& paths) {
    // Equal paths of different photos are held once.
    TaggedPaths tagged;
    // Points at the keys of `paths`, which outlives this function's work. ids[i] and
    // photo_paths[i] describe the same photo because both grow together in the loop below.
    std::vector<const std::string*> ids;
    std::unordered_map<KeywordPath, std::uint32_t, KwPathHash> index_of;
    for (const auto& [lr_id, list] : paths) {
        ids.push_back(&lr_id);
        auto& photo = tagged.photo_paths.emplace_back();
        for (const auto& path : list) {
            // The size before the push is the index the new path will get. If the path is already
            // known, try_emplace leaves its entry alone and the photo shares that index.
            auto [entry, added] = index_of.try_emplace(path, static_cast<std::uint32_t>(tagged.paths.size()));
            if (added) tagged.paths.push_back(path);
            photo.push_back(entry->second);
        }
    }
    auto matched = match_tagged(state, tagged);
    // An error here covers all the photos: no partial map is returned.
    if (!matched) return std::unexpected(matched.error());
    std::unordered_map<std::string, KwMatch> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const TagMatch& match = matched->photos[i];
        if (match.kind == TagMatch::Kind::none)
            out.emplace(*ids[i], NoSpecies{});
        else if (match.kind == TagMatch::Kind::ambiguous)
            out.emplace(*ids[i], Ambiguous{});
        else
            out.emplace(*ids[i], one_species(*matched, match, tagged.paths));
    }
    return out;
}

namespace {

/// The catalog's file, when the catalog is a Lightroom one with a path.
std::expected<std::string, std::string> lightroom_catalog_path(AppState& app, const std::string& catalog) {
    // Checks that the catalog can be imported from before any file is opened. A missing row, a
    // failed read or a missing cell gives "unknown_catalog"; another kind or an empty path gives
    // "not_lightroom".
    db::ReadGuard conn = app.db.read_pool.lock();
    auto row = conn->execute("SELECT COALESCE(path, ''), COALESCE(kind, 'lightroom') FROM catalogs WHERE name = ?",
                             {catalog});
    if (!row || row->row_count() == 0) return std::unexpected(std::string("unknown_catalog"));
    auto p = row->get_text(0, 0);
    auto kind = row->get_text(0, 1);
    if (!p || !kind) return std::unexpected(std::string("unknown_catalog"));
    if (!is_lightroom_kind(*kind) || p->empty()) return std::unexpected(std::string("not_lightroom"));
    return std::move(*p);
}

/// The catalog's photos with a detection not rejected, and how many have one shown box waiting.
struct ImportPhotos {
    std::vector<std::string> photos;
    std::int64_t eligible = 0;
};

std::expected<ImportPhotos, std::string> read_import_photos(AppState& app, const std::string& catalog,
                                                              float threshold) {
    ImportPhotos out;
    db::ReadGuard conn = app.db.read_pool.lock();
    // The threshold is deliberately absent here, so photos whose detections are all below it are
    // listed too. They turn up later among those skipped as hidden.
    auto listed = conn->execute("SELECT DISTINCT i.lr_id FROM images i JOIN detections d ON d.image_id = i.id "
                                "WHERE i.catalog = ? AND COALESCE(d.state, '') <> 'rejected'",
                                {catalog});
    if (!listed) return std::unexpected(listed.error().message);
    for (std::size_t r = 0; r < listed->row_count(); ++r)
        if (auto id = listed->get_text(r, 0)) out.photos.push_back(std::move(*id));
    // Counts the photos with exactly one shown detection that is still to review, whether or not
    // they have keywords. A photo with one waiting and one validated box is not counted. The binds
    // are the catalog, then the threshold for SHOWN_CLAUSE.
    std::string count_sql = "SELECT count(*) FROM (SELECT i.lr_id FROM images i JOIN detections d ON "
                            "d.image_id = i.id WHERE i.catalog = ? AND ";
    count_sql += SHOWN_CLAUSE;
    count_sql += " GROUP BY i.lr_id HAVING count(*) = 1 AND bool_and(d.state = 'to_review'))";
    auto counted = conn->execute(count_sql, {catalog, static_cast<double>(threshold)});
    if (!counted) return std::unexpected(counted.error().message);
    out.eligible = std::max<std::int64_t>(0, counted->get_int64(0, 0).value_or(0));
    return out;
}

/// The keyword paths of the photos, read from the catalog file.
std::expected<lrcat::KeywordPaths, std::string> read_photo_keyword_paths(const std::string& path,
                                                                        const std::vector<std::string>& photos) {
    // The "lrcat: " prefix tells a failure in the Lightroom catalog file from one in the app's own
    // database.
    auto opened = lrcat::open_catalog(path);
    if (!opened) return std::unexpected("lrcat: " + opened.error().message);
    auto read = lrcat::read_keyword_paths(*opened, photos);
    if (!read) return std::unexpected("lrcat: " + read.error().message);
    return std::move(*read);
}

/// A named photo whose one shown box waits for review.
struct SingleBox {
    // The three pointers refer to the caller's name list, shown boxes and matches, which must stay
    // alive and unchanged while a SingleBox is in use.
    const std::string* lr_id;
    const server::ShownBox* box;
    const KwMatch* match;
};

/// The named photos with one waiting box, and the one-species photos left out by why.
struct SingleBoxes {
    std::vector<SingleBox> single;
    std::uint64_t skipped_multi = 0, skipped_settled = 0, skipped_hidden = 0;
};

SingleBoxes single_boxes(const std::vector<std::string>& named, const std::unordered_map<std::string, KwMatch>& matches,
                         const ShownBoxes& boxes) {
    SingleBoxes out;
    for (const auto& lr_id : named) {
        // at() throws for a missing key, so each name must come from `matches` itself, as it does
        // in import_from_keywords.
        const KwMatch& match = matches.at(lr_id);
        // Added to the skip counters as 0 or 1, so an ambiguous photo that is left out raises none
        // of them. Among the single boxes, ambiguous photos are kept and counted later.
        const bool one = std::holds_alternative<OneSpecies>(match);
        auto found = boxes.find(lr_id);
        const std::size_t shown = found == boxes.end() ? 0 : found->second.size();
        // A single shown box must also still be waiting. If it has another state the photo is
        // settled; with no shown box it is hidden, and with two or more it is a multi-box photo,
        // since the keyword cannot tell which box it means.
        if (shown == 1 && found->second.front().state == "to_review")
            out.single.push_back(SingleBox{&lr_id, &found->second.front(), &match});
        else if (shown == 1)
            out.skipped_settled += one;
        else if (shown == 0)
            out.skipped_hidden += one;
        else
            out.skipped_multi += one;
    }
    return out;
}

/// A waiting box the keyword species confirms.
struct Matched {
    const std::string* lr_id;
    std::int64_t detection_id;
    const OneSpecies* one;
};

/// The single boxes judged against their keyword species, with the counts of the verdicts.
struct JudgedBoxes {
    std::vector<Matched> matched;
    std::uint64_t with_keywords = 0, ambiguous = 0, disagreements = 0;
};

JudgedBoxes judge_single_boxes(const TaxonomyHandle& taxonomy, const std::vector<SingleBox>& single,
                               const std::unordered_map<std::string, KwMatch>& matches) {
    // Keyed by detection id, so that each candidate list is parsed once, here, and found again
    // when the box is judged.
    std::unordered_map<std::int64_t, std::vector<Cand>> cands;
    std::vector<std::string> names;
    for (const auto& s : single)
        if (std::holds_alternative<OneSpecies>(*s.match)) {
            auto parsed = parse_candidates(s.box->candidates);
            for (const auto& c : parsed) names.push_back(c.binomial);
            cands.emplace(s.box->id, std::move(parsed));
        }
    // The keyword species go into the same request as the candidates, reduced by binomial_of just
    // as judge() does it. Otherwise an outdated keyword name would not be brought to its current
    // one and could seem to contradict the detection.
    for (const auto& [lr_id, match] : matches)
        if (const auto* one = std::get_if<OneSpecies>(&match)) names.push_back(binomial_of(one->species));
    const auto current = current_names(taxonomy, std::move(names));
    const Canonical canonical = canonical_from(current);

    JudgedBoxes out;
    for (const auto& s : single) {
        // Counts ambiguous photos as well. With the NoSpecies photos filtered out by the caller,
        // the total splits into ambiguous, disagreements and matched: 10 may be 2 + 3 + 5.
        ++out.with_keywords;
        if (std::holds_alternative<Ambiguous>(*s.match)) {
            ++out.ambiguous;
            continue;
        }
        const auto* one = std::get_if<OneSpecies>(s.match);
        if (!one) continue;
        const auto verdict = judge(one->species, cands[s.box->id], canonical);
        // Only a contradiction keeps a box out. An undecided verdict is accepted like a
        // confirmation, and the box will be validated as the keyword species.
        if (std::holds_alternative<Contradicts>(verdict))
            ++out.disagreements;
        else
            out.matched.push_back(Matched{s.lr_id, s.box->id, one});
    }
    return out;
}

/// Validates each matched box still waiting as its keyword species; returns how many were.
std::uint64_t apply_matched(AppState& app, const TaxonomyHandle& taxonomy, const std::vector<Matched>& matched) {
    std::uint64_t applied = 0;
    for (const auto& m : matched) {
        std::optional<std::string> taxonomy_text;
        // Called before the block below because species_label locks the taxonomy mutex itself.
        const std::string label = species_label(taxonomy, m.one->species);
        {
            // Released before the writer is locked, so the two locks are not held together at this
            // point. Without a taxonomy the text stays empty and the column is set to NULL.
            std::lock_guard lock(app.taxonomy_mutex);
            if (app.taxonomy) taxonomy_text = app.taxonomy->validated_taxonomy_json(label);
        }
        auto writer = app.db.writer.lock();
        // The state is tested again in the update because the box was read earlier without the
        // writer lock: a detection settled in the meantime is left as it is. keywords_written goes
        // back to FALSE since the new species has not been written out yet.
        auto done = writer->execute("UPDATE detections SET state = 'validated', validated_species = ?, "
                                    "keywords_written = FALSE, validated_taxonomy = ? WHERE id = ? AND "
                                    "state = 'to_review'",
                                    {label, taxonomy_text, m.detection_id});
        // A failed update and a box that is no longer waiting are both passed over, and the rest
        // of the list still goes on.
        if (!done || done->rows_changed() != 1) continue;
        // Counted once the detection itself has changed. The steps that follow, the journal entry
        // and the photo's IUCN data, do not alter the count.
        ++applied;
        ::journal::record_change_for_detection(*writer, m.detection_id, "detections_changed");
        auto image = writer->execute("SELECT image_id FROM detections WHERE id = ?", {m.detection_id});
        if (image && image->row_count() == 1)
            if (auto image_id = image->get_int64(0, 0)) store_iucn_for_image(*writer, taxonomy, *image_id);
    }
    return applied;
}

} // namespace

// With `apply` false this is a preview: the same reading, matching and judging, with `applied` at
// 0 and no detection changed. Each stage needs the result of the one before, and the first error
// ends the import with its text.
std::expected<json, std::string> import_from_keywords(const ServerState& state, const std::string& catalog,
                                                      bool apply) {
    AppState* app = state.app();
    if (!app) return std::unexpected(std::string("not_available_in_this_build"));
    const TaxonomyHandle taxonomy{app->taxonomy_mutex, app->taxonomy};

    auto path = lightroom_catalog_path(*app, catalog);
    if (!path) return std::unexpected(path.error());
    // Read once, so the eligible count and the shown boxes are judged by the same threshold.
    const float threshold = app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    auto photos = read_import_photos(*app, catalog, threshold);
    if (!photos) return std::unexpected(photos.error());
    auto keyword_paths = read_photo_keyword_paths(*path, photos->photos);
    if (!keyword_paths) return std::unexpected(keyword_paths.error());
    auto matches = match_keyword_import_photos(state, *keyword_paths);
    if (!matches) return std::unexpected(matches.error());

    // Ambiguous photos stay in the list, because the result reports them. Only photos without any
    // species keyword drop out.
    std::vector<std::string> named;
    for (const auto& [lr_id, match] : *matches)
        if (!std::holds_alternative<NoSpecies>(match)) named.push_back(lr_id);
    // `matches` is unordered, so the sort is what gives the examples and the validations a stable
    // order from run to run.
    std::sort(named.begin(), named.end());
    // One statement for the catalog's shown detections; only the named photos' are looked at.
    const auto fetched = [&]() -> std::expected<ShownBoxes, std::string> {
        // With no named photo the query is skipped and every later count is 0.
        if (named.empty()) return ShownBoxes{};
        // The read connection goes back at the end of the lambda, before the judging and the
        // writes.
        db::ReadGuard conn = app->db.read_pool.lock();
        return catalog_shown_boxes(*conn, catalog, threshold);
    }();
    if (!fetched) return std::unexpected(fetched.error());
    const SingleBoxes single = single_boxes(named, *matches, *fetched);
    const JudgedBoxes judged = judge_single_boxes(taxonomy, single.single, *matches);
    // The entries point into `fetched`, `named` and `matches`, so all of them have to live until
    // the answer is built.
    const auto& matched = judged.matched;
    json examples = json::array();
    // At most ten examples, whether or not the import is applied.
    for (std::size_t i = 0; i < matched.size() && i < 10; ++i)
        examples.push_back({{"lrId", *matched[i].lr_id}, {"keyword", matched[i].one->keyword},
                            {"species", matched[i].one->species}});

    std::uint64_t applied = 0;
    if (apply) {
        applied = apply_matched(*app, taxonomy, matched);
        applog::durable(fmt::format("[keywords] I408 import from Lightroom keywords ({}): {} photo(s) confirmed, "
                                    "{} ambiguous, {} contradicted by the detection",
                                    applog::escape_control(catalog), applied, judged.ambiguous,
                                    judged.disagreements));
    }

    // "matched" can exceed "applied" even after an import, when a box was settled in between or
    // its update failed. "eligible" comes from the database alone, so it can be larger than
    // "withKeywords".
    return json{{"ok", true},
                {"eligible", photos->eligible},
                {"withKeywords", judged.with_keywords},
                {"matched", matched.size()},
                {"ambiguous", judged.ambiguous},
                {"disagreements", judged.disagreements},
                {"applied", applied},
                {"examples", std::move(examples)},
                {"skippedMultiBox", single.skipped_multi},
                {"skippedSettled", single.skipped_settled},
                {"skippedHidden", single.skipped_hidden}};
}

} // namespace server
