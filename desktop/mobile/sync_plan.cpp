// Cursor texts and page planning for the phone's sync.
#include "desktop/mobile/sync_plan.hpp"

#include "core/db/sql_text.hpp"
#include "core/journal/journal.hpp"
#include "desktop/mobile/sync_extract.hpp"

#include <charconv>
#include <set>

namespace server {
namespace {

// Turns cursor texts into positions and back, and decides which photos one sync page sends or
// drops. `plan_page` reads the journal head first, then either hands over to `snapshot_page`,
// which walks the extract by ascending `images.id`, or reads the journal rows after the cursor and
// sorts the changed photos by whether the extract holds them now. The plan carries the cursor for
// the next page, so no position is kept here between calls. A finished snapshot continues in the
// journal at the head noted when it began, which picks up changes made while it was being sent.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

/// A signed 64-bit decimal with an optional leading "+" or "-".
std::optional<std::int64_t> parse_number(std::string_view piece) {
    std::string_view digits = piece;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // Past this check `piece` has at least one character, which `piece.front()` below relies on.
    // Only one sign was taken off, so "+-5" ends here.
    if (!all_digits(digits)) return std::nullopt;
    // from_chars reads a leading "-" but not a "+".
    const std::string_view parsed = piece.front() == '+' ? digits : piece;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // A number such as 9223372036854775808 passes the digit check and is refused here as out of
    // range.
    if (ec != std::errc{} || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // "s.40.7" gives "s", "40", "7", and "j." gives "j" and an empty piece. A text without a
        // dot, even an empty one, gives one piece, so `pieces[0]` exists for `parse`.
        pieces.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return pieces;
        start = dot + 1;
    }
}

} // namespace

std::optional<Cursor> Cursor::parse(std::string_view text) {
    const auto pieces = split_dots(text);
    if (pieces[0] == "j" && pieces.size() == 2) {
        auto seq = parse_number(pieces[1]);
        if (!seq) return std::nullopt;
        return journal(*seq);
    }
    if (pieces[0] == "s" && pieces.size() == 3) {
        auto upto = parse_number(pieces[1]);
        auto after = parse_number(pieces[2]);
        if (!upto || !after) return std::nullopt;
        return snapshot(*upto, *after);
    }
    return std::nullopt;
}

std::string Cursor::text() const {
    if (kind == Kind::journal) return "j." + std::to_string(seq);
    return "s." + std::to_string(upto) + "." + std::to_string(after);
}

Result<Plan> snapshot_page(db::Connection& conn, float threshold, std::int64_t upto,
                           std::int64_t after, std::int64_t limit, bool reset) {
    const std::string extract(extract_sql());
    // Paging by id instead of by offset keeps the place when photos leave the extract between two
    // pages. The values are bound in the order of their placeholders, with the extract's threshold
    // between `after` and `limit`.
    auto rows = run_read(conn, "snapshot",
                         "SELECT i.id, i.lr_id FROM images i WHERE i.id > ? AND " + extract +
                             " ORDER BY i.id LIMIT ?",
                         {after, static_cast<double>(threshold), limit});
    if (!rows) return std::unexpected(rows.error());
    Plan plan;
    plan.reset = reset;
    std::int64_t last_id = after;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto lr_id = rows->get_text(r, 1);
        if (!id) continue;
        // Moved on before `lr_id` is looked at, so a row without one is not sent but is still
        // passed by the next page.
        last_id = *id;
        if (lr_id) plan.upserts.push_back(std::move(*lr_id));
    }
    if (reset) {
        auto count = run_read(conn, "count", "SELECT count(*) FROM images i WHERE " + extract,
                              {static_cast<double>(threshold)});
        if (!count) return std::unexpected(count.error());
        plan.total = count->row_count() ? count->get_int64(0, 0).value_or(0) : 0;
    }
    // Rows are counted, not upserts, since rows without `lr_id` also fill the page. With limit
    // 100, 250 photos end on a third page of 50; 200 photos need a third, empty page to end.
    if (static_cast<std::int64_t>(rows->row_count()) < limit) {
        plan.next = Cursor::journal(upto);
        plan.done = true;
    } else {
        plan.next = Cursor::snapshot(upto, last_id);
    }
    return plan;
}

Result<Plan> plan_page(db::Connection& conn, float threshold, const std::optional<Cursor>& cursor,
                       std::int64_t limit) {
    // Read before any photo: a change landing between the two reads then lies after `upto` and is
    // sent again rather than missed.
    const auto journal_head = journal::head(conn);
    if (!journal_head) return std::unexpected(journal_head.error());
    const std::int64_t head = *journal_head;
    if (!cursor) return snapshot_page(conn, threshold, head, 0, limit, true);
    if (cursor->kind == Cursor::Kind::snapshot)
        return snapshot_page(conn, threshold, cursor->upto, cursor->after, limit, false);

    const std::int64_t seq = cursor->seq;
    // Changes cannot continue from a row the journal has not reached, or from one whose successors
    // are partly purged. A cursor equal to the head or to the purge mark still goes on.
    if (seq > head || seq < journal::purged_upto(conn))
        return snapshot_page(conn, threshold, head, 0, limit, true);
    const auto sync_changes = journal::read_since(conn, seq, limit);
    std::vector<std::string> ids;
    std::set<std::string, std::less<>> seen;
    for (const journal::Change& change : sync_changes) {
        if (!change.photo_id) {
            // Such a row names no photo to drop, so only a fresh snapshot can bring the phone's
            // copy in line; ids gathered so far are discarded.
            if (change.kind == journal::catalog_removed || change.kind == journal::reset)
                return snapshot_page(conn, threshold, head, 0, limit, true);
            continue;
        }
        if (seen.insert(*change.photo_id).second) ids.push_back(*change.photo_id);
    }

    Plan plan;
    // Skipped without ids, as the statement would otherwise hold an empty IN list. The threshold
    // is bound last because the extract condition follows the list.
    if (!ids.empty()) {
        std::vector<db::Param> params(ids.begin(), ids.end());
        params.emplace_back(static_cast<double>(threshold));
        auto found = run_read(conn, "membership",
                              "SELECT i.lr_id FROM images i WHERE i.lr_id IN (" +
                                  db::placeholders(ids.size()) + ") AND " + std::string(extract_sql()),
                              params);
        if (!found) return std::unexpected(found.error());
        std::set<std::string, std::less<>> present;
        for (std::size_t r = 0; r < found->row_count(); ++r)
            if (auto id = found->get_text(r, 0)) present.insert(std::move(*id));
        // The state now decides, not the kind of change: a photo edited and then taken out of the
        // extract lands in `removed` only.
        for (std::string& id : ids)
            (present.contains(id) ? plan.upserts : plan.removed).push_back(std::move(id));
    }
    // Rows skipped above count too, so a page of nothing but those still moves the cursor. From 10
    // with head 130, limit 100 and no gaps, the page ends at 110 and is not done; the next reaches
    // 130 and is.
    const std::int64_t last = sync_changes.empty() ? seq : sync_changes.back().seq;
    plan.next = Cursor::journal(last);
    plan.done = last >= head;
    return plan;
}

} // namespace server
