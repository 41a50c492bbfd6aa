// The active-list setting and the loading of the active list.
#include "core/species_lists/active_choice.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/species_lists/store.hpp"

#include <charconv>
#include <string>

namespace species_lists {

// Accepts the whole text or nothing: "+42" gives 42 and "-7" gives -7, while "42x", "+-7" and a
// number beyond 64 bits give nothing.
std::optional<std::int64_t> parse_decimal_id(std::string_view text) {
    std::string_view digits = text;
    // `from_chars` does not accept a leading plus, so one is removed here; a second one makes the
    // parse fail.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // from_chars takes a leading "-" itself; anything else before the digits is refused.
    if (digits.empty() || (digits.front() == '-' && text.front() == '+')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing characters, which `from_chars` would otherwise leave unread
    // without an error.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> active_list_id(db::Connection& conn) {
    const std::optional<std::int64_t> id =
        parse_decimal_id(database_migrations::get_setting(conn, kActiveListSetting, ""));
    if (!id) return std::nullopt;
    // The stored id may name a list that no longer exists, so it is checked on each read. A failed
    // check also counts as no active list here, whereas `set_active` returns that error.
    auto found = exists(conn, *id);
    if (!found || !*found) return std::nullopt;
    return id;
}

Result<bool> set_active(db::Connection& conn, std::optional<std::int64_t> id) {
    if (id) {
        auto found = exists(conn, *id);
        if (!found) return std::unexpected(found.error());
        // False means the list does not exist and the setting was left as it was; a database
        // failure is returned as an error instead.
        if (!*found) return false;
    }
    auto stored = database_migrations::set_setting(conn, kActiveListSetting,
                                                   id ? std::to_string(*id) : std::string());
    if (!stored) return std::unexpected(stored.error());
    return true;
}

Result<std::optional<ActiveList>> active_list(db::Connection& conn) {
    const std::optional<std::int64_t> id = active_list_id(conn);
    if (!id) return std::optional<ActiveList>{};
    auto list = get_list(conn, *id);
    if (!list) return std::unexpected(list.error());
    // The list is looked up again after the id check, so one that has gone in between counts as no
    // active list, not as an error.
    if (!*list) return std::optional<ActiveList>{};
    return ActiveList::from_items((*list)->summary.id, (*list)->summary.name, (*list)->items);
}

} // namespace species_lists
