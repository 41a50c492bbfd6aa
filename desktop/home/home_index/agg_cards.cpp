// The species cards from the home index: one card per species (and per dog breed when breed
// cards are on) with counts, the three best photos, groups, catalogs and breeds, and totals.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/breed/labels.hpp"
#include "core/collections/gear_group_map.hpp"
#include "core/common/text.hpp"
#include "core/rank_level/rank_level.hpp"
#include "desktop/home/home_index/agg_groups.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace server::home_index {
namespace {

using home_index::NO_I64;
using home_index::NO_STR;

// The largest size_t value, standing for no photo row yet in the card's per-photo fields.
constexpr std::size_t NO_ROW = static_cast<std::size_t>(-1);

// Text made of white space alone counts as blank, so it is never chosen as a card's name.
bool blank(std::string_view text) {
    return common::trim_unicode(text).empty();
}

/// The larger of two scores, an unknown one counting as 0.
float score_max(float current, float value) {
    // An unknown first score must end as 0: with current at -INFINITY, max(-INFINITY, 0) gives 0,
    // whereas a NaN passed on would leave -INFINITY in place.
    return std::max(current, std::isnan(value) ? 0.0f : value);
}

// Running state of one card. The counts are final once every photo is read, but the cover of the
// last photo is still open in the current_* fields until card_json pushes it.
struct Card {
    std::uint32_t species = NO_STR;
    std::uint32_t breed = NO_STR;
    std::vector<std::uint32_t> breeds, catalogs;
    std::vector<CoverCandidate> covers;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t> group_tally;
    std::int64_t photos = 0, detections = 0, validated = 0, selected_photos = 0;
    std::int64_t last_day = NO_I64;
    // In billionths: an exact sum, so that the mean does not hang on the order of the terms.
    std::int64_t conf_sum = 0;
    // Counts only detections with a known confidence, so unknown ones do not pull the mean down.
    std::int64_t conf_count = 0;
    // The photo whose best box is being sought; it enters covers only when the card meets another
    // photo or is written out.
    std::size_t current_photo = NO_ROW;
    float current_score = 0;
    std::array<float, 4> current_box{};
    std::uint32_t name = NO_STR, family = NO_STR, order = NO_STR;
    bool name_confirmed = false; ///< `name` comes from a confirmed box
    std::int32_t max_rating = 0;
    float top_score = 0, max_rarity = 0;
    bool selected_ever = false;
    // Marks of the photo being read.
    std::size_t touched_in = NO_ROW, selected_in = NO_ROW;
};

struct PairHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& key) const noexcept {
        // Species in the upper half and breed in the lower: with a 64-bit size_t, different pairs
        // give different values.
        return (static_cast<std::size_t>(key.first) << 32) ^ key.second;
    }
};

/// The breed text a breed card shows, or none when the detection stays on its species card.
std::optional<std::string> card_breed(const home_index::HomeIndex& index, const CardScope& scope,
                                      std::uint32_t d) {
    // With breed cards off, or no breed known, the detection counts on the plain species card;
    // otherwise dog_card_breed decides from both texts.
    if (!scope.breed_cards || index.breed[d] == NO_STR) return std::nullopt;
    return breed::dog_card_breed(index.strs.text(index.species[d]), index.strs.text(index.breed[d]),
                                 true);
}

} // namespace

bool cover_before(const home_index::HomeIndex& index, const CoverCandidate& a,
                  const CoverCandidate& b) {
    // An unknown score comes before nothing and after every known one; two unknown ones are equal.
    // This keeps the order strict, which a bare comparison with NaN would not.
    if (std::isnan(a.score)) return false;
    if (std::isnan(b.score) || a.score > b.score) return true;
    // Equal scores are settled by the smaller photo id, so the chosen covers do not hang on the
    // order in which photos are read.
    return a.score == b.score && index.lr_id(a.photo) < index.lr_id(b.photo);
}

void push_cover(const home_index::HomeIndex& index, std::vector<CoverCandidate>& covers,
                const CoverCandidate& candidate) {
    // With three covers held, a candidate that does not beat the last one cannot enter, which
    // spares the search for most photos of a large card.
    if (covers.size() >= 3 && !cover_before(index, candidate, covers[2])) return;
    auto at = std::find_if(covers.begin(), covers.end(), [&](const CoverCandidate& c) {
        return cover_before(index, candidate, c);
    });
    // The list stays sorted, best first: with 0.9, 0.7 and 0.5 held, 0.8 goes in before 0.7 and
    // the resize drops 0.5.
    covers.insert(at, candidate);
    if (covers.size() > 3) covers.resize(3);
}

namespace {

/// The cards of one card pass, by (species, breed shown), and the breed texts they show.
struct CardTally {
    // The index, the scope and the pass are held by reference, so they must outlive the tally.
    const home_index::HomeIndex& index;
    const CardScope& scope;
    const GroupedScope& pass;
    float floor = 0;
    bool filtered = false;
    // Pointers to these cards are kept in touched and in the sorted list. An unordered_map leaves
    // its elements in place when it grows, so they stay valid; a vector would not do that.
    std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, Card, PairHash> cards;
    std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::string, PairHash> breed_texts;
    std::int64_t photos_distinct = 0, validated_photos = 0;
    std::unordered_set<std::uint32_t> places;
    // Cards met on the photo being read, emptied at the start of each photo.
    std::vector<Card*> touched;
};

/// The card detection `d` belongs to, made on first sight.
Card& card_of(CardTally& t, std::uint32_t d) {
    const home_index::HomeIndex& index = t.index;
    const auto shown_breed = card_breed(index, t.scope, d);
    // Without a shown breed the key ends in NO_STR, so all such detections of a species share one
    // card, even when the index knows a breed for them.
    const std::pair key{index.species[d], shown_breed ? index.breed[d] : NO_STR};
    auto [found, fresh] = t.cards.try_emplace(key);
    Card& card = found->second;
    if (fresh) {
        card.species = key.first;
        card.breed = key.second;
        // Only breed cards get a text here; its absence later tells a plain species card from a
        // breed card.
        if (shown_breed) t.breed_texts[key] = *shown_breed;
    }
    return card;
}

/// Detection `d` of photo `p` counted on its card: names, counts, scores, groups, catalogs.
void count_on_card(const home_index::HomeIndex& index, std::size_t p, std::uint32_t d,
                   Card& card) {
    // A confirmed box's name goes before any suggestion's.
    const bool confirmed = index.det_flags[d] & home_index::DET_CONFIRMED;
    const bool named = index.common_name[d] != NO_STR && !blank(index.strs.text(index.common_name[d]));
    // The first name that is not blank is taken, and the first confirmed one replaces a
    // suggestion. After that the name stays: suggestion A, confirmed B, confirmed C gives B.
    if (named && (card.name == NO_STR || blank(index.strs.text(card.name)) ||
                  (confirmed && !card.name_confirmed))) {
        card.name = index.common_name[d];
        card.name_confirmed = confirmed;
    }
    // The triple holds the class, the family and the animal class, in that order.
    const auto& triple = index.groups[index.det_group[d]];
    if (card.family == NO_STR && !index.strs.text(triple[1]).empty()) card.family = triple[1];
    if (card.order == NO_STR) card.order = index.tax_order[d];
    // Must be read before the count goes up; it lets the maxima below start from the first value,
    // not from the fields' initial 0.
    const bool first = card.detections == 0;
    ++card.detections;
    if (index.det_flags[d] & home_index::DET_CONFIRMED) ++card.validated;
    // Taking the first rating as it is keeps a negative one: ratings of -1 alone give -1, not 0.
    card.max_rating = first ? index.rating[p] : std::max(card.max_rating, index.rating[p]);
    if (index.captured_ms[p] != NO_I64)
        card.last_day = std::max(card.last_day,
                                 home_index::floor_div(index.captured_ms[p], home_index::DAY_MS));
    // Starting from -INFINITY lets a negative first score stand, while an unknown one counts as 0.
    card.top_score = score_max(first ? -INFINITY : card.top_score, index.aesthetics[d]);
    card.max_rarity = score_max(first ? -INFINITY : card.max_rarity, index.iucn_score[d]);
    const std::uint32_t b = index.breed[d];
    // The breed text "wolf" and empty texts are not listed as breeds, and each breed id is listed
    // once.
    if (b != NO_STR && index.strs.text(b) != "wolf" && !index.strs.text(b).empty() &&
        std::find(card.breeds.begin(), card.breeds.end(), b) == card.breeds.end())
        card.breeds.push_back(b);
    if (!std::isnan(index.top_conf[d])) {
        // Confidences of 0.5 and 0.75 add 500000000 and 750000000; card_json divides 1250000000 by
        // 1e9 and by the count of 2, which gives 0.625.
        card.conf_sum += static_cast<std::int64_t>(std::nearbyint(index.top_conf[d] * 1e9));
        ++card.conf_count;
    }
    // An empty class text becomes NO_STR, so empty and missing classes fall into the same group
    // and are not tallied apart.
    const std::uint32_t cls = index.strs.text(triple[0]).empty() ? NO_STR : triple[0];
    const std::uint32_t acls =
        (index.det_flags[d] & home_index::DET_NO_ANIMAL_CLASS) ? NO_STR : triple[2];
    // Groups count detections, not photos: two boxes of one group on a photo add 2.
    ++card.group_tally[{cls, acls}];
    const std::uint32_t cat = index.catalog[p];
    if (cat != NO_STR &&
        std::find(card.catalogs.begin(), card.catalogs.end(), cat) == card.catalogs.end())
        card.catalogs.push_back(cat);
}

/// The card's cover of photo `p`: its best box on the photo; a new photo closes the last one.
void cover_on_card(const home_index::HomeIndex& index, std::size_t p, std::uint32_t d,
                   Card& card) {
    // This relies on all boxes of a photo arriving before those of the next one. Were photos
    // interleaved, one photo would be counted and offered as a cover more than once.
    if (card.current_photo == p) {
        // A known score replaces an unknown one, never the other way round, as a comparison with
        // NaN is false. On equal scores the earlier box stays.
        if (index.cover_score[d] > card.current_score ||
            (std::isnan(card.current_score) && !std::isnan(index.cover_score[d]))) {
            card.current_score = index.cover_score[d];
            card.current_box = index.bbox[d];
        }
        return;
    }
    // The previous photo's best box is final only now, when a different photo turns up.
    if (card.current_photo != NO_ROW)
        push_cover(index, card.covers, {card.current_photo, card.current_score, card.current_box});
    card.current_photo = p;
    card.current_score = index.cover_score[d];
    card.current_box = index.bbox[d];
    // Reached only for the card's first box on a photo, so several boxes on one photo count it
    // once.
    ++card.photos;
}

/// One photo of the pass on its cards and in the totals.
void tally_card_photo(CardTally& t, std::size_t p) {
    const home_index::HomeIndex& index = t.index;
    t.touched.clear();
    bool any_selected = false;
    const home_index::Bits* mask_bits = t.pass.mask_bits();
    // The boxes of photo p are the rows from det_start[p] up to, not including, det_start[p + 1];
    // the last photo needs an end entry as well. With starts 0, 2, 5, photo 1 has boxes 2, 3 and
    // 4.
    for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d) {
        // Rejected boxes, boxes that fail the floor, boxes outside the mask and boxes without a
        // species are left out of every card count.
        if (index.det_flags[d] & home_index::DET_REJECTED) continue;
        if (!home_index::passes_floor(index.det_conf[d], t.floor)) continue;
        if (mask_bits && !home_index::bit(*mask_bits, d)) continue;
        if (index.species[d] == NO_STR) continue;
        Card& card = card_of(t, d);
        count_on_card(index, p, d, card);
        cover_on_card(index, p, d, card);
        // The mark lists a card once per photo, however many of its boxes lie there.
        if (card.touched_in != p) {
            card.touched_in = p;
            t.touched.push_back(&card);
        }
        // The family filter does not keep a box off its card: the card's detections, scores and
        // covers take in all boxes of the pass. It only decides which photos count as selected and
        // whether the card is shown at all.
        if (t.filtered && card.selected_in != p &&
            t.pass.in_families(section(index, d, t.pass.sections, t.pass.groups.of))) {
            card.selected_in = p;
            card.selected_ever = true;
            ++card.selected_photos;
            any_selected = true;
        }
    }
    // The totals take only photos that put a box on some card and, under a family filter, at least
    // one box in the chosen families.
    if (t.touched.empty() || (t.filtered && !any_selected)) return;
    // Counted once per photo, so the total can be lower than the sum over the cards: a photo with
    // two species is on two cards but adds 1 here.
    ++t.photos_distinct;
    if (index.place_key[p] != NO_STR) t.places.insert(index.place_key[p]);
    // A photo counts as validated unless one of its boxes is identified, unconfirmed and passes
    // the floor. The loop looks at all boxes of the photo, not just those the mask lets through.
    bool all_validated = true;
    for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d)
        if ((index.det_flags[d] & home_index::DET_IDENTIFIED) &&
            !(index.det_flags[d] & home_index::DET_CONFIRMED) &&
            home_index::passes_floor(index.det_conf[d], t.floor))
            all_validated = false;
    if (all_validated) ++t.validated_photos;
}

/// Cards in the order of their key text (species, then "#" and the breed).
std::vector<std::pair<std::string, Card*>> cards_in_key_order(CardTally& t) {
    std::vector<std::pair<std::string, Card*>> order;
    for (auto& [key, card] : t.cards) {
        // Under a family filter, cards that never had a box in the chosen families are left out
        // here, not during the tally.
        if (t.filtered && !card.selected_ever) continue;
        std::string text(t.index.strs.text(card.species));
        // A species card "X" sorts before its breed card "X#a", as the shorter text is its prefix.
        if (auto b = t.breed_texts.find(key); b != t.breed_texts.end()) text += "#" + b->second;
        order.emplace_back(std::move(text), &card);
    }
    // The map's own order is unspecified; sorting by text gives the list a definite one.
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return order;
}

nlohmann::json covers_json(const home_index::HomeIndex& index, const Card& card) {
    nlohmann::json covers = nlohmann::json::array();
    for (const CoverCandidate& c : card.covers) {
        // One unknown coordinate is enough to answer null for the whole box. The stored order is
        // x, y, width, height.
        const bool box_known =
            std::none_of(c.box.begin(), c.box.end(), [](float v) { return std::isnan(v); });
        covers.push_back({{"bbox", box_known ? nlohmann::json{{"h", c.box[3]},
                                                              {"w", c.box[2]},
                                                              {"x", c.box[0]},
                                                              {"y", c.box[1]}}
                                             : nlohmann::json(nullptr)},
                          {"lrId", std::string(index.lr_id(c.photo))},
                          {"v", index.thumb_version[c.photo]}});
    }
    return covers;
}

/// The card's groups in the order of their texts, a missing one first.
nlohmann::json groups_json(const home_index::HomeIndex& index, const Card& card) {
    nlohmann::json group_list = nlohmann::json::array();
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::int64_t>> tally(
        card.group_tally.begin(), card.group_tally.end());
    // The flag is compared before the text, and false sorts before true, so a missing value comes
    // even before an empty text.
    auto text_key = [&](std::uint32_t id) {
        return std::pair{id != NO_STR, std::string(index.strs.text(id))};
    };
    // Ids carry no alphabetical order, so the groups are compared by their texts, the class first
    // and then the animal class.
    std::sort(tally.begin(), tally.end(), [&](const auto& a, const auto& b) {
        return std::pair{text_key(a.first.first), text_key(a.first.second)} <
               std::pair{text_key(b.first.first), text_key(b.first.second)};
    });
    for (const auto& [pair, n] : tally)
        group_list.push_back({{"animalClass", text_or_null(index, pair.second)},
                              {"cls", text_or_null(index, pair.first)},
                              {"n", n}});
    return group_list;
}

/// The texts of the ids, sorted.
std::vector<std::string> sorted_texts(const home_index::HomeIndex& index,
                                      const std::vector<std::uint32_t>& ids) {
    std::vector<std::string> texts;
    for (std::uint32_t id : ids)
        texts.emplace_back(index.strs.text(id));
    // The ids come in the order they were first seen; sorting frees the answer from the order of
    // the rows.
    std::sort(texts.begin(), texts.end());
    return texts;
}

/// One card's body (its last cover closed first).
nlohmann::json card_json(const CardTally& t, Card& card) {
    const home_index::HomeIndex& index = t.index;
    // The last photo has no successor to close it, so its cover is pushed here, before covers_json
    // reads the list. current_photo is not reset, so call this once per card: a second call would
    // push the same cover again.
    if (card.current_photo != NO_ROW)
        push_cover(index, card.covers, {card.current_photo, card.current_score, card.current_box});
    const std::string sci(index.strs.text(card.species));
    nlohmann::json value = nlohmann::json::object();
    value["sci"] = sci;
    value["name"] = card.name == NO_STR || blank(index.strs.text(card.name))
                        ? nlohmann::json(nullptr)
                        : nlohmann::json(std::string(index.strs.text(card.name)));
    value["family"] = text_or_null(index, card.family);
    value["order"] = text_or_null(index, card.order);
    // Under a family filter the photos shown are the selected ones, while detTotal, detValidated
    // and the scores still cover all boxes counted on the card.
    value["photos"] = t.filtered ? card.selected_photos : card.photos;
    value["detTotal"] = card.detections;
    value["detValidated"] = card.validated;
    value["maxRating"] = card.max_rating;
    // A card whose photos have no known capture time gets an empty text, not null. Otherwise the
    // day number is turned back into milliseconds for day_key.
    value["lastDate"] = card.last_day == NO_I64
                            ? std::string()
                            : home_index::day_key(card.last_day * home_index::DAY_MS);
    value["topScore"] = finite_or_null(card.top_score);
    value["maxRarity"] = finite_or_null(card.max_rarity);
    // Without a known confidence the mean is null, which also avoids a division by zero.
    value["confAvg"] = card.conf_count == 0
                           ? nlohmann::json(nullptr)
                           : finite_or_null(static_cast<double>(card.conf_sum) / 1e9 /
                                            static_cast<double>(card.conf_count));
    value["covers"] = covers_json(index, card);
    value["groups"] = groups_json(index, card);
    value["catalogs"] = sorted_texts(index, card.catalogs);
    value["breeds"] = sorted_texts(index, card.breeds);
    // A breed card shows its breed. A dog card without one says "none" while breed cards are on;
    // on other cards the key is absent.
    if (auto b = t.breed_texts.find({card.species, card.breed}); b != t.breed_texts.end())
        value["breed"] = b->second;
    else if (t.scope.breed_cards && breed::is_dog(sci))
        value["breed"] = "none";
    // The key is written only when true, and species_cards_value tests for its presence, not its
    // value.
    if (rank_level::is_rank_level(sci)) value["rankLevel"] = true;
    return value;
}

} // namespace

std::optional<nlohmann::json> species_cards_value(const home_index::HomeIndex& index,
                                                  const CardScope& scope, float floor,
                                                  const collections::GearGroupMap& map) {
    auto pass = grouped_scope(index, scope, floor, map);
    // Without a scope from grouped_scope there is no value at all, which is different from an
    // answer with an empty card list.
    if (!pass) return std::nullopt;
    // The tally refers to *pass, so pass has to stay alive until the last card is written. Any
    // family in the scope turns the filter on.
    CardTally t{index, scope, *pass, floor, !scope.fams.empty()};
    home_index::for_each_bit(pass->photos, [&](std::size_t p) { tally_card_photo(t, p); });

    nlohmann::json list = nlohmann::json::array();
    std::set<std::uint32_t> species;
    std::set<std::string> families;
    std::int64_t rank_level_cards = 0;
    // The totals below are gathered from the cards that remain after the filter, so hidden cards
    // add no species or family.
    for (auto& [key_text, card] : cards_in_key_order(t)) {
        nlohmann::json value = card_json(t, *card);
        // Cards at a rank level are counted apart and do not enter the species count. The set
        // holds species ids, so a plain card and two breed cards of one species make three cards
        // but add 1 to count.
        if (value.contains("rankLevel"))
            ++rank_level_cards;
        else
            species.insert(card->species);
        // Families are told apart by trimmed text, not by id: two ids whose texts differ only in
        // outer white space count once, and blank ones not at all.
        if (card->family != NO_STR)
            if (auto family = common::trim_unicode(index.strs.text(card->family)); !family.empty())
                families.emplace(family);
        list.push_back(std::move(value));
    }
    // count can be smaller than the number of cards, because breed cards share their species and
    // rank-level cards have their own total.
    return nlohmann::json{{"cards", std::move(list)},
                          {"count", species.size()},
                          {"familiesDistinct", families.size()},
                          {"photosDistinct", t.photos_distinct},
                          {"placesDistinct", t.places.size()},
                          {"rankLevelCount", rank_level_cards},
                          {"validatedPhotos", t.validated_photos}};
}

} // namespace server::home_index
