// Confirming observed values into a test-bench reference, field by field or a whole photo at once.
#include "core/testbench/confirm.hpp"

#include "core/testbench/compare.hpp"

#include <algorithm>

namespace testbench {

namespace {

using nlohmann::json;

// Quotes and escapes text for an error message. The `replace` handler substitutes invalid UTF-8,
// where the default handler of `dump` would throw.
std::string quote_text(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A successful result never holds a null pointer, so callers may dereference it without a further
// check.
Result<const FieldSpec*> catalogue_row(std::string_view key) {
    const FieldSpec* spec = field(key);
    if (!spec) return fail(Errc::invalid_argument, "unknown test-bench field " + quote_text(key));
    return spec;
}

const json* value_in(const ValueMap& map, std::string_view key) {
    const auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
}

bool is_geometry_key(std::string_view key) {
    return std::find(GEOMETRY_KEYS.begin(), GEOMETRY_KEYS.end(), key) != GEOMETRY_KEYS.end();
}

// Empty, or nothing but the box's position and size: such a box records no confirmed result.
bool is_geometry_only(const ValueMap& box) {
    // Looks only for keys other than geometry, so a box with just cx and cy passes too.
    // `has_full_geometry` asks the opposite question, whether all the position keys are there.
    return std::all_of(box.begin(), box.end(),
                       [](const auto& item) { return is_geometry_key(item.first); });
}

bool has_full_geometry(const ValueMap& box) {
    return std::all_of(GEOMETRY_KEYS.begin(), GEOMETRY_KEYS.end(),
                       [&](std::string_view key) { return box.contains(std::string(key)); });
}

// Stores the rounded value under `key`, or removes the key when there is no value or it is null.
void store(ValueMap& target, std::string_view key, const json* value) {
    // Null is never stored, which keeps a key's presence in a reference map equivalent to having a
    // value. Every value written through here passes `rounded` first.
    if (value && !value->is_null())
        target[std::string(key)] = rounded(*value);
    else
        target.erase(std::string(key));
}

bool in_tab(const FieldSpec& spec, std::optional<Tab> tab) {
    return !tab || spec.tab == *tab;
}

} // namespace

// An empty `value` takes what the observation holds, while a `value` holding JSON null removes the
// reference value, since `store` treats null as a removal.
Result<void> confirm(Reference& reference, const ObservedPhoto& observation, std::string_view key,
                     std::optional<std::size_t> box_index,
                     const std::optional<nlohmann::json>& value) {
    auto row = catalogue_row(key);
    if (!row) return std::unexpected(row.error());
    const FieldSpec& spec = **row;
    if (spec.compare == Compare::advisory)
        return fail(Errc::invalid_argument,
                    "field " + quote_text(key) + " is advisory — it has no reference value");

    // The subscript creates the entry when the photo has none yet, so a first confirmation needs
    // no separate insertion.
    PhotoRef& entry = reference.photos[observation.key];
    if (spec.scope == Scope::photo) {
        store(entry.photo, key, value ? &*value : value_in(observation.photo, key));
        return {};
    }

    if (!box_index)
        return fail(Errc::invalid_argument, "a box-scoped field needs an observed box index");
    ValueMap* target = nullptr;
    for (const auto& pair : match_boxes(entry.boxes, observation.boxes)) {
        // `box_index` is known to be set here, so a reference-only row, whose observed side is
        // empty, cannot compare equal to it.
        if (pair.observed == box_index && pair.reference && *pair.reference < entry.boxes.size()) {
            target = &entry.boxes[*pair.reference];
            break;
        }
    }
    // No target means either that the observed box has no partner or that the index is out of
    // range; the range check has to come before the box is read below.
    if (!target) {
        if (*box_index >= observation.boxes.size())
            return fail(Errc::not_found,
                        "observed box " + std::to_string(*box_index) + " does not exist");
        // A box seen for the first time: the reference takes its place from the observation.
        ValueMap box;
        // Copying the position along with the first confirmed field is what lets a later
        // `match_boxes` call pair this box with the observed one, so further fields land in the
        // same reference box.
        for (const auto geometry_key : GEOMETRY_KEYS)
            store(box, geometry_key, value_in(observation.boxes[*box_index], geometry_key));
        entry.boxes.push_back(std::move(box));
        // The pointer is taken after the push, because growing the vector may move its elements.
        target = &entry.boxes.back();
    }
    store(*target, key, value ? &*value : value_in(observation.boxes[*box_index], key));
    return {};
}

// `rank` indexes the pairing computed here from the current boxes. A rank read from an earlier
// comparison therefore holds only while the boxes have not changed. With two observed boxes and
// one orphan, ranks 0 and 1 go to `confirm` and rank 2 is edited in place.
Result<void> confirm_at_pair(Reference& reference, const ObservedPhoto& observation,
                             std::string_view key, std::size_t rank,
                             const std::optional<nlohmann::json>& value) {
    auto row = catalogue_row(key);
    if (!row) return std::unexpected(row.error());
    if ((*row)->scope == Scope::photo)
        return confirm(reference, observation, key, std::nullopt, value);

    PhotoRef& entry = reference.photos[observation.key];
    const auto pairs = match_boxes(entry.boxes, observation.boxes);
    if (rank >= pairs.size())
        return fail(Errc::not_found, "no box at pairing rank " + std::to_string(rank));
    const Pairing& pair = pairs[rank];
    if (pair.observed) return confirm(reference, observation, key, pair.observed, value);
    if (!pair.reference) return fail(Errc::internal, "a pairing with neither side");

    // A reference box the observation no longer has: edit it in place, and drop it once nothing
    // but its position is left.
    const std::size_t index = *pair.reference;
    // Without an explicit value there is nothing observed to copy, so the field is removed from
    // the orphan box.
    store(entry.boxes[index], key, value ? &*value : nullptr);
    // Erasing shifts the boxes behind it, so indexes and ranks obtained before this call no longer
    // apply.
    if (is_geometry_only(entry.boxes[index]))
        entry.boxes.erase(entry.boxes.begin() + static_cast<std::ptrdiff_t>(index));
    return {};
}

Result<std::uint64_t> confirm_photo(Reference& reference, const ObservedPhoto& observation,
                                    std::optional<Tab> tab, bool overwrite) {
    const auto found = reference.photos.find(observation.key);
    // The verdict is a snapshot with its own values and with indexes into the unchanging
    // observation, so the loop below can modify the reference without disturbing it.
    const PhotoVerdict verdict =
        compare_photo(observation.key, found == reference.photos.end() ? nullptr : &found->second,
                      &observation, reference.tolerances);

    std::uint64_t count = 0;
    for (const auto& v : verdict.fields) {
        if (tab && v.tab != *tab) continue;
        // Open fields have no reference value and are always filled; stale ones hold something
        // else and need `overwrite`. With reference 3 and observed 4, the reference stays 3
        // without it and becomes 4 with it. A missing field is then erased, because the
        // observation has no value to store.
        const bool open = v.status == Status::unset || v.status == Status::extra;
        const bool stale = v.status == Status::fail || v.status == Status::missing;
        if (!open && !(overwrite && stale)) continue;
        const FieldSpec* spec = field(v.field);
        // Box verdicts without an observed box belong to orphan reference boxes, handled below.
        if (spec && spec->scope == Scope::box && !v.box_index) continue;
        if (auto done = confirm(reference, observation, v.field, v.box_index); !done)
            return std::unexpected(done.error());
        ++count;
    }

    if (!overwrite) return count;
    // Looked up again because the confirmations above may have created the entry.
    const auto entry_it = reference.photos.find(observation.key);
    if (entry_it == reference.photos.end()) return count;
    PhotoRef& entry = entry_it->second;
    std::vector<bool> orphan(entry.boxes.size(), false);
    // The pairing is recomputed since the loop above may have added or changed boxes, and the
    // flags must fit the vector as it is now.
    for (const auto& pair : match_boxes(entry.boxes, observation.boxes))
        if (!pair.observed && pair.reference && *pair.reference < orphan.size())
            orphan[*pair.reference] = true;
    for (std::size_t i = 0; i < entry.boxes.size(); ++i) {
        if (!orphan[i]) continue;
        for (const auto& spec : FIELDS)
            if (spec.scope == Scope::box && in_tab(spec, tab))
                count += entry.boxes[i].erase(std::string(spec.id));
    }
    std::vector<ValueMap> kept;
    kept.reserve(entry.boxes.size());
    // Only orphans can be dropped, and only when nothing but position is left. An orphan cleared
    // for one tab stays as long as it holds a value from another.
    for (std::size_t i = 0; i < entry.boxes.size(); ++i)
        if (!orphan[i] || !is_geometry_only(entry.boxes[i]))
            kept.push_back(std::move(entry.boxes[i]));
    entry.boxes = std::move(kept);
    return count;
}

std::uint64_t unconfirm(Reference& reference, std::string_view key, std::optional<Tab> tab) {
    const auto found = reference.photos.find(std::string(key));
    if (found == reference.photos.end()) return 0;
    PhotoRef& entry = found->second;

    std::uint64_t count = 0;
    for (const auto& spec : FIELDS) {
        if (!in_tab(spec, tab)) continue;
        const std::string id(spec.id);
        if (spec.scope == Scope::photo) {
            count += entry.photo.erase(id);
        } else {
            for (auto& box : entry.boxes) count += box.erase(id);
        }
    }
    // A box without its full position can no longer be paired, so it goes with all it held.
    std::vector<ValueMap> kept;
    kept.reserve(entry.boxes.size());
    for (auto& box : entry.boxes) {
        // A dropped box adds all its remaining keys to the count: one left with cx, cy and h adds
        // 3 to what was already erased from it.
        if (has_full_geometry(box))
            kept.push_back(std::move(box));
        else
            count += box.size();
    }
    entry.boxes = std::move(kept);
    // `found` is still valid here, as only the contents of the entry changed. The `entry`
    // reference ends with this erase and must not be used after it.
    if (entry.is_empty()) reference.photos.erase(found);
    return count;
}

} // namespace testbench
