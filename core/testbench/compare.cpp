// Box pairing by IoU and field-by-field grading of observed photos against their reference.
#include "core/testbench/compare.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace testbench {

namespace {

using nlohmann::json;

// Unicode White_Space characters, so that a value typed with a no-break or ideographic space at
// either end still compares equal.
bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Decodes the character that starts at `i`; a malformed sequence reads as one byte that is not
// white space.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the sequence length. A continuation byte (10xxxxxx) or a
    // byte from 0xF8 up matches no row and yields 0, which the next check turns into a one-byte
    // result.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // The length is checked against the end of the string before any following byte is read, so a
    // sequence cut off at the end never indexes past it.
    if (n == 0 || i + n > s.size()) {
        len = 1;
        return 0xFFFFFFFF;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For E3 80 80 the value goes 0x3, 0xC0, 0x3000, which is the ideographic
    // space.
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFFFFFF;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    len = n;
    return cp;
}

// Returns a view into the characters of `s` and copies nothing, so the result lives no longer than
// the string behind it. Text that is all white space gives an empty view, since the first loop
// then runs to the end and the second never starts.
std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        // `decode_at` sets `len` to at least 1 on every path, which is what guarantees that this
        // loop advances.
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the first byte of the last character.
        std::size_t start = end - 1;
        // Continuation bytes are skipped backwards until the candidate spans four bytes, the
        // longest sequence `decode_at` accepts.
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        std::size_t len;
        const std::uint32_t cp = decode_at(s, start, len);
        // The decoded character must end exactly at `end`. With a space followed by a stray 0x80,
        // the step back lands on the space, but its length of 1 stops short of `end`, so nothing
        // is cut and the malformed byte stays part of the value.
        if (start + len != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Reads a JSON integer as a signed 64-bit value. Floating-point numbers give no value, even 3.0,
// and so do unsigned ones above the signed maximum.
std::optional<std::int64_t> as_i64(const json& v) {
    // The unsigned test has to come first: in nlohmann::json `is_number_integer` is also true for
    // unsigned numbers, and the signed read would then wrap a value that is too large.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// Each case decides only when both values have the type the field expects. Otherwise it breaks out
// of the switch and `json_equal` decides, so a value of an unexpected type is still compared
// rather than rejected outright.
bool values_match(const FieldSpec& spec, const json& observed, const json& reference,
                  const Tolerances& tolerances) {
    switch (spec.compare) {
    case Compare::text:
        if (observed.is_string() && reference.is_string())
            return trim_unicode(observed.get_ref<const std::string&>()) ==
                   trim_unicode(reference.get_ref<const std::string&>());
        break;
    case Compare::integer: {
        const auto a = as_i64(observed);
        const auto b = as_i64(reference);
        if (a && b) return *a == *b;
        break;
    }
    // The tolerance is inclusive: with a tolerance of 0.5, the values 2.0 and 2.5 match. It is
    // looked up by the name the field specification carries.
    case Compare::number:
        if (observed.is_number() && reference.is_number())
            return std::fabs(observed.get<double>() - reference.get<double>()) <=
                   tolerances.by_name(spec.tolerance);
        break;
    case Compare::boolean:
        if (observed.is_boolean() && reference.is_boolean())
            return observed.get<bool>() == reference.get<bool>();
        break;
    case Compare::advisory:
        break;
    }
    return json_equal(observed, reference);
}

// Folds JSON null into a null pointer, so that the grading has a single form of "no value" to test
// for.
const json* present(const json* value) {
    return value && !value->is_null() ? value : nullptr;
}

// A null map stands for a side that does not exist, such as a photo without an observation, and
// reads like a missing key. The returned pointer refers into the map and copies nothing.
const json* value_in(const ValueMap* map, std::string_view key) {
    if (!map) return nullptr;
    const auto it = map->find(std::string(key));
    return it == map->end() ? nullptr : &it->second;
}

struct Rect {
    double left, right, top, bottom;
};

// Turns a centre and size into edges: cx 0.5 with w 0.2 gives left 0.4 and right 0.6. One missing
// or non-numeric key makes the whole box unusable for pairing.
std::optional<Rect> geometry(const ValueMap& box) {
    if (box.empty()) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < GEOMETRY_KEYS.size(); ++i) {
        const auto it = box.find(std::string(GEOMETRY_KEYS[i]));
        if (it == box.end() || !it->second.is_number()) return std::nullopt;
        v[i] = it->second.get<double>();
    }
    // The values are taken by position, so `GEOMETRY_KEYS` must stay in the order cx, cy, w, h and
    // must not outgrow the four slots of `v`.
    const double cx = v[0], cy = v[1], w = v[2], h = v[3];
    return Rect{cx - w / 2, cx + w / 2, cy - h / 2, cy + h / 2};
}

// A possible pair that reached the IoU threshold; both indexes refer to the spans passed to
// `match_boxes`.
struct Candidate {
    double iou;
    std::size_t reference;
    std::size_t observed;
};

} // namespace

std::string_view status_text(Status status) {
    switch (status) {
    case Status::ok:
        return "ok";
    case Status::fail:
        return "fail";
    case Status::unset:
        return "unset";
    case Status::missing:
        return "missing";
    case Status::extra:
        return "extra";
    case Status::absent:
        return "absent";
    case Status::advisory:
        return "advisory";
    }
    // Reached only by a value outside the enumeration, since the switch covers each named status.
    return "absent";
}

std::vector<Pairing> match_boxes(std::span<const ValueMap> reference,
                                 std::span<const ValueMap> observed) {
    std::vector<Candidate> candidates;
    if (!reference.empty() && !observed.empty()) {
        std::vector<std::optional<Rect>> observed_rects;
        observed_rects.reserve(observed.size());
        // The observed rectangles are computed once and reused for every reference box. Boxes
        // without usable geometry keep an empty slot, so index `o` means the same box in both
        // lists.
        for (const auto& box : observed) observed_rects.push_back(geometry(box));
        for (std::size_t r = 0; r < reference.size(); ++r) {
            const auto a = geometry(reference[r]);
            if (!a) continue;
            for (std::size_t o = 0; o < observed.size(); ++o) {
                const auto& b = observed_rects[o];
                if (!b) continue;
                // Each overlap is clamped at zero before the multiplication. Without that, boxes
                // apart on both axes, say by -0.1 and -0.2, would yield a positive intersection of
                // 0.02.
                const double iw =
                    std::max(0.0, std::min(a->right, b->right) - std::max(a->left, b->left));
                const double ih =
                    std::max(0.0, std::min(a->bottom, b->bottom) - std::max(a->top, b->top));
                const double intersection = iw * ih;
                const double area_a =
                    std::max(0.0, a->right - a->left) * std::max(0.0, a->bottom - a->top);
                const double area_b =
                    std::max(0.0, b->right - b->left) * std::max(0.0, b->bottom - b->top);
                const double union_area = area_a + area_b - intersection;
                // The negated form rejects a NaN as well as zero, so two boxes without area never
                // reach the division.
                if (!(union_area > 0)) continue;
                // Two 0.2 by 0.2 boxes shifted by 0.05 along x overlap in 0.15 * 0.2 = 0.03, and
                // their union is 0.04 + 0.04 - 0.03 = 0.05. The IoU is 0.6 and they qualify;
                // shifted by 0.1 they reach only 0.02 / 0.06 and do not.
                const double iou = intersection / union_area;
                if (iou >= 0.5) candidates.push_back({iou, r, o});
            }
        }
    }
    // Equal IoUs are ordered by reference index, then observed index. No two candidates share both
    // indexes, so the order is total and the pairing is repeatable although `std::sort` is not
    // stable.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        if (x.iou != y.iou) return x.iou > y.iou;
        if (x.reference != y.reference) return x.reference < y.reference;
        return x.observed < y.observed;
    });

    std::vector<std::optional<std::size_t>> reference_of(observed.size());
    std::vector<bool> reference_taken(reference.size(), false);
    for (const auto& c : candidates) {
        // Greedy choice: with r0-o0 at 0.9, r0-o1 at 0.8 and r1-o0 at 0.7, the first pair is taken
        // and blocks the other two. r1 and o1 then stay unpaired, although the two weaker pairs
        // together would have used all four boxes.
        if (reference_taken[c.reference] || reference_of[c.observed]) continue;
        reference_taken[c.reference] = true;
        reference_of[c.observed] = c.reference;
    }

    std::vector<Pairing> pairs;
    pairs.reserve(observed.size() + reference.size());
    // Each observed box gets one row, paired or not, so its rank in the result equals its observed
    // index. Reference-only rows take the ranks after that.
    for (std::size_t o = 0; o < observed.size(); ++o) pairs.push_back({reference_of[o], o});
    for (std::size_t r = 0; r < reference.size(); ++r)
        if (!reference_taken[r]) pairs.push_back({r, std::nullopt});
    return pairs;
}

FieldVerdict verdict_for(const FieldSpec& spec, const nlohmann::json* observed,
                         const nlohmann::json* reference, const Tolerances& tolerances,
                         std::optional<std::size_t> box_index,
                         std::optional<std::size_t> pair_index, bool ref_box_missing) {
    observed = present(observed);
    reference = present(reference);
    FieldVerdict verdict;
    verdict.field = std::string(spec.id);
    verdict.label = std::string(spec.label);
    verdict.tab = spec.tab;
    // The verdict holds copies of both values, so it stays valid when the reference is edited
    // afterwards, as `confirm_photo` does while walking its verdicts.
    verdict.observed = observed ? *observed : json();
    verdict.reference = reference ? *reference : json();
    verdict.box_index = box_index;
    verdict.pair_index = pair_index;

    // Advisory fields are settled before presence is looked at, so a one-sided advisory value
    // never becomes unset, extra or missing.
    if (spec.compare == Compare::advisory) {
        verdict.status = Status::advisory;
        verdict.changed = observed && reference && !json_equal(*observed, *reference);
    } else if (!reference) {
        // An observed value without a reference value is extra when the pairing has no reference
        // box at all, and unset when the box exists but lacks this field. Only the latter counts
        // as open work in the totals.
        verdict.status = !observed         ? Status::absent
                         : ref_box_missing ? Status::extra
                                           : Status::unset;
    } else if (!observed) {
        verdict.status = Status::missing;
    } else {
        verdict.status =
            values_match(spec, *observed, *reference, tolerances) ? Status::ok : Status::fail;
    }
    return verdict;
}

PhotoVerdict compare_photo(std::string_view key, const PhotoRef* entry,
                           const ObservedPhoto* observation, const Tolerances& tolerances) {
    PhotoVerdict verdict;
    verdict.key = std::string(key);
    verdict.in_observed = observation != nullptr;
    verdict.in_reference = entry != nullptr;
    if (observation) {
        verdict.lr_id = observation->lr_id;
        verdict.thumb_version = observation->thumb_version;
    }
    // A side that does not exist becomes an empty span, so every box of the other side ends up in
    // an unpaired row.
    const std::span<const ValueMap> reference_boxes =
        entry ? std::span<const ValueMap>(entry->boxes) : std::span<const ValueMap>();
    const std::span<const ValueMap> observed_boxes =
        observation ? std::span<const ValueMap>(observation->boxes) : std::span<const ValueMap>();
    verdict.box_pairs = match_boxes(reference_boxes, observed_boxes);

    for (const auto& spec : FIELDS) {
        if (spec.scope != Scope::photo) continue;
        verdict.fields.push_back(
            verdict_for(spec, value_in(observation ? &observation->photo : nullptr, spec.id),
                        value_in(entry ? &entry->photo : nullptr, spec.id), tolerances,
                        std::nullopt, std::nullopt, false));
    }
    for (std::size_t rank = 0; rank < verdict.box_pairs.size(); ++rank) {
        const Pairing& pair = verdict.box_pairs[rank];
        const ValueMap* reference_box = pair.reference && *pair.reference < reference_boxes.size()
                                            ? &reference_boxes[*pair.reference]
                                            : nullptr;
        const ValueMap* observed_box = pair.observed && *pair.observed < observed_boxes.size()
                                           ? &observed_boxes[*pair.observed]
                                           : nullptr;
        // Stays empty for a reference-only row. `confirm_photo` relies on this to tell verdicts of
        // orphan reference boxes from those it can confirm by observed index.
        const std::optional<std::size_t> box_index =
            observed_box ? pair.observed : std::optional<std::size_t>();
        for (const auto& spec : FIELDS) {
            if (spec.scope != Scope::box) continue;
            verdict.fields.push_back(verdict_for(spec, value_in(observed_box, spec.id),
                                                 value_in(reference_box, spec.id), tolerances,
                                                 box_index, rank, reference_box == nullptr));
        }
    }
    for (const auto& field : verdict.fields) {
        if (field.status == Status::fail || field.status == Status::missing) ++verdict.failed;
        if (field.status == Status::unset) ++verdict.unset;
    }
    return verdict;
}

Comparison compare_all(const Reference& reference, std::span<const ObservedPhoto> observations) {
    // The keys here are views into the observations and the reference map, both of which outlive
    // this function's containers. `compare_photo` copies the key into its verdict, so the result
    // does not depend on them.
    std::map<std::string_view, const ObservedPhoto*> by_key;
    for (const auto& observation : observations) by_key[observation.key] = &observation;
    // The set merges the keys of both sides, which gives each photo one verdict and fixes the
    // output order whatever order the observations came in.
    std::set<std::string_view> keys;
    for (const auto& [key, observation] : by_key) keys.insert(key);
    for (const auto& [key, entry] : reference.photos) keys.insert(key);

    Comparison comparison;
    comparison.photos.reserve(keys.size());
    for (const auto key : keys) {
        const auto entry = reference.photos.find(std::string(key));
        const auto observed = by_key.find(key);
        comparison.photos.push_back(compare_photo(
            key, entry == reference.photos.end() ? nullptr : &entry->second,
            observed == by_key.end() ? nullptr : observed->second, reference.tolerances));
    }

    Summary& summary = comparison.summary;
    summary.photos = comparison.photos.size();
    for (const auto& photo : comparison.photos) {
        // Every key came from at least one side, so a photo can add to the missing count or to the
        // new count, but not to both.
        if (!photo.in_observed) ++summary.photos_missing;
        if (!photo.in_reference) ++summary.photos_new;
        for (const auto& field : photo.fields) {
            switch (field.status) {
            case Status::ok:
                ++summary.graded;
                ++summary.ok;
                break;
            case Status::fail:
            case Status::missing:
                ++summary.graded;
                ++summary.failed;
                break;
            case Status::unset:
                ++summary.graded;
                ++summary.unset;
                break;
            default:
                break;
            }
        }
    }
    return comparison;
}

} // namespace testbench
