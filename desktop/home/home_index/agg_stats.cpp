// The statistics bodies from the statistics facts: one pass over the rows, grouped by photo,
// plus a second pass for the photos per section; the unscoped body memoised per floor.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/rank_level/rank_level.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/home/home_index/stats_facts.hpp"
#include "desktop/store_views/stats_sections.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace server::home_index {
namespace {

using home_index::NO_STR;
using home_index::StatsFacts;

// The index is the section code used by the arrays of six here, and the names become JSON keys.
// Code 0 stands for no section, so its slot stays empty and the output loops start at 1.
// Reordering the names also means reordering SECTIONS_BY_NAME.
constexpr std::array<const char*, 6> SECTION_NAMES = {"",        "bird",   "mammal",
                                                      "reptile", "insect", "aquatic"};
/// Section codes in byte order of their names: aquatic, bird, insect, mammal, reptile.
constexpr std::array<std::uint8_t, 5> SECTIONS_BY_NAME = {5, 1, 4, 2, 3};

using Tally = std::unordered_map<std::uint32_t, std::int64_t>;

nlohmann::json by_text(const StatsFacts& facts, const Tally& tally) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, count] : tally)
        out[std::string(facts.strs.text(id))] = count;
    return out;
}

// With keep_zero_when set, listed alone decides which sections appear, and a zero count can be
// written. Without it, listed is not read and a section appears when its count is above zero.
nlohmann::json by_section(const std::array<std::int64_t, 6>& counts, bool keep_zero_when,
                          const std::array<bool, 6>& listed) {
    nlohmann::json out = nlohmann::json::object();
    for (std::uint8_t c = 1; c <= 5; ++c)
        if (keep_zero_when ? listed[c] : counts[c] > 0) out[SECTION_NAMES[c]] = counts[c];
    return out;
}

// Returns 0 for a missing group before any text is looked up; sections_of treats 0 as no section
// and skips it.
std::uint8_t group_section(const StatsFacts& facts, std::uint32_t group) {
    if (group == NO_STR) return 0;
    return home_index::sect_code(section_for_group(facts.strs.text(group)));
}

/// Per-photo state of the first pass.
struct PhotoMarks {
    // Set from rows inside the catalog scope, before rejected rows are dropped. The marks on the
    // next line are set only by rows that pass the rejected and incomplete tests.
    bool counted = false, to_review = false, not_validated = false, waits_species = false;
    bool tallied = false, named_to_review = false, not_all_validated = false;
    std::vector<std::uint32_t> named_groups, groups;
};

void join_once(std::vector<std::uint32_t>& list, std::uint32_t value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

/// Which rows count for a catalog (every row with a photo when there is none).
struct CatalogScope {
    // Held by reference, and catalog as a view, so both the facts and the catalog text must
    // outlive the scope.
    const StatsFacts& facts;
    std::optional<std::string_view> catalog;
    std::optional<std::uint32_t> catalog_id;
    bool catalog_absent = false;

    CatalogScope(const StatsFacts& f, std::optional<std::string_view> c) : facts(f), catalog(c) {
        if (catalog) {
            // The name is resolved to its string id once, so contains can compare integers per
            // row. A name without an id sets catalog_absent, and contains then refuses each row
            // instead of reading the empty optional.
            catalog_id = facts.strs.id(*catalog);
            catalog_absent = !catalog_id;
        }
    }
    bool contains(std::size_t r) const {
        if (!(facts.fact_flags[r] & home_index::FACT_HAS_PHOTO)) return false;
        if (!catalog) return true;
        return !catalog_absent && facts.catalog[r] == *catalog_id;
    }
};

/// The counters of the first pass, by photo, group, species key and section.
struct StatsTallies {
    std::int64_t images = 0, to_review_images = 0, detections = 0, validated = 0,
                 unvalidated_photos = 0, waiting_species = 0, unanalysed_marked = 0;
    Tally class_counts, class_validated, class_images, class_images_to_review,
        class_images_validated, countries;
    std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> class_species;
    std::unordered_map<std::uint32_t, std::int64_t> key_detections;
    std::unordered_map<std::uint32_t, std::array<std::int64_t, 6>> key_votes;
    std::unordered_map<std::uint32_t, std::uint32_t> key_family;
    // Keys in order of first sight, each once. place_species_keys walks this list, so a key
    // missing here would get no section.
    std::vector<std::uint32_t> key_order;
    Tally chain_validated;
    std::array<std::int64_t, 6> queue_images{}, queue_to_review{}, queue_validated{};
};

/// One row's share of the counters; marks what the row says of its photo.
void tally_row(const CatalogScope& scope, std::size_t r, StatsTallies& t, PhotoMarks& m) {
    using namespace home_index;
    const StatsFacts& facts = scope.facts;
    const std::uint8_t f = facts.fact_flags[r];
    const bool is_validated = f & FACT_CONFIRMED;
    const bool scoped = scope.contains(r);
    if (scoped) {
        // Rejected rows have not been dropped yet, so the counters and photo marks in this block
        // take them in when they carry these flags.
        if (f & FACT_IDENTIFIED) {
            ++t.detections;
            m.counted = true;
            if (f & FACT_TO_REVIEW) m.to_review = true;
            if (!is_validated) m.not_validated = true;
        }
        if (is_validated) ++t.validated;
        if (f & FACT_WAITS_SPECIES) m.waits_species = true;
        if (f & FACT_REJECTED) return;
        if (!scope.catalog && facts.country[r] != NO_STR) ++t.countries[facts.country[r]];
    }
    if ((f & FACT_REJECTED) || (f & FACT_INCOMPLETE)) return;
    // Without a catalog, rows that have no photo pass this point too and reach the class and
    // species counters; with one, only rows of that catalog do.
    if (scope.catalog && !scoped) return;
    m.tallied = true;
    const std::uint32_t g = facts.group[r];
    // Only named rows raise class_counts and join named_groups, while class_validated, groups and
    // the species counters take unnamed rows as well.
    if (f & FACT_NAMED) {
        ++t.class_counts[g];
        join_once(m.named_groups, g);
        if (f & FACT_TO_REVIEW) m.named_to_review = true;
    }
    if (is_validated) ++t.class_validated[g];
    join_once(m.groups, g);
    if (!is_validated) m.not_all_validated = true;
    if (facts.species[r] != NO_STR) t.class_species[g].insert(facts.species[r]);
    const std::uint32_t k = facts.species_key[r];
    if (k != NO_STR) {
        // The test must come before the increment, because operator[] creates the entry and the
        // key would then never reach key_order.
        if (t.key_detections.find(k) == t.key_detections.end()) t.key_order.push_back(k);
        ++t.key_detections[k];
        auto& votes = t.key_votes[k];
        // Sections outside 1 to 5 cast no vote, which also keeps the index within the array.
        if (facts.section[r] >= 1 && facts.section[r] <= 5) ++votes[facts.section[r]];
        // emplace keeps the first family seen for a key and ignores later ones.
        if (facts.family[r] != NO_STR) t.key_family.emplace(k, facts.family[r]);
    }
    if (facts.tax_chain[r] != NO_STR && is_validated) ++t.chain_validated[facts.tax_chain[r]];
}

/// The sections of the groups, each once, in the order the groups come.
std::vector<std::uint8_t> sections_of(const StatsFacts& facts,
                                      const std::vector<std::uint32_t>& groups) {
    // Two groups can lie in one section, and a photo with both must raise that section once.
    // Groups with codes 2, 1 and 2 give {2, 1}.
    std::vector<std::uint8_t> sections;
    for (std::uint32_t g : groups)
        if (std::uint8_t c = group_section(facts, g);
            c && std::find(sections.begin(), sections.end(), c) == sections.end())
            sections.push_back(c);
    return sections;
}

/// A photo's share of the counters once all its rows were seen.
void tally_photo(const StatsFacts& facts, std::uint32_t photo, const PhotoMarks& m,
                 StatsTallies& t) {
    // With animals or waiting for the species model, and also waiting for the detector.
    if ((m.counted || m.waits_species) && photo < facts.photo_unanalysed.size() &&
        facts.photo_unanalysed[photo])
        ++t.unanalysed_marked;
    // A photo lands in images or in waiting_species, never in both; counted wins, so the
    // subtraction for withoutAnimals takes it off once.
    if (m.counted) {
        ++t.images;
        if (m.to_review) ++t.to_review_images;
        if (m.not_validated) ++t.unvalidated_photos;
    } else if (m.waits_species) {
        ++t.waiting_species;
    }
    if (!m.tallied) return;
    // The review mark belongs to the photo, not the group: a photo with named groups A and B and a
    // row to review only in A raises the to-review count of both.
    for (std::uint32_t g : m.named_groups) {
        ++t.class_images[g];
        if (m.named_to_review) ++t.class_images_to_review[g];
    }
    for (std::uint8_t c : sections_of(facts, m.named_groups)) {
        ++t.queue_images[c];
        if (m.named_to_review) ++t.queue_to_review[c];
    }
    // One unvalidated row keeps the whole photo out of the validated counts. Those counts use
    // groups, not named_groups, so a group can have validated photos without being in
    // class_images.
    if (m.not_all_validated) return;
    for (std::uint32_t g : m.groups)
        ++t.class_images_validated[g];
    for (std::uint8_t c : sections_of(facts, m.groups))
        ++t.queue_validated[c];
}

/// The first pass: every row above the floor, grouped by photo.
StatsTallies tally_rows(const CatalogScope& scope, float floor) {
    const StatsFacts& facts = scope.facts;
    StatsTallies t;
    const std::size_t rows = facts.row_count();
    std::size_t r = 0;
    // Relies on the rows of a photo lying next to each other; a photo split into two runs would be
    // counted as two. A photo whose rows are all under the floor reaches tally_photo with empty
    // marks and adds nothing.
    while (r < rows) {
        const std::uint32_t photo = facts.det_photo[r];
        PhotoMarks m;
        for (; r < rows && facts.det_photo[r] == photo; ++r)
            if (home_index::passes_floor(facts.det_conf[r], floor)) tally_row(scope, r, t, m);
        tally_photo(facts, photo, m, t);
    }
    return t;
}

/// The counters by section of the species keys.
struct KeySectionTallies {
    std::unordered_map<std::uint32_t, std::uint8_t> key_section;
    std::array<std::int64_t, 6> species{}, detections{}, images{};
    std::array<std::unordered_set<std::uint32_t>, 6> families;
    std::array<bool, 6> has_key{};
};

/// The section of each species key: most votes, ties to the name first in byte order.
KeySectionTallies place_species_keys(const StatsFacts& facts, StatsTallies& t) {
    KeySectionTallies s;
    for (std::uint32_t k : t.key_order) {
        const auto& votes = t.key_votes[k];
        // A key without a single vote stays at 5, aquatic.
        std::uint8_t best = 5;
        std::int64_t most = 0;
        // The strict comparison together with the name order settles ties. With 3 votes each for
        // bird and mammal, bird is met first and sets most to 3; mammal's 3 is not greater, so the
        // key goes to bird.
        for (std::uint8_t c : SECTIONS_BY_NAME)
            if (votes[c] > most) most = votes[c], best = c;
        s.key_section[k] = best;
        s.has_key[best] = true;
        // A key that is_rank_level accepts adds no species, but its detections and family still
        // count for the section.
        if (!rank_level::is_rank_level(facts.strs.text(k))) ++s.species[best];
        if (auto fam = t.key_family.find(k); fam != t.key_family.end())
            s.families[best].insert(fam->second);
        s.detections[best] += t.key_detections[k];
    }
    return s;
}

/// The second pass: the photos of each section, by the sections of their species keys.
void count_section_images(const CatalogScope& scope, float floor, KeySectionTallies& s) {
    using namespace home_index;
    const StatsFacts& facts = scope.facts;
    const std::size_t rows = facts.row_count();
    for (std::size_t r = 0; r < rows;) {
        const std::uint32_t photo = facts.det_photo[r];
        std::array<bool, 6> seen{};
        for (; r < rows && facts.det_photo[r] == photo; ++r) {
            const std::uint8_t f = facts.fact_flags[r];
            // These tests must match the ones that let a row reach key_order in tally_row. A key
            // without an entry in key_section would be given section 0 by operator[] and drop out
            // of the image counts.
            if ((f & FACT_REJECTED) || (f & FACT_INCOMPLETE)) continue;
            if (!home_index::passes_floor(facts.det_conf[r], floor)) continue;
            if (scope.catalog && !scope.contains(r)) continue;
            if (facts.species_key[r] == NO_STR) continue;
            seen[s.key_section[facts.species_key[r]]] = true;
        }
        // Each flag adds 0 or 1, so a photo counts once per section however many of its rows fall
        // there.
        for (std::uint8_t c = 1; c <= 5; ++c)
            s.images[c] += seen[c];
    }
}

/// The five species validated most often, by the last name of their chain.
nlohmann::json top_species_json(const StatsFacts& facts, const Tally& chain_validated) {
    std::vector<std::pair<std::int64_t, std::string_view>> top;
    for (const auto& [chain, count] : chain_validated) {
        const std::string_view text = facts.strs.text(chain);
        // A chain is cut at its last 0x1F byte: A, 0x1F, B gives B, a chain without that byte is
        // used whole, and one ending in it gives an empty name and is skipped. Chains with the
        // same last name stay separate entries.
        const auto cut = text.rfind('\x1F');
        const std::string_view last = cut == std::string_view::npos ? text : text.substr(cut + 1);
        if (count > 0 && !last.empty()) top.emplace_back(count, last);
    }
    // Falling back to the name fixes the order of equal counts, since the map yields its entries
    // in no set order.
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t k = 0; k < top.size() && k < 5; ++k)
        list.push_back({{"count", top[k].first}, {"species", std::string(top[k].second)}});
    return list;
}

/// The per-class and per-section blocks of the body.
void add_class_and_section_parts(const StatsFacts& facts, const StatsTallies& t,
                                 const KeySectionTallies& s, nlohmann::json& out) {
    out["classCounts"] = by_text(facts, t.class_counts);
    nlohmann::json species_per_class = nlohmann::json::object();
    for (const auto& [g, set] : t.class_species)
        species_per_class[std::string(facts.strs.text(g))] = set.size();
    out["classSpecies"] = species_per_class;
    out["classValidated"] = by_text(facts, t.class_validated);
    out["classImages"] = by_text(facts, t.class_images);
    out["classImagesToReview"] = by_text(facts, t.class_images_to_review);
    out["classImagesValidated"] = by_text(facts, t.class_images_validated);
    std::array<bool, 6> with_species{}, with_families{};
    std::array<std::int64_t, 6> family_counts{};
    for (std::uint8_t c = 1; c <= 5; ++c) {
        with_species[c] = s.species[c] > 0;
        family_counts[c] = static_cast<std::int64_t>(s.families[c].size());
    }
    out["sectionSpecies"] = by_section(s.species, false, with_species);
    out["sectionFamilies"] = by_section(family_counts, false, with_families);
    out["sectionImages"] = by_section(s.images, false, with_species);
    // Shown for each section that holds a key, so a section with nothing but rank-level keys
    // appears here yet not in sectionSpecies, where its zero is dropped.
    out["sectionDetections"] = by_section(s.detections, true, s.has_key);
    out["sectionQueueImages"] = by_section(t.queue_images, false, with_species);
    out["sectionQueueToReview"] = by_section(t.queue_to_review, false, with_species);
    out["sectionQueueValidated"] = by_section(t.queue_validated, false, with_species);
}

} // namespace

// The steps depend on one another: the first pass fills the votes, place_species_keys turns them
// into one section per key, and count_section_images needs those sections. Passing nullopt as the
// catalog gives the unscoped body.
nlohmann::json stats_parts(const StatsFacts& facts, std::optional<std::string_view> catalog,
                           float floor) {
    const CatalogScope scope(facts, catalog);
    StatsTallies t = tally_rows(scope, floor);
    KeySectionTallies s = place_species_keys(facts, t);
    count_section_images(scope, floor, s);

    std::int64_t analyzed = facts.photo_total;
    std::int64_t waiting = facts.waiting_total;
    if (catalog) {
        auto found = facts.catalog_photos.find(std::string(*catalog));
        analyzed = found == facts.catalog_photos.end() ? 0 : found->second;
        auto found_waiting = facts.catalog_waiting.find(std::string(*catalog));
        waiting = found_waiting == facts.catalog_waiting.end() ? 0 : found_waiting->second;
    }
    std::int64_t species_found = 0;
    for (std::uint8_t c = 1; c <= 5; ++c)
        species_found += s.species[c];

    nlohmann::json out = nlohmann::json::object();
    out["images"] = t.images;
    out["imagesToReview"] = t.to_review_images;
    out["detections"] = t.detections;
    out["validated"] = t.validated;
    // unvalidated_photos rises only together with images, so the difference is the number of
    // photos whose identified rows are all validated.
    out["validatedPhotos"] = std::max<std::int64_t>(0, t.images - t.unvalidated_photos);
    // With 100 analysed, 10 waiting, 60 images, 5 waiting for species and 2 unanalysed but marked,
    // withoutAnimals below comes to 100 - 10 - 60 - 5 + 2 = 27.
    out["analyzed"] = analyzed;
    // A photo no detector saw is waiting, not without animals; nor is one whose boxes wait for
    // the species model. One named by hand before any detector ran is taken off once.
    out["withoutAnimals"] = std::max<std::int64_t>(
        0, analyzed - waiting - t.images - t.waiting_species + t.unanalysed_marked);
    out["waitingSpecies"] = t.waiting_species;
    out["speciesFound"] = species_found;
    add_class_and_section_parts(facts, t, s, out);
    if (!catalog) {
        out["topSpecies"] = top_species_json(facts, t.chain_validated);
        out["countryCounts"] = by_text(facts, t.countries);
        out["waiting"] = waiting;
    }
    return out;
}

nlohmann::json stats_value(const StatsFacts& facts, float floor) {
    std::uint32_t bits = 0;
    // The memo is keyed by the exact bits of the floor, so 0.0 and -0.0 get separate entries
    // although they compare equal.
    std::memcpy(&bits, &floor, sizeof bits);
    {
        std::lock_guard lock(facts.memo_mutex);
        if (auto found = facts.memo.find(bits); found != facts.memo.end()) return *found->second;
    }
    // Built with the lock released, so a long pass does not hold up other readers. Two threads may
    // both build the body for one floor; the later store then replaces the earlier one.
    auto body = std::make_shared<const nlohmann::json>(stats_parts(facts, std::nullopt, floor));
    std::lock_guard lock(facts.memo_mutex);
    facts.memo[bits] = body;
    return *body;
}

// Does not use the memo: each call runs both passes again.
nlohmann::json catalog_stats_value(const StatsFacts& facts, std::string_view catalog, float floor) {
    nlohmann::json body = stats_parts(facts, catalog, floor);
    body["catalog"] = std::string(catalog);
    return body;
}

} // namespace server::home_index
