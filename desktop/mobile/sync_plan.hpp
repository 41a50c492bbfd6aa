// The phone's position in its sync (the cursor and its text form) and the page planned from
// it: a change page read from the journal, or a page of a snapshot of the extract.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// "j.<seq>": the phone holds everything up to this journal row. "s.<upto>.<after>": a
/// snapshot begun at journal head `upto` is being sent, `after` the last `images.id` sent.
struct Cursor {
    enum class Kind { journal, snapshot };
    Kind kind = Kind::journal;
    std::int64_t seq = 0;
    std::int64_t upto = 0;
    std::int64_t after = 0;

    static Cursor journal(std::int64_t seq) { return {Kind::journal, seq, 0, 0}; }
    static Cursor snapshot(std::int64_t upto, std::int64_t after) {
        return {Kind::snapshot, 0, upto, after};
    }
    /// The cursor of `text`; nothing for any other shape, an empty number piece, a character
    /// outside an optional sign and digits, or a number beyond the signed 64-bit range.
    static std::optional<Cursor> parse(std::string_view text);
    /// "j.<seq>" or "s.<upto>.<after>" in plain decimal.
    std::string text() const;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

/// The page to send, as decided before any photo is read.
struct Plan {
    Cursor next;
    /// The extract's size, on the first page of a snapshot only.
    std::optional<std::int64_t> total;
    /// Photos (`lr_id`) to send in full, in order.
    std::vector<std::string> upserts;
    /// Photos the phone must drop.
    std::vector<std::string> removed;
    /// Nothing further waits: the page reaches the journal head or ends a snapshot.
    bool done = false;
    /// The page begins a fresh snapshot.
    bool reset = false;
};

/// One snapshot page: the extract's photos with an id above `after`, at most `limit`, and the
/// extract's size when `reset`. Fails when the page or the count cannot be read (a page
/// planned from a failed read would make the phone drop its copy).
Result<Plan> snapshot_page(db::Connection& conn, float threshold, std::int64_t upto,
                           std::int64_t after, std::int64_t limit, bool reset);

/// The page for `cursor` (none: a first snapshot page) with `limit` in 1..500, all reads on
/// `conn`. A journal cursor beyond the head or before the purge mark, or a journal showing a
/// catalog removal or a reset without a photo, starts a fresh snapshot. Fails when the journal's
/// head or the membership of the changed photos cannot be read, or as `snapshot_page`.
Result<Plan> plan_page(db::Connection& conn, float threshold, const std::optional<Cursor>& cursor,
                       std::int64_t limit);

} // namespace server
