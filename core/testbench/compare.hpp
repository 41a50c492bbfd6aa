// Grading a pipeline run against a test-bench reference: box pairing, field verdicts and counts.
#pragma once

#include "core/testbench/testbench.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testbench {

/// The grade of one field.
enum class Status {
    ok = 0,       ///< both sides hold a value and they are equal under the field's comparison
    fail = 1,     ///< both sides hold a value and they differ
    unset = 2,    ///< only the observation holds a value (photo level or a paired box)
    missing = 3,  ///< only the reference holds a value
    extra = 4,    ///< the observation holds a value for a box that no reference box pairs with
    absent = 5,   ///< neither side holds a value
    advisory = 6, ///< advisory field, never graded
};

/// The text form of a status: "ok", "fail", "unset", "missing", "extra", "absent", "advisory".
std::string_view status_text(Status status);

/// One row of a photo's box pairing; at least one side is set.
struct Pairing {
    std::optional<std::size_t> reference; ///< index into the reference photo's boxes
    std::optional<std::size_t> observed;  ///< index into the observation's boxes
};

/// The grade of one field at photo level or at one pairing.
struct FieldVerdict {
    std::string field;
    std::string label;
    Tab tab = Tab::metadata;
    Status status = Status::absent;
    nlohmann::json observed;               ///< null when absent
    nlohmann::json reference;              ///< null when absent
    std::optional<std::size_t> box_index;  ///< observed box, for box fields with one
    std::optional<std::size_t> pair_index; ///< pairing rank, for every box field
    bool changed = false;                  ///< advisory field whose two present values differ
};

/// The grade of one photo.
struct PhotoVerdict {
    std::string key;
    std::string lr_id;               ///< empty without an observation
    std::uint64_t thumb_version = 0; ///< 0 without an observation
    std::vector<Pairing> box_pairs;
    std::vector<FieldVerdict> fields; ///< photo fields, then box fields pairing by pairing
    std::uint64_t failed = 0;         ///< verdicts graded fail or missing
    std::uint64_t unset = 0;          ///< verdicts graded unset
    bool in_observed = false;
    bool in_reference = false;
};

/// Counts over a whole comparison; extra, absent and advisory verdicts are counted nowhere.
struct Summary {
    std::uint64_t photos = 0;
    std::uint64_t photos_missing = 0; ///< reference entry without observation
    std::uint64_t photos_new = 0;     ///< observation without reference entry
    std::uint64_t graded = 0;         ///< ok, fail, unset or missing
    std::uint64_t ok = 0;
    std::uint64_t failed = 0; ///< fail or missing
    std::uint64_t unset = 0;
};

/// The verdicts of every compared photo, in photo-key byte order, and their counts.
struct Comparison {
    std::vector<PhotoVerdict> photos;
    Summary summary;
};

/// Pairs reference boxes with observed boxes by greedy IoU (at least 0.5, largest first). Boxes
/// without numeric "cx", "cy", "w" and "h" never pair. Observed-side pairings come first by
/// observed index, then reference-only ones by reference index. Cannot fail.
std::vector<Pairing> match_boxes(std::span<const ValueMap> reference,
                                 std::span<const ValueMap> observed);

/// Grades one field; `observed` and `reference` are null pointers (or JSON null) when absent.
/// `ref_box_missing` tells that the pairing has no reference box. Cannot fail.
FieldVerdict verdict_for(const FieldSpec& spec, const nlohmann::json* observed,
                         const nlohmann::json* reference, const Tolerances& tolerances,
                         std::optional<std::size_t> box_index,
                         std::optional<std::size_t> pair_index, bool ref_box_missing);

/// Grades one photo: 9 photo-level verdicts, then 26 per pairing. `entry` and `observation` are
/// null when the photo has no reference entry or no observation. Cannot fail.
PhotoVerdict compare_photo(std::string_view key, const PhotoRef* entry,
                           const ObservedPhoto* observation, const Tolerances& tolerances);

/// Grades every photo of the reference and of the observations (the later of two observations
/// with one key wins), in photo-key byte order, and counts the grades. Cannot fail.
Comparison compare_all(const Reference& reference, std::span<const ObservedPhoto> observations);

} // namespace testbench
