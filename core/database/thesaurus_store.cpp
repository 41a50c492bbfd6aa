// The thesaurus store.
#include "core/database/thesaurus_store.hpp"

#include "core/common/text.hpp"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>

namespace database_migrations {

namespace {
using json = nlohmann::json;

// Reads back a JSON list of strings as `write_leaves` stores segments and synonyms. Absent text,
// text that does not parse and JSON that is not an array give an empty list, so the caller sees no
// error.
std::vector<std::string> string_list(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) return out;
    // With exceptions switched off by the last argument, broken text comes back as a discarded
    // value instead of throwing out of the row loop.
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return out;
    for (const auto& item : parsed) {
        // One item that is not a string drops the whole list: `["Birds", 3]` gives an empty list,
        // because a shortened `["Birds"]` would pass for a different path.
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The counterpart of the JSON that `write_leaves` builds. An item without an integer `nodeId`
// empties the whole list, while a missing `scientific` or `form` only leaves that field at its
// default.
std::vector<thesaurus::Alternative> alternatives_of(const std::optional<std::string>& text) {
    std::vector<thesaurus::Alternative> out;
    if (!text) return out;
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return out;
    for (const auto& item : parsed) {
        if (!item.is_object() || !item.contains("nodeId") || !item["nodeId"].is_number_integer()) {
            return {};
        }
        thesaurus::Alternative alt;
        alt.node_id = item["nodeId"].get<std::int64_t>();
        if (item.contains("scientific") && item["scientific"].is_string()) {
            alt.scientific = item["scientific"].get<std::string>();
        }
        // An alternative without a form is stored with a JSON null, which fails the string test,
        // so `form` stays unset as it was before saving.
        if (item.contains("form") && item["form"].is_string())
            alt.form = item["form"].get<std::string>();
        out.push_back(std::move(alt));
    }
    return out;
}

// An empty optional equals none of these literals, so NULL and unknown words both end as
// unresolved. The words must agree with what `thesaurus::status_text` writes into the column.
thesaurus::LeafStatus status_of(const std::optional<std::string>& text) {
    using thesaurus::LeafStatus;
    if (text == "resolved") return LeafStatus::resolved;
    if (text == "manual") return LeafStatus::manual;
    if (text == "not_species") return LeafStatus::not_species;
    return LeafStatus::unresolved;
}

// NULL, which `write_leaves` stores for a leaf without a method, and any unknown word give no
// method. A new method needs its word here, or it is lost on loading.
std::optional<thesaurus::MatchMethod> method_of(const std::optional<std::string>& text) {
    using thesaurus::MatchMethod;
    if (text == "exact") return MatchMethod::exact;
    if (text == "normalized") return MatchMethod::normalized;
    if (text == "sibling") return MatchMethod::sibling;
    if (text == "spelling") return MatchMethod::spelling;
    if (text == "manual") return MatchMethod::manual;
    return std::nullopt;
}

/// The resolved and manual leaves by scientific name, kept in memory for the database's
/// connections until the thesaurus is saved again.
constexpr std::string_view kLeavesByName = "thesaurus resolved leaves by name";
using LeavesByName = std::unordered_map<std::string, std::vector<LeafPathRow>>;

// Builds the map that `thesaurus_leaf_paths` keeps in memory. Several leaves may carry the same
// scientific name, so each name holds a list of rows. The segments stay as JSON text and are
// parsed only for the leaves that pass the filter.
Result<LeavesByName> read_leaves_by_name(db::Connection& conn) {
    auto rows = conn.query("SELECT scientific, form IS NOT NULL, lower(trim(form)), segments "
                           "FROM thesaurus_leaves WHERE status IN ('resolved', 'manual') AND "
                           "scientific IS NOT NULL");
    if (!rows) return std::unexpected(rows.error());
    LeavesByName out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto scientific = rows->get_text(r, 0);
        if (!scientific) continue;
        // The flag and the key are separate on purpose: a form of blanks gives `has_form` true
        // with the key "", so the leaf does not count as one without a form.
        out[*scientific].push_back(
            {*scientific, rows->get_bool(r, 1).value_or(false), rows->get_text(r, 2), rows->get_text(r, 3)});
    }
    return out;
}

// Empties the table and fills it again without a transaction of its own. The caller must hold one,
// or a failed insert would leave the table with only part of the leaves.
Result<void> write_leaves(db::Connection& conn, const std::vector<thesaurus::MappedLeaf>& leaves) {
    if (auto done = conn.exec("DELETE FROM thesaurus_leaves"); !done) return done;
    auto insert = conn.prepare(
        "INSERT INTO thesaurus_leaves (path_key, segments, synonyms, status, method, node_id, "
        "scientific, warning, suggestion_node_id, suggestion, source, form, suggestion_form, "
        "alternatives) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return std::unexpected(insert.error());
    std::set<std::string> written;
    for (const auto& leaf : leaves) {
        if (leaf.segments.empty()) continue;
        // The key is computed from the segments; the `path_key` the leaf carries is not used.
        // Checking it against the set before the insert lets the first of two equal paths win.
        std::string key = thesaurus::path_key(leaf.segments);
        if (!written.insert(key).second) continue;
        // Stays NULL when the leaf has no alternatives, which `alternatives_of` reads back as an
        // empty list.
        std::optional<std::string> alternatives;
        if (!leaf.alternatives.empty()) {
            json list = json::array();
            for (const auto& alt : leaf.alternatives) {
                list.push_back({{"nodeId", alt.node_id},
                                {"scientific", alt.scientific},
                                {"form", alt.form ? json(*alt.form) : json(nullptr)}});
            }
            // The replace handler writes the Unicode replacement character for invalid UTF-8; the
            // library's default handler would throw in the middle of the save. The indent of -1
            // keeps the text on one line.
            alternatives = list.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        std::optional<std::string> method;
        if (leaf.method) method = std::string(thesaurus::method_text(*leaf.method));
        // Values bind by position, so their order must follow the 14 columns of the INSERT. Each
        // round binds them all again, which leaves nothing of the previous leaf in the reused
        // statement.
        auto bound = insert->bind_all(
            {key, json(leaf.segments).dump(-1, ' ', false, json::error_handler_t::replace),
             json(leaf.synonyms).dump(-1, ' ', false, json::error_handler_t::replace),
             std::string(thesaurus::status_text(leaf.status)), method, leaf.node_id,
             leaf.scientific, leaf.warning, leaf.suggestion_node_id, leaf.suggestion, leaf.source,
             leaf.form, leaf.suggestion_form, alternatives});
        if (!bound) return bound;
        if (auto done = insert->execute(); !done) return std::unexpected(done.error());
    }
    return {};
}
} // namespace

// Control runs from BEGIN through `write_leaves` to COMMIT, or to ROLLBACK when a write fails. If
// BEGIN fails, nothing has changed and the kept map stays.
Result<void> save_thesaurus(db::Connection& conn,
                            const std::vector<thesaurus::MappedLeaf>& leaves) {
    if (auto begun = conn.exec("BEGIN TRANSACTION"); !begun) return begun;
    if (auto written = write_leaves(conn, leaves); !written) {
        (void)conn.exec("ROLLBACK");
        conn.forget_kept_data(kLeavesByName);
        return written;
    }
    auto committed = conn.exec("COMMIT");
    // Forgotten only after the COMMIT: if it went earlier, another connection could read the old
    // leaves again and keep them beyond the save. It also goes when the COMMIT fails, which costs
    // no more than a new read.
    conn.forget_kept_data(kLeavesByName);
    return committed;
}

// Columns are read by their position in the SELECT, so both lists must change together. A row with
// a damaged JSON column is still returned, with that list empty.
Result<std::vector<thesaurus::MappedLeaf>> load_thesaurus(db::Connection& conn) {
    auto rows = conn.query(
        "SELECT path_key, segments, synonyms, status, method, node_id, scientific, warning, "
        "suggestion_node_id, suggestion, source, form, suggestion_form, alternatives FROM "
        "thesaurus_leaves ORDER BY path_key");
    if (!rows) return std::unexpected(rows.error());
    std::vector<thesaurus::MappedLeaf> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        thesaurus::MappedLeaf leaf;
        leaf.path_key = rows->get_text(r, 0).value_or("");
        leaf.segments = string_list(rows->get_text(r, 1));
        leaf.synonyms = string_list(rows->get_text(r, 2));
        leaf.status = status_of(rows->get_text(r, 3));
        leaf.method = method_of(rows->get_text(r, 4));
        leaf.node_id = rows->get_int64(r, 5);
        leaf.scientific = rows->get_text(r, 6);
        leaf.warning = rows->get_text(r, 7);
        leaf.suggestion_node_id = rows->get_int64(r, 8);
        leaf.suggestion = rows->get_text(r, 9);
        leaf.source = rows->get_text(r, 10).value_or("");
        leaf.form = rows->get_text(r, 11);
        leaf.suggestion_form = rows->get_text(r, 12);
        leaf.alternatives = alternatives_of(rows->get_text(r, 13));
        out.push_back(std::move(leaf));
    }
    return out;
}

// A database error looks the same here as no match. A caller that has to tell them apart uses
// `thesaurus_leaf_paths` and `thesaurus_paths_among` itself.
std::vector<std::vector<std::string>> thesaurus_paths_for(db::Connection& conn,
                                                          const std::vector<std::string>& names,
                                                          const std::optional<std::string>& form) {
    auto leaves = thesaurus_leaf_paths(conn, names);
    if (!leaves) return {};
    return thesaurus_paths_among(*leaves, names, form);
}

Result<std::vector<LeafPathRow>> thesaurus_leaf_paths(db::Connection& conn,
                                                      const std::vector<std::string>& names) {
    // Trimming into a set removes blanks and duplicates: " Parus major", "Parus major" and ""
    // leave one name, so its leaves are not added twice.
    std::set<std::string> wanted;
    for (const auto& name : names)
        if (auto trimmed = common::trim_ascii(name); !trimmed.empty()) wanted.emplace(trimmed);
    // With no usable name the answer is empty without touching the database or the kept map.
    if (wanted.empty()) return std::vector<LeafPathRow>{};
    auto leaves = conn.kept_data<LeavesByName>(kLeavesByName, [&] { return read_leaves_by_name(conn); });
    if (!leaves) return std::unexpected(leaves.error());
    std::vector<LeafPathRow> out;
    for (const auto& name : wanted)
        if (auto found = (*leaves)->find(name); found != (*leaves)->end())
            out.insert(out.end(), found->second.begin(), found->second.end());
    return out;
}

// Filters by name again, since the leaves may cover more names than asked for. For the form " Male
// " the wanted key is "male": leaves without a form and those with the key "male" pass, "female"
// does not. Without a form, only leaves without one pass.
std::vector<std::vector<std::string>> thesaurus_paths_among(const std::vector<LeafPathRow>& leaves,
                                                            const std::vector<std::string>& names,
                                                            const std::optional<std::string>& form) {
    std::set<std::string> wanted_names;
    for (const auto& name : names)
        if (auto trimmed = common::trim_ascii(name); !trimmed.empty()) wanted_names.emplace(trimmed);
    if (wanted_names.empty()) return {};
    std::optional<std::string> wanted;
    if (form) {
        std::string f(common::trim_ascii(*form));
        // The `unsigned char` parameter matters: bytes of non-ASCII text can be negative as
        // `char`, and `std::tolower` is undefined for such values.
        std::transform(f.begin(), f.end(), f.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A blank form counts as none given.
        if (!f.empty()) wanted = std::move(f);
    }
    // Leaves without a form, and those of the wanted form; distinct lists in byte order, as
    // the database orders its texts.
    std::set<std::string> lists;
    for (const auto& leaf : leaves) {
        if (!leaf.segments || !wanted_names.contains(leaf.scientific)) continue;
        // Testing `wanted` first keeps two empty optionals from comparing equal. The set works on
        // the stored JSON text, so equal paths merge before parsing.
        if (!leaf.has_form || (wanted && leaf.form_key == wanted)) lists.insert(*leaf.segments);
    }
    std::vector<std::vector<std::string>> out;
    for (const auto& text : lists) {
        auto list = string_list(text);
        // Segments that do not parse come back empty and are left out.
        if (!list.empty()) out.push_back(std::move(list));
    }
    return out;
}

} // namespace database_migrations
