// Scope evaluation over the home index: one memoised bit set per photo-level filter, the
// detection mask, and the photo sets built from detections.
#include "desktop/home/home_index/scope.hpp"

#include "core/bursts/bursts.hpp"
#include "core/collections/places_match.hpp"
#include "desktop/home/home_index/slot.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <fmt/core.h>

#include <cmath>
#include <cstdlib>
#include <unordered_set>

namespace server::home_index {
namespace {

// Turns a request's scope into bit sets over the rows of one home index, so that filters combine
// by a word-wise AND. `photo_set` ANDs one set per photo filter; `det_mask` evaluates the
// detection filters over detection rows, and `exists_det` carries that mask over to photos. Most
// sets are cached in the index's memo under a text key, which must name every input the
// computation reads, or one request would get another's set. An empty optional from `photo_set`
// means the scope cannot be evaluated here, but from `det_mask` and `exists_det` it means there is
// no detection filter.
constexpr char SEP = '\x01';
// A second separator is needed where one key holds several lists: species a and b without breeds
// must not give the same key as species a with breed b.
constexpr char LIST_SEP = '\x02';

std::string joined(const std::vector<std::string>& items, char separator) {
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out += separator;
        out += items[k];
    }
    return out;
}

// Each argument gets its separator even when it is empty, so positions stay fixed: a period with
// only a first day 100 ends in "100" and a separator, while one with only a last day 100 ends in
// two separators and "100".
std::string key_of(std::string_view name, std::initializer_list<std::string> args) {
    std::string key(name);
    for (const std::string& arg : args) {
        key += SEP;
        key += arg;
    }
    return key;
}

// The names become part of memo keys, so each operator needs its own; two sharing a name would
// share a cached set.
const char* op_name(RatingOp op) {
    switch (op) {
    case RatingOp::Ge:
        return "Ge";
    case RatingOp::Gt:
        return "Gt";
    case RatingOp::Eq:
        return "Eq";
    case RatingOp::Le:
        return "Le";
    case RatingOp::Lt:
        return "Lt";
    }
    return "";
}

const char* op_name(FocalOp op) {
    switch (op) {
    case FocalOp::Gt:
        return "Gt";
    case FocalOp::Lt:
        return "Lt";
    case FocalOp::Eq:
        return "Eq";
    case FocalOp::Between:
        return "Between";
    }
    return "";
}

// Both sides have one type `T`, so callers must bring counts to the type of the criterion first;
// this avoids mixed signed and unsigned comparisons.
template <class T> bool compare(RatingOp op, T left, T right) {
    switch (op) {
    case RatingOp::Ge:
        return left >= right;
    case RatingOp::Gt:
        return left > right;
    case RatingOp::Eq:
        return left == right;
    case RatingOp::Le:
        return left <= right;
    case RatingOp::Lt:
        return left < right;
    }
    return false;
}

template <class Column, class Ids>
Bits ids_set(const HomeIndex& index, const Column& column, const Ids& ids) {
    return make_bits(index.photo_count(), [&](std::size_t p) { return ids.count(column[p]) > 0; });
}

// Reads a whole decimal number: a stray character, an empty text or a lone sign gives nothing. A
// leading "+" is accepted either way, "-" only with `allow_sign`. The value must fit in 64 bits;
// `parse_day` passes at most four characters.
std::optional<std::int64_t> int_of(std::string_view text, bool allow_sign) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t at = 0;
    if (text[0] == '+' || (allow_sign && text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    if (at == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        value = value * 10 + (text[at] - '0');
    }
    return negative ? -value : value;
}

/// Identified detections of photo p at or above the floor, one call each.
template <class Visit>
void identified_of(const HomeIndex& index, std::size_t p, float floor, Visit visit) {
    // The range is half open and relies on `det_start` having one entry more than there are
    // photos. With starts 0, 2, 2, 5, photo 1 has no detections and photo 2 has detections 2 to 4.
    for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d)
        if ((index.det_flags[d] & DET_IDENTIFIED) && passes_floor(index.det_conf[d], floor))
            visit(d);
}

// fmt writes the shortest text that reads back as the same float, so different floors never share
// a memo key. `std::to_string` would round to six decimals and could merge two small floors.
std::string floor_text(float floor) {
    return fmt::format("{}", floor);
}

} // namespace

// Works in place and stops at the shorter set; words of `a` past the end of `b` stay as they are.
// Sets over the same rows have equal length.
void and_into(Bits& a, const Bits& b) {
    for (std::size_t w = 0; w < a.size() && w < b.size(); ++w)
        a[w] &= b[w];
}

// Returns the cached set for `key`, or computes and stores it. The cast is unchecked, so a key
// used here must never hold a memo entry of another type.
SharedBits memoised(const HomeIndex& index, const std::string& key,
                    const std::function<Bits()>& compute) {
    {
        std::lock_guard lock(index.memo_mutex);
        if (auto found = index.memo.find(key); found != index.memo.end())
            return std::static_pointer_cast<const Bits>(found->second);
    }
    // Computed without the lock, so a long scan does not block other views. Two threads may
    // therefore compute the same set; the later store replaces the earlier one, and both callers
    // hold a valid result.
    auto set = std::make_shared<const Bits>(compute());
    std::lock_guard lock(index.memo_mutex);
    // The check comes before the insert, so through this function the memo holds at most
    // `MEMO_LIMIT` + 1 sets. Clearing it drops only the memo's references; sets still in use live
    // on through their shared pointers.
    if (index.memo.size() > MEMO_LIMIT) index.memo.clear();
    index.memo[key] = set;
    return set;
}

// A photo matches when a key names its country or place label, or when a qualified key names its
// qualified label. The two lookups stay separate because they are compared with different columns.
Bits places_set(const HomeIndex& index, const std::vector<std::string>& keys) {
    const auto all = index.strs.ids_of(keys);
    const auto qualified = index.strs.ids_of_qualified(keys);
    return make_bits(index.photo_count(), [&](std::size_t p) {
        return (!all.empty() && (all.count(index.country[p]) || all.count(index.place[p]))) ||
               (!qualified.empty() && qualified.count(index.place_qualified[p]));
    });
}

// Accepts exactly ten characters with dashes at positions 4 and 7, and only days that exist:
// "2024-02-29" gives a day number because 2024 is divisible by 4 and not by 100, while
// "2023-02-29" gives nothing.
std::optional<std::int64_t> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = int_of(text.substr(0, 4), true);
    const auto month = int_of(text.substr(5, 2), false);
    const auto day = int_of(text.substr(8, 2), false);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    static constexpr int LENGTHS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int length = *month == 2 && leap ? 29 : LENGTHS[*month - 1];
    if (*day > length) return std::nullopt;
    return bursts::days_from_civil(*year, static_cast<std::uint32_t>(*month),
                                   static_cast<std::uint32_t>(*day));
}

// 0 stands both for no section and for an unknown name, so a caller cannot tell these apart from
// the code.
std::uint8_t sect_code(std::optional<std::string_view> section) {
    if (!section) return 0;
    if (*section == "bird") return 1;
    if (*section == "mammal") return 2;
    if (*section == "reptile") return 3;
    if (*section == "insect") return 4;
    if (*section == "aquatic") return 5;
    return 0;
}

// Starts with every photo and narrows the set filter by filter, so a scope without photo filters
// gives all photos. The detection filters are not applied here; they come from `det_mask` and
// `exists_det`. `min_conf` matters only to the two count filters at the end.
std::optional<Bits> photo_set(const HomeIndex& index, const CardScope& scope, float min_conf) {
    const std::size_t n = index.photo_count();
    Bits out = make_bits(n, [](std::size_t) { return true; });
    // `compute` runs only when the memo lacks `key`. The cached set is shared and read-only; only
    // the local `out` is changed.
    auto take = [&](const std::string& key, auto compute) {
        and_into(out, *memoised(index, key, compute));
    };
    if (scope.catalog)
        take(key_of("cat", {*scope.catalog}), [&] {
            const auto id = index.strs.id(*scope.catalog);
            // A catalog name the index has never seen has no id, so the set is empty instead of
            // the filter being dropped.
            return make_bits(n, [&](std::size_t p) { return id && index.catalog[p] == *id; });
        });
    if (scope.from || scope.to) {
        std::optional<std::int64_t> first, last;
        // Days are parsed before any set is requested, since a day that cannot be read must
        // decline the whole scope rather than leave that end of the period open.
        if (scope.from && !(first = parse_day(*scope.from))) return std::nullopt;
        if (scope.to && !(last = parse_day(*scope.to))) return std::nullopt;
        take(key_of("period",
                    {first ? std::to_string(*first) : "", last ? std::to_string(*last) : ""}),
             [&] {
                 return make_bits(n, [&](std::size_t p) {
                     const std::int64_t ms = index.captured_ms[p];
                     // A photo without a capture time is in no period, even one with a single open
                     // end. Both given days are included.
                     if (ms == NO_I64) return false;
                     const std::int64_t day = floor_div(ms, DAY_MS);
                     return (!first || day >= *first) && (!last || day <= *last);
                 });
             });
    }
    if (!scope.lens.empty())
        take(key_of("lens", {joined(scope.lens, SEP)}),
             [&] { return ids_set(index, index.lens, index.strs.ids_of(scope.lens)); });
    if (!scope.camera.empty())
        take(key_of("camera", {joined(scope.camera, SEP)}),
             [&] { return ids_set(index, index.camera, index.strs.ids_of(scope.camera)); });
    if (!scope.places.empty())
        take(key_of("places", {joined(scope.places, SEP)}),
             [&] { return places_set(index, scope.places); });
    if (scope.rating)
        take(key_of("rating", {op_name(scope.rating->op) + std::to_string(scope.rating->value)}),
             [&] {
                 return make_bits(n, [&](std::size_t p) {
                     return compare(scope.rating->op, index.rating[p], scope.rating->value);
                 });
             });
    if (!scope.colors.empty())
        take(key_of("colors", {joined(scope.colors, SEP)}),
             [&] { return ids_set(index, index.color_label, index.strs.ids_of(scope.colors)); });
    if (scope.format)
        take(key_of("format", {*scope.format}), [&] {
            const auto id = index.strs.id(*scope.format);
            return make_bits(n, [&](std::size_t p) { return id && index.format[p] == *id; });
        });
    if (scope.focal) {
        const FocalFilter focal = *scope.focal;
        // Without an upper bound, "between" has the same value at both ends and so matches only
        // that exact focal length.
        const double max = focal.max.value_or(focal.value);
        take(key_of("focal", {op_name(focal.op), fmt::format("{}", focal.value),
                              focal.max ? fmt::format("{}", *focal.max) : ""}),
             [&] {
                 return make_bits(n, [&](std::size_t p) {
                     const double mm = index.focal_mm[p];
                     if (std::isnan(mm)) return false;
                     switch (focal.op) {
                     case FocalOp::Gt:
                         return mm > focal.value;
                     case FocalOp::Lt:
                         return mm < focal.value;
                     case FocalOp::Eq:
                         // The tolerance is half a millimetre on each side, ends included: 50
                         // matches 49.5 to 50.5.
                         return std::abs(mm - focal.value) <= 0.5;
                     case FocalOp::Between:
                         return mm >= focal.value && mm <= max;
                     }
                     return false;
                 });
             });
    }
    if (scope.dir) {
        // These characters have a special meaning in SQL LIKE patterns; such a folder is declined
        // here instead of being compared literally.
        if (scope.dir->find_first_of("%_\\") != std::string::npos) return std::nullopt;
        const std::string folder = *scope.dir;
        take(key_of("dir", {folder}), [&] {
            // The text test runs once per interned string, and each photo then needs only a lookup
            // by id. A folder matches itself and what lies below it: "a/b" takes "a/b" and "a/b/c"
            // but not "a/bc", because the next character must be a slash.
            std::vector<char> matches(index.strs.size(), 0);
            for (std::size_t id = 0; id < index.strs.size(); ++id) {
                const std::string_view text = index.strs.text(static_cast<std::uint32_t>(id));
                matches[id] = text == folder || (text.size() > folder.size() &&
                                                 text.substr(0, folder.size()) == folder &&
                                                 text[folder.size()] == '/');
            }
            return make_bits(n, [&](std::size_t p) {
                const std::uint32_t id = index.rel_dir[p];
                return id != NO_STR && id < matches.size() && matches[id];
            });
        });
    }
    if (scope.session)
        take(key_of("session", {std::to_string(*scope.session)}), [&] {
            return make_bits(n,
                             [&](std::size_t p) { return index.session_id[p] == *scope.session; });
        });
    if (scope.individuals) {
        const CountCriterion c = *scope.individuals;
        // The floor belongs in the key because the count depends on it. A photo without identified
        // detections counts as 0, so it passes a criterion such as fewer than 2.
        take(key_of("individuals", {floor_text(min_conf), op_name(c.cmp), std::to_string(c.count)}),
             [&] {
                 return make_bits(n, [&](std::size_t p) {
                     std::uint32_t count = 0;
                     identified_of(index, p, min_conf, [&](std::uint32_t) { ++count; });
                     return compare(c.cmp, count, c.count);
                 });
             });
    }
    if (scope.species_count) {
        const CountCriterion c = *scope.species_count;
        take(key_of("species_count",
                    {floor_text(min_conf), op_name(c.cmp), std::to_string(c.count)}),
             [&] {
                 return make_bits(n, [&](std::size_t p) {
                     // Counts distinct species, not detections: two detections of one species and
                     // one of another give 2 here but 3 under `individuals`. An identified
                     // detection without a species adds nothing.
                     std::unordered_set<std::uint32_t> keys;
                     identified_of(index, p, min_conf, [&](std::uint32_t d) {
                         if (index.species[d] != NO_STR) keys.insert(index.species[d]);
                     });
                     return compare(c.cmp, static_cast<std::uint32_t>(keys.size()), c.count);
                 });
             });
    }
    return out;
}

// The mask covers only the scope's own detection filters. The rejected flag and the confidence
// floor are left to the caller, so one cached mask serves every floor.
std::optional<SharedBits> det_mask(const HomeIndex& index, const CardScope& scope) {
    if (scope.species.empty() && scope.breeds.empty() && scope.text_places.empty() &&
        scope.iucn.empty() && scope.focus.empty() && !scope.ident_conf)
        return std::nullopt;
    const std::string key =
        key_of("det", {joined(scope.species, LIST_SEP), joined(scope.breeds, LIST_SEP),
                       joined(scope.text_places, LIST_SEP), joined(scope.iucn, LIST_SEP),
                       joined(scope.focus, LIST_SEP),
                       scope.ident_conf ? fmt::format("{}", *scope.ident_conf) : std::string()});
    return memoised(index, key, [&] {
        const auto species = index.strs.ids_of(scope.species);
        const auto breeds = index.strs.ids_of_lower(scope.breeds);
        const bool any_group =
            !scope.species.empty() || !scope.breeds.empty() || !scope.text_places.empty();
        // Evaluated per photo and looked up through `det_photo` below. It stays empty when there
        // are no text places, and the emptiness test there keeps `bit` from reading past its end.
        const Bits text_places =
            scope.text_places.empty() ? Bits{} : places_set(index, scope.text_places);
        std::unordered_set<std::uint8_t> codes;
        for (const std::string& code : scope.iucn) {
            if (code == "CR") codes.insert(1);
            if (code == "EN") codes.insert(2);
            if (code == "VU") codes.insert(3);
        }
        const auto focus = index.strs.ids_of(scope.focus);
        const std::optional<double> bound =
            scope.ident_conf ? std::optional<double>(static_cast<double>(*scope.ident_conf))
                             : std::nullopt;
        return make_bits(index.detection_count(), [&](std::size_t d) {
            // Species, breeds and text places are alternatives: one match among them is enough.
            // The conditions after this must each hold as well, so species "fox" with a focus
            // label keeps only foxes with that label.
            if (any_group && !species.count(index.species[d]) &&
                !breeds.count(index.breed_lower[d]) &&
                !(!text_places.empty() && bit(text_places, index.det_photo[d])))
                return false;
            if (!codes.empty() && !codes.count(index.iucn_code[d])) return false;
            // Tests the requested list, not the ids found for it, so labels without an id still
            // filter and leave no detection.
            if (!scope.focus.empty() && !focus.count(index.focus_label[d])) return false;
            // Written as a negated "at least" so that a NaN `top_conf` fails the bound; a plain
            // "less than" would let it through.
            if (bound && !(index.top_conf[d] >= *bound)) return false;
            return true;
        });
    });
}

// Gives the photos with at least one detection that is in the mask, not rejected and at or above
// the floor, all met by the same detection. It does not ask for the identified flag, unlike
// `retained`. The local `mask` also keeps the set alive if another thread clears the memo during
// the loop.
std::optional<Bits> exists_det(const HomeIndex& index, const CardScope& scope, float min_conf) {
    auto mask = det_mask(index, scope);
    if (!mask) return std::nullopt;
    const Bits& m = **mask;
    Bits out((index.photo_count() + 63) / 64, 0);
    for_each_bit(m, [&](std::size_t d) {
        if (!(index.det_flags[d] & DET_REJECTED) && passes_floor(index.det_conf[d], min_conf)) {
            const std::uint32_t p = index.det_photo[d];
            // Several detections of one photo set the same bit, so duplicates do no harm. Photo 70
            // is bit 6 of word 1.
            out[p / 64] |= std::uint64_t{1} << (p % 64);
        }
    });
    return out;
}

// Photos with at least one identified detection at or above the floor. The result depends on
// nothing else in the request, so the floor alone completes the key.
SharedBits retained(const HomeIndex& index, float min_conf) {
    return memoised(index, key_of("retained", {floor_text(min_conf)}), [&] {
        return make_bits(index.photo_count(), [&](std::size_t p) {
            bool any = false;
            identified_of(index, p, min_conf, [&](std::uint32_t) { any = true; });
            return any;
        });
    });
}

std::shared_ptr<const HomeIndex> IxHandle::get(const IxHandle& handle, db::Connection& conn) {
    // Read once, on the first call, and kept for the life of the process; changing the variable
    // later has no effect on this function.
    static const bool off = home_index_switched_off(std::getenv("WRENLO_HOME_INDEX"));
    if (off) return nullptr;
    return handle.slot.get(conn, handle.datagen);
}

// Reads the switch at each call, unlike `get`. Null means the facts are not available and the
// caller must answer another way.
std::shared_ptr<const StatsFacts> IxHandle::stats(const IxHandle& handle, db::Connection& conn) {
    if (home_index_switched_off(std::getenv("WRENLO_HOME_INDEX"))) return nullptr;
    return handle.slot.stats(conn, handle.datagen);
}

} // namespace server::home_index
