// Burst grouping: photos of one burst (the user's Lightroom stacks, or frames of one camera body
// shot close together) become stacks shown as one card; plus the capture-time and camera-key
// readers the stack index fills its photos with. Pure functions, no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bursts {

/// One photo offered to grouping.
struct BurstPhoto {
    /// Capture time in milliseconds (`parse_capture_ms`); absent when unreadable.
    std::optional<std::int64_t> capture_ms;
    std::string lr_id;
    /// Catalog name; empty when none.
    std::string catalog;
    /// Camera body model (`camera_key`); may be empty.
    std::string camera_key;
    /// Last path component; only a tie-break.
    std::string file_name;
    /// Body serial number (`serial_key`).
    std::optional<std::string> serial;
    /// Global identifier of the Lightroom stack holding the photo, and its position there.
    std::optional<std::string> lr_stack;
    std::int64_t lr_stack_pos = 0;
    /// Detections that count for stacking, and the focus score of the best of them (0: none).
    std::uint32_t det_count = 0;
    float score = 0.0f;
    /// The capture time text carried a fraction of a second.
    bool has_subsec = false;
    /// The user pulled the photo out of stacks / chose it as its stack's cover.
    bool excluded = false;
    bool is_cover = false;
};

/// One stack: at least two members in frame order.
struct Stack {
    std::vector<std::string> members;
    /// "n:<lightroom stack id>" for a native stack, "t:<first lr_id>:<det_count>" for a time one.
    std::string key;
    /// The cover frame (one of the members).
    std::string cover;
    /// Per member: capture time, and whether it carried a fraction of a second.
    std::vector<std::optional<std::int64_t>> times_ms;
    std::vector<bool> times_subsec;
    /// Latest minus earliest known capture time; 0 with fewer than two known.
    std::int64_t span_ms = 0;
    /// Taken over from a Lightroom stack.
    bool native = false;
};

inline constexpr std::int64_t kMinGapMs = 50;
inline constexpr std::int64_t kMaxGapMs = 5000;

/// Days from 1970-01-01 to the proleptic Gregorian date (negative before 1970).
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

/// A proleptic Gregorian date.
struct CivilDate {
    std::int64_t year = 1970;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
};
/// The date `days` days after 1970-01-01: the inverse of `days_from_civil`.
CivilDate civil_from_days(std::int64_t days);

/// "YYYY-MM-DD[T ]hh:mm:ss[.fff...]" (anything after ignored, no offset applied) as milliseconds
/// since 1970 read as UTC; day 1..31 unchecked against the month, second up to 60. Nothing when
/// the text is shorter than 19 bytes, misplaced or out of range.
std::optional<std::int64_t> parse_capture_ms(std::string_view text);

/// Whether the trimmed text has a "." at byte 19 followed by a digit.
bool has_subsec(std::string_view text);

/// The trimmed model when not blank, else the trimmed make, else empty; never joined.
std::string camera_key(const std::optional<std::string>& make,
                       const std::optional<std::string>& model);

/// The trimmed serial; nothing when absent or blank.
std::optional<std::string> serial_key(const std::optional<std::string>& serial);

/// The stacks of `photos`: the user's Lightroom stacks first, then time stacks of one body
/// (catalog, camera key, serial) at most `gap_ms` (clamped to 50..5000) between frames, split
/// by detection count. Excluded photos join nothing. Never fails.
std::vector<Stack> group(const std::vector<BurstPhoto>& photos, std::int64_t gap_ms);

/// The stack of `members` (non-empty): cover is the first flagged one, else the best score
/// (the earliest on ties).
Stack make_stack(std::string key,
                 const std::vector<std::reference_wrapper<const BurstPhoto>>& members, bool native);

} // namespace bursts
