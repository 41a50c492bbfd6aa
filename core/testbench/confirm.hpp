// Turning observed values into reference values of the test bench, and taking them out again.
// These change the reference in memory only; the caller writes it with `testbench::save`.
#pragma once

#include "core/testbench/testbench.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace testbench {

/// Confirms one field of `observation` into `reference`: `value` when given, else the observed
/// value (a box field at observed box `box_index`, written into its paired reference box or a new
/// box holding the observed geometry). A null or missing value removes the key. Values are stored
/// through `rounded`. Fails with Errc::invalid_argument for a key outside the catalogue, an
/// advisory field or a box field without `box_index`, and Errc::not_found for an observed box
/// that does not exist; the photo's (possibly new, empty) entry stays in the reference.
Result<void> confirm(Reference& reference, const ObservedPhoto& observation, std::string_view key,
                     std::optional<std::size_t> box_index,
                     const std::optional<nlohmann::json>& value = std::nullopt);

/// Confirms one field at the pairing of rank `rank` of the photo's box pairing (a photo field is
/// confirmed as by `confirm`). At a reference-only pairing the key is set or removed in that
/// reference box directly, and a box left with geometry only is deleted. Fails like `confirm`,
/// and with Errc::not_found ("no box at pairing rank N") when the rank is out of range.
Result<void> confirm_at_pair(Reference& reference, const ObservedPhoto& observation,
                             std::string_view key, std::size_t rank,
                             const std::optional<nlohmann::json>& value = std::nullopt);

/// Confirms every open field of the photo (of `tab` only when given): unset and extra ones, and
/// with `overwrite` also failed and missing ones, whose orphan reference boxes then lose their
/// box fields (and go when only geometry is left). Returns the number of changes; the first
/// failing `confirm` is returned as the error, keeping the changes made before it.
Result<std::uint64_t> confirm_photo(Reference& reference, const ObservedPhoto& observation,
                                    std::optional<Tab> tab, bool overwrite);

/// Removes the confirmed values of the photo `key` (of `tab` only when given); boxes that lose a
/// geometry key are deleted with what they still held, and an entry left empty is removed.
/// Returns the number of values removed (0 for a photo without entry). Cannot fail.
std::uint64_t unconfirm(Reference& reference, std::string_view key, std::optional<Tab> tab);

} // namespace testbench
