// Detection test bench: the field catalogue, the per-source reference records and the reference
// file that holds the values a developer confirmed for the photos of one source.
#pragma once

#include "core/common/result.hpp"

// The records below hold JSON values by value, so the complete type is needed here, not json_fwd.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testbench {

/// Field key to JSON value, ordered by the bytes of the key.
using ValueMap = std::map<std::string, nlohmann::json>;

/// The group of fields shown together; an operation given no tab works on every tab.
enum class Tab { metadata = 0, detection = 1, species = 2, focus = 3 };

/// Whether a field holds one value per photo or one value per detected box.
enum class Scope { photo, box };

/// How a field is graded against its reference value.
enum class Compare {
    text,     ///< texts equal once surrounding Unicode white space is removed
    integer,  ///< signed 64-bit integers equal
    number,   ///< numbers within the field's tolerance
    boolean,  ///< booleans equal
    advisory, ///< never graded; only whether the value moved is shown
};

/// One row of the field catalogue.
struct FieldSpec {
    std::string_view id;    ///< the field key
    std::string_view label; ///< display text
    Compare compare;
    std::string_view tolerance; ///< `Tolerances` member name, for `Compare::number` only
    Scope scope;
    Tab tab;
};

/// The 35 fields of the bench, in the order in which verdicts are produced.
extern const std::array<FieldSpec, 35> FIELDS;

/// The four keys that hold a box's geometry (centre and size as fractions of the image).
inline constexpr std::array<std::string_view, 4> GEOMETRY_KEYS{"cx", "cy", "w", "h"};

/// Tolerances of the `Compare::number` fields, named in files "box", "focusScore" and
/// "focusScoreLegacy".
struct Tolerances {
    double box = 0.01;
    double focus_score = 0.05;
    double focus_score_legacy = 3.0;

    /// The tolerance under `name`; 0 for a name that is none of the three.
    double by_name(std::string_view name) const;
};

/// The confirmed values of one photo.
struct PhotoRef {
    ValueMap photo;              ///< photo-scope values
    std::vector<ValueMap> boxes; ///< one map per confirmed box (geometry, box values), in order

    /// True when `photo` is empty and every box map is empty (an empty list included).
    bool is_empty() const;
};

/// The reference of one photo source.
struct Reference {
    std::uint32_t schema = 1;
    std::string source; ///< also names the file
    std::string kind;   ///< free-form source kind given by the caller
    Tolerances tolerances;
    std::map<std::string, PhotoRef> photos; ///< photo key to its confirmed values, byte order

    /// An empty reference (schema 1, no source); `load` and the constructor below fill it.
    Reference() = default;
    /// A fresh reference: schema 1, default tolerances, no photos.
    Reference(std::string source_name, std::string source_kind);

    /// Number of confirmed values: photo values plus every box map's values (geometry included).
    std::uint64_t confirmed_count() const;
};

/// What the pipeline produced for one photo, gathered by the caller.
struct ObservedPhoto {
    std::string key;   ///< same key space as `Reference::photos`
    std::string lr_id; ///< the photo's identifier in the system, carried into verdicts
    std::uint64_t thumb_version = 0;
    ValueMap photo;              ///< observed photo-scope values
    std::vector<ValueMap> boxes; ///< observed boxes; the position is the observed box index
};

/// The catalogue row whose id is `key` byte for byte; none for a key outside the catalogue.
const FieldSpec* field(std::string_view key);

/// Plain JSON equality that keeps number forms apart: a non-negative integer, a negative integer
/// and a floating-point number never equal each other (1 differs from 1.0). Cannot fail.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

/// A copy of `value` in which a floating-point number is rounded to four decimals (halves away
/// from zero); integers, non-finite results and non-numbers come back unchanged. Cannot fail.
nlohmann::json rounded(const nlohmann::json& value);

/// The file-name form of a source name: ASCII letters lower-cased, digits kept, every run of
/// other characters one "-", no "-" at either end, "source" when nothing is left. Cannot fail.
std::string slug(std::string_view source);

/// `folder` joined with the slug of `source` followed by ".json". Cannot fail.
std::filesystem::path reference_path(const std::filesystem::path& folder, std::string_view source);

/// Loads the reference of `source` from `folder`. A file that cannot be found (or stat'ed) gives
/// a fresh reference for `source` and `kind`, not an error. The loaded reference always carries
/// `source`, and `kind` when the file's kind is empty. Fails with Errc::io ("reading <path>: ...")
/// when the file cannot be read, Errc::parse ("parsing <path>: ...") when it is not a valid
/// reference (bad JSON, a missing "schema" or "source", a member given twice, a wrong type).
Result<Reference> load(const std::filesystem::path& folder, std::string_view source,
                       std::string_view kind);

/// Writes `reference` (schema 1, photos with no values left out) to its file in `folder` through
/// "<file>.tmp" and a rename, creating the folder when missing; returns the final path. Fails with
/// "creating <folder>: ...", "writing <temp path>: ..." or "renaming into <path>: ..."; a failure
/// leaves any earlier reference file in place.
Result<std::filesystem::path> save(const std::filesystem::path& folder, const Reference& reference);

} // namespace testbench
