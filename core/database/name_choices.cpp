// The name-choice store.
#include "core/database/name_choices.hpp"

#include "core/common/text.hpp"
#include <algorithm>
#include <cctype>

namespace database_migrations {

namespace {
// Reads and writes two tables of chosen names, one keyed by node id and the other by trinomial,
// each also by language. Setters store the language trimmed and in lower case, while the readers
// fold case again in SQL, so the keys of the returned maps are in lower case however a row was
// stored. Values reach the database as bound parameters; only the number of placeholders is built
// into the SQL text. No function opens a transaction, as each runs at most one statement.
std::string language_key(std::string_view language) {
    std::string out(common::trim_ascii(language));
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Repeats `one` with commas between: 3 and "?" give "?,?,?", 2 and "lower(?)" give
// "lower(?),lower(?)". Zero gives an empty text and thus "IN ()", so both callers return early on
// an empty list.
std::string placeholders(std::size_t n, std::string_view one) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        out += one;
    }
    return out;
}

// Reads columns by position, so both species queries must select node id, language and name in
// this order.
Result<SpeciesChoices> species_rows(db::Connection& conn, std::string_view sql,
                                    const std::vector<db::Param>& params) {
    auto rows = conn.execute(sql, params);
    if (!rows) return std::unexpected(rows.error());
    SpeciesChoices out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto node = rows->get_int64(r, 0);
        auto lang = rows->get_text(r, 1);
        auto name = rows->get_text(r, 2);
        // One unreadable value fails the whole call and discards the rows gathered so far.
        if (!node || !lang || !name) return fail(Errc::database, "unreadable name choice row");
        // Rows whose languages differ only in case share a key here; the assignment keeps the one
        // read last.
        out[{*node, *lang}] = *name;
    }
    return out;
}
} // namespace

Result<SpeciesChoices> species_name_choices(db::Connection& conn,
                                            const std::vector<std::int64_t>& node_ids) {
    if (node_ids.empty()) return SpeciesChoices{};
    std::vector<db::Param> params;
    for (std::int64_t id : node_ids)
        params.emplace_back(id);
    return species_rows(conn,
                        "SELECT node_id, lower(language), name FROM species_name_choice WHERE "
                        "node_id IN (" +
                            placeholders(node_ids.size(), "?") + ")",
                        params);
}

Result<SpeciesChoices> species_name_choices_all(db::Connection& conn) {
    return species_rows(conn, "SELECT node_id, lower(language), name FROM species_name_choice", {});
}

Result<void> set_species_name_choice(db::Connection& conn, std::int64_t node_id,
                                     std::string_view language, std::string_view name) {
    // The replacement relies on a unique or primary key of the table to find the earlier row;
    // chosen_at is renewed with the name. A language given as " DE " is stored as "de".
    auto done = conn.execute("INSERT OR REPLACE INTO species_name_choice (node_id, language, "
                             "name, chosen_at) VALUES (?, ?, ?, now())",
                             {node_id, language_key(language), name});
    if (!done) return std::unexpected(done.error());
    return {};
}

Result<void> clear_species_name_choice(db::Connection& conn, std::int64_t node_id,
                                       std::string_view language) {
    auto done =
        conn.execute("DELETE FROM species_name_choice WHERE node_id = ? AND lower(language) = ?",
                     {node_id, language_key(language)});
    if (!done) return std::unexpected(done.error());
    return {};
}

Result<FormChoices> form_name_choices(db::Connection& conn,
                                      const std::vector<std::string>& trinomials) {
    if (trinomials.empty()) return FormChoices{};
    std::vector<db::Param> params;
    for (const auto& t : trinomials)
        params.emplace_back(t);
    // The database lowers both sides, so one rule decides the match. The trinomials are not
    // trimmed here. Two spellings of one trinomial only repeat a value in the list and add no
    // rows.
    auto rows = conn.execute("SELECT lower(trinomial), lower(language), name FROM "
                             "form_name_choice WHERE lower(trinomial) IN (" +
                                 placeholders(trinomials.size(), "lower(?)") + ")",
                             params);
    if (!rows) return std::unexpected(rows.error());
    FormChoices out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto tri = rows->get_text(r, 0);
        auto lang = rows->get_text(r, 1);
        auto name = rows->get_text(r, 2);
        if (!tri || !lang || !name) return fail(Errc::database, "unreadable name choice row");
        // The key holds the lowered trinomial, not the caller's spelling, so a lookup in the map
        // must lower its text first.
        out[{*tri, *lang}] = *name;
    }
    return out;
}

Result<void> set_form_name_choice(db::Connection& conn, std::string_view trinomial,
                                  std::string_view language, std::string_view name) {
    auto done = conn.execute("INSERT OR REPLACE INTO form_name_choice (trinomial, language, "
                             "name, chosen_at) VALUES (?, ?, ?, now())",
                             {common::trim_ascii(trinomial), language_key(language), name});
    if (!done) return std::unexpected(done.error());
    return {};
}

Result<void> clear_form_name_choice(db::Connection& conn, std::string_view trinomial,
                                    std::string_view language) {
    // The language parameter arrives lowered by language_key, so only its column needs lower();
    // the trinomial is merely trimmed and needs it on both sides.
    auto done = conn.execute("DELETE FROM form_name_choice WHERE lower(trinomial) = lower(?) "
                             "AND lower(language) = ?",
                             {common::trim_ascii(trinomial), language_key(language)});
    if (!done) return std::unexpected(done.error());
    return {};
}

} // namespace database_migrations
