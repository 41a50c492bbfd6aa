// Picking the detection that represents a photo, ordering photos and assembling shots.
#include "core/collections/shot_rows.hpp"

#include "core/collections/path_names.hpp"
#include "core/collections/species_label.hpp"

#include <cmath>

namespace collections {
namespace {

bool confirmed_state(std::string_view state) {
    return state == "validated" || state == "overridden";
}

/// Greater scores first; NaN against anything is a tie.
std::weak_ordering higher_first(float a, float b) {
    // A NaN makes both comparisons false, so it falls through to the tie and the caller's next
    // criterion decides.
    if (a > b) return std::weak_ordering::less;
    if (b > a) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// `oldest` flips the time comparison alone: a dated photo precedes an undated one in both
// directions, and ids ascend in both. Times are compared as text, so the result is chronological
// only as long as the timestamp texts sort that way.
std::weak_ordering newest_first(const ShotSortKey& a, const ShotSortKey& b, bool oldest) {
    if (a.captured_at.has_value() != b.captured_at.has_value())
        return a.captured_at ? std::weak_ordering::less : std::weak_ordering::greater;
    if (a.captured_at && *a.captured_at != *b.captured_at) {
        const bool a_first =
            oldest ? *a.captured_at < *b.captured_at : *a.captured_at > *b.captured_at;
        return a_first ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    // Reached when both times are equal or both are absent. Ids compare character by character, so
    // "10" comes before "9".
    return a.lr_id <=> b.lr_id;
}

} // namespace

QualityKey quality_rank(std::string_view state, std::optional<std::int32_t> rating,
                        std::optional<bool> edited, float aesthetics) {
    // Out-of-range ratings are pulled in before any comparison: 7 counts as 5, and -1 counts the
    // same as 0 or no rating.
    return QualityKey{std::clamp(rating.value_or(0), 0, 5), edited.value_or(false),
                      confirmed_state(state), aesthetics};
}

// The first differing field decides and the later ones are not looked at: an edited 3 beats a
// validated, unedited 3 of any aesthetics, but loses to an unedited 4. Full equality returns
// false, which keeps the earlier detection.
bool better_than(const QualityKey& later, const QualityKey& kept) {
    if (later.rating != kept.rating) return later.rating > kept.rating;
    if (later.edited != kept.edited) return later.edited;
    if (later.confirmed != kept.confirmed) return later.confirmed;
    return later.aesthetics > kept.aesthetics;
}

std::weak_ordering order_photos(BrowseOrder order, const ShotSortKey& a, const ShotSortKey& b) {
    // Ratings are compared unclamped here, unlike in `quality_rank`; an absent rating still equals
    // 0.
    const std::int32_t rating_a = a.rating.value_or(0);
    const std::int32_t rating_b = b.rating.value_or(0);
    switch (order) {
    case BrowseOrder::Newest:
        // Leaves the switch for the common `newest_first` call at the end, which also breaks the
        // ties of Rating, Rarity and Best.
        break;
    case BrowseOrder::Oldest:
        return newest_first(a, b, true);
    case BrowseOrder::Rating:
        // The operands are swapped to put high ratings first: for a = 5 and b = 3, 3 <=> 5 is
        // less, so `a` comes first.
        if (rating_a != rating_b) return rating_b <=> rating_a;
        break;
    case BrowseOrder::Rarity:
        if (auto c = higher_first(a.iucn_rarity_score, b.iucn_rarity_score); c != 0) return c;
        break;
    // The same sequence as `better_than` without the confirmed flag, so validating a detection
    // does not by itself move its photo ahead of an equal one.
    case BrowseOrder::Best: {
        if (rating_a != rating_b) return rating_b <=> rating_a;
        const bool edited_a = a.edited.value_or(false);
        const bool edited_b = b.edited.value_or(false);
        if (edited_a != edited_b)
            return edited_a ? std::weak_ordering::less : std::weak_ordering::greater;
        if (auto c = higher_first(a.aesthetics_score, b.aesthetics_score); c != 0) return c;
        break;
    }
    }
    return newest_first(a, b, false);
}

std::pair<std::optional<float>, bool> ident_confidence_from(std::string_view state,
                                                            const nlohmann::json* top_candidate) {
    std::optional<float> conf;
    if (top_candidate && top_candidate->is_object()) {
        auto found = top_candidate->find("confidence");
        // A confidence stored as text, such as "0.9", is not converted and counts as absent.
        if (found != top_candidate->end() && found->is_number()) {
            const double value = found->get<double>();
            if (std::isfinite(value)) conf = static_cast<float>(value);
        }
    }
    // The flag depends on the state alone, so a validated detection without candidates gives an
    // absent confidence and true.
    return {conf, confirmed_state(state)};
}

// The key holds views into `raw`, so `raw` must outlive it and must not be moved or changed while
// the key is in use.
ShotSortKey sort_key_of(const ShotRaw& raw) {
    ShotSortKey key;
    key.rating = raw.rating;
    key.lr_id = raw.lr_id;
    if (raw.captured_at) key.captured_at = std::string_view(*raw.captured_at);
    key.iucn_rarity_score = raw.iucn_rarity_score;
    key.aesthetics_score = raw.aesthetics_score;
    key.edited = raw.edited;
    return key;
}

std::size_t representative_of(const std::vector<ShotRaw>& raws) {
    std::size_t best = 0;
    // Starts at 1 because record 0 is the initial choice. With ratings 3, 5, 5 and all else equal
    // the result is index 1: the second 5 only ties and does not replace the first.
    for (std::size_t k = 1; k < raws.size(); ++k) {
        const ShotRaw& kept = raws[best];
        if (better_than(quality_rank(raws[k].state, raws[k].rating, raws[k].edited,
                                     raws[k].aesthetics_score),
                        quality_rank(kept.state, kept.rating, kept.edited, kept.aesthetics_score)))
            best = k;
    }
    return best;
}

ShotRow shot_row_from_group(std::vector<ShotRaw> raws, std::size_t representative) {
    ShotRow row;
    // Returns a default row before anything indexes into the list.
    if (raws.empty()) return row;
    if (representative >= raws.size()) representative = 0;
    // Has to run before the representative is moved out, because it reads every record of the
    // photo, the representative included.
    row.species = species_in_photo(raws, representative);
    ShotRaw rep = std::move(raws[representative]);
    raws.clear();

    // The reference points into the list that `rep` keeps, so `rep` must stay alive while it is
    // used. It is taken before `rep.candidates` is moved away below, since a first call parses
    // that text.
    const nlohmann::json& cands = rep.cands();
    auto [sci, label] = species_label_from(rep.state, rep.species, cands);
    row.sci = std::move(sci);
    row.label = std::move(label);
    row.top_class = class_of_from(cands);
    // `cands()` yields an array in every case, so emptiness is the only thing to rule out before
    // indexing; a const JSON array does not check its bounds.
    const nlohmann::json* top = cands.empty() ? nullptr : &cands[0];
    std::tie(row.conf, row.confirmed) = ident_confidence_from(rep.state, top);
    // Without a path both the file name and the directory stay absent, rather than becoming empty
    // texts.
    if (rep.lr_path) {
        row.filename = basename_of(std::string_view(*rep.lr_path));
        row.dir = dirname_of(std::string_view(*rep.lr_path));
    }
    // From here on the fields of `rep` are moved out. The label, class and confidence above read
    // `state`, `species` and the candidates, so they must stay ahead of these lines.
    row.gear = std::move(rep.gear);
    row.detection_id = rep.detection_id;
    row.lr_id = std::move(rep.lr_id);
    row.animal_class = std::move(rep.animal_class);
    row.location = std::move(rep.location);
    row.country = std::move(rep.country);
    row.country_code = std::move(rep.country_code);
    row.captured_at = std::move(rep.captured_at);
    row.color_label = std::move(rep.color_label);
    row.focus_label = std::move(rep.focus_label);
    row.catalog = std::move(rep.catalog);
    row.candidates = std::move(rep.candidates);
    row.state = std::move(rep.state);
    row.rating = rep.rating;
    row.rtdetr_confidence = rep.rtdetr_confidence;
    row.thumb_version = rep.thumb_version;
    row.display_version = rep.display_version;
    row.bbox = rep.bbox;
    row.aesthetics_score = rep.aesthetics_score;
    row.iucn_rarity_score = rep.iucn_rarity_score;
    row.edited = rep.edited;
    row.waits_species = rep.waits_species;
    return row;
}

std::pair<std::vector<ShotRow>, std::size_t>
shots_from_raws_with_total(std::vector<ShotRaw> raws, const BrowseFilter& filter) {
    struct Group {
        std::vector<ShotRaw> raws;
        std::size_t representative = 0;
    };
    std::vector<Group> groups;
    // Maps a photo id to its position in `groups`. Positions stay valid when the vector grows,
    // which pointers to its elements would not.
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(raws.size());
    for (ShotRaw& raw : raws) {
        // `groups.size()` is read before the new group is appended, so it is exactly the index
        // that group will get. The id is copied into the map, which leaves `raw` free to be moved.
        // Ids A, B, A give group 0 with two records and group 1 with one.
        auto [at, added] = index.try_emplace(raw.lr_id, groups.size());
        if (added) groups.emplace_back();
        groups[at->second].raws.push_back(std::move(raw));
    }
    raws.clear();
    // Counts photos, not detections, and is taken before the limit so that the caller learns the
    // full size.
    const std::size_t total = groups.size();
    for (Group& group : groups)
        group.representative = representative_of(group.raws);

    // Sorts indices instead of the groups themselves: the keys borrow texts from the records,
    // which therefore have to stay in place until the sort is done.
    std::vector<std::size_t> order(groups.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::vector<ShotSortKey> keys;
    keys.reserve(groups.size());
    for (const Group& group : groups)
        keys.push_back(sort_key_of(group.raws[group.representative]));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return order_photos(filter.order, keys[a], keys[b]) < 0;
    });
    // A limit of 0 gives no rows but still the full total; a limit at or above the number of
    // photos changes nothing.
    if (filter.limit && *filter.limit < order.size()) order.resize(*filter.limit);

    std::vector<ShotRow> rows;
    rows.reserve(order.size());
    // Only photos within the limit get their species, labels and names worked out. Each index
    // occurs once in `order`, so no group is consumed twice.
    for (std::size_t k : order)
        rows.push_back(shot_row_from_group(std::move(groups[k].raws), groups[k].representative));
    return {std::move(rows), total};
}

} // namespace collections
