// Selections of scope-tree nodes: resolution to photo ids, smart collections covered, JSON.
#include "core/lrcat/scope.hpp"

#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace lrcat {
namespace {

// Turns the tree nodes a user picked into photo ids, and converts selections and tree nodes to and
// from JSON. `resolve_selection` sorts the node ids by their prefix, gathers local image ids from
// folders, collections and imports into one shared set, and maps that set to global ids at the
// end. `collect_ints` does the chunked IN queries for it. `dynamic_collection_ids` needs no
// database: it walks a tree that has already been read. JSON text passes through
// `parse_selection`, which checks for what only the text can show, and then through
// `selection_from_json`.
constexpr std::size_t kScopeIdsPerStatement = 900;

// A signed 64-bit decimal: an optional sign, digits only, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Checking the digits first refuses a bare sign, a second sign as in "+-5" and trailing
    // letters as in "12a".
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Held unsigned because the lowest 64-bit value has a magnitude one above the highest signed
    // value.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t max = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // "-9223372036854775808" has the magnitude `max + 1` and is returned as the minimum
        // directly, since it has no positive signed counterpart to negate. The same digits without
        // the minus are refused further down.
        if (magnitude > max + 1) return std::nullopt;
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -std::int64_t(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return std::int64_t(magnitude);
}

// Runs `sql` (with "{}" for the IN list) over `ids` in chunks, collecting column 0 integers.
Result<void> collect_ints(const Connection& conn, std::string_view sql,
                          const std::vector<std::int64_t>& ids, LocalSet& into) {
    return for_chunks<std::int64_t>(
        ids, kScopeIdsPerStatement, [&](std::span<const std::int64_t> chunk) -> Result<void> {
            // Prepared anew for each chunk, as the number of placeholders follows the chunk size:
            // 2000 ids need lists of 900, 900 and 200.
            auto st = conn.prepare(with_placeholders(sql, chunk.size()));
            if (!st) return std::unexpected(st.error());
            for (std::size_t i = 0; i < chunk.size(); ++i)
                if (auto b = st->bind(int(i + 1), chunk[i]); !b) return b;
            // Rows whose integer can't be read are passed over; the set absorbs ids that turn up
            // in several chunks.
            return st->each([&](const Row& row) {
                if (auto v = row.integer(0)) into.insert(*v);
            });
        });
}

// Gives the contiguous list that chunking needs, in no particular order. It is also a snapshot:
// `resolve_selection` passes `images` as both source and target, and inserting into a set while
// iterating over it could invalidate the iteration.
std::vector<std::int64_t> as_vector(const LocalSet& set) {
    return {set.begin(), set.end()};
}

} // namespace

Result<std::vector<std::string>> resolve_selection(const Connection& conn,
                                                   const LrSelection& selection) {
    std::vector<std::pair<std::int64_t, std::string>> folder_nodes;
    std::vector<std::int64_t> collection_nodes, import_nodes;
    for (const auto& node : selection.nodes) {
        // `substr(2)` throws on a text shorter than 2. A bare "f:" passes here, but its empty
        // number is then refused by `parse_i64`.
        if (node.size() < 2) continue;
        const std::string_view rest = std::string_view(node).substr(2);
        if (node.starts_with("f:")) {
            // "f:12:2020/May/" splits into root 12 and prefix "2020/May/". Only the first colon
            // counts, so a folder name may contain others. "f:12" without a second colon gets an
            // empty prefix, which matches every folder of that root.
            const auto colon = rest.find(':');
            const auto root = parse_i64(rest.substr(0, colon));
            if (!root) continue;
            folder_nodes.emplace_back(
                *root, colon == std::string_view::npos ? "" : std::string(rest.substr(colon + 1)));
        } else if (node.starts_with("c:")) {
            // An id that is no number is dropped without an error, as is a node with an unknown
            // prefix.
            if (auto id = parse_i64(rest)) collection_nodes.push_back(*id);
        } else if (node.starts_with("i:")) {
            if (auto id = parse_i64(rest)) import_nodes.push_back(*id);
        }
    }

    // Shared by the three branches below, so a photo reached through a folder and a collection is
    // held once.
    LocalSet images;
    if (!folder_nodes.empty()) {
        std::unordered_map<std::int64_t, std::vector<std::string>> prefixes;
        for (auto& [root, prefix] : folder_nodes)
            prefixes[root].push_back(prefix);
        std::vector<std::int64_t> folders;
        auto st = conn.prepare("SELECT CAST(id_local AS INTEGER), CAST(rootFolder AS INTEGER), "
                               "COALESCE(pathFromRoot,'') FROM AgLibraryFolder");
        if (!st) return std::unexpected(st.error());
        auto done = st->each([&](const Row& row) {
            auto id = row.integer(0);
            auto root = row.integer(1);
            auto path = row.text(2);
            if (!id || !root || !path) return;
            auto it = prefixes.find(*root);
            if (it == prefixes.end()) return;
            for (const auto& p : it->second)
                if (path->starts_with(p)) {
                    // Returning at the first matching prefix lists a folder once, even when both
                    // it and one of its ancestors were picked.
                    folders.push_back(*id);
                    return;
                }
        });
        if (!done) return std::unexpected(done.error());
        if (auto r = collect_ints(conn,
                                  "SELECT CAST(i.id_local AS INTEGER) FROM Adobe_images i JOIN "
                                  "AgLibraryFile f ON f.id_local = i.rootFile WHERE "
                                  "CAST(f.folder AS INTEGER) IN ({})",
                                  folders, images);
            !r)
            return std::unexpected(r.error());
    }

    if (!collection_nodes.empty()) {
        std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> rows;
        auto st = conn.prepare("SELECT CAST(id_local AS INTEGER), parent FROM AgLibraryCollection");
        if (!st) return std::unexpected(st.error());
        auto done = st->each([&](const Row& row) {
            auto id = row.integer(0);
            // A failed read drops the row; a successful read without a value marks a collection
            // that has no parent.
            auto parent = row.whole_number(1);
            if (id && parent) rows.emplace_back(*id, *parent);
        });
        if (!done) return std::unexpected(done.error());
        LocalSet chosen(collection_nodes.begin(), collection_nodes.end());
        // Adds the children of chosen collections until a pass adds nothing. Row order can delay a
        // level: with rows 3 (parent 2) and 2 (parent 1) and collection 1 picked, the first pass
        // adds 2 and the second adds 3. One pass per row is enough, since each pass that goes on
        // has added at least one row, and a parent loop ends because `insert` reports known ids as
        // not new.
        for (std::size_t pass = 0; pass < rows.size(); ++pass) {
            bool added = false;
            for (const auto& [id, parent] : rows)
                if (parent && chosen.contains(*parent) && chosen.insert(id).second) added = true;
            if (!added) break;
        }
        if (auto r = collect_ints(conn,
                                  "SELECT CAST(image AS INTEGER) FROM AgLibraryCollectionImage "
                                  "WHERE CAST(collection AS INTEGER) IN ({})",
                                  as_vector(chosen), images);
            !r)
            return std::unexpected(r.error());
    }

    // Must stay behind the folder and collection branches: the copy query in here starts from
    // everything in `images`, their photos included.
    if (!import_nodes.empty()) {
        if (auto r = collect_ints(conn,
                                  "SELECT CAST(image AS INTEGER) FROM AgLibraryImportImage WHERE "
                                  "CAST(\"import\" AS INTEGER) IN ({})",
                                  import_nodes, images);
            !r)
            return std::unexpected(r.error());
        // Virtual copies of every photo selected so far, one level deep.
        if (auto r = collect_ints(conn,
                                  "SELECT CAST(id_local AS INTEGER) FROM Adobe_images WHERE "
                                  "CAST(masterImage AS INTEGER) IN ({})",
                                  as_vector(images), images);
            !r)
            return std::unexpected(r.error());
    }

    std::vector<std::string> out;
    if (images.empty()) return out;
    auto ids = as_vector(images);
    auto mapped = for_chunks<
        std::int64_t>(ids, kScopeIdsPerStatement, [&](std::span<const std::int64_t> chunk) -> Result<void> {
        // id_local is the table's INTEGER PRIMARY KEY: compared bare, each id is a rowid
        // lookup; under CAST every chunk would scan the whole table.
        auto st = conn.prepare(with_placeholders(
            "SELECT id_global FROM Adobe_images WHERE id_local IN ({}) AND id_global IS NOT NULL",
            chunk.size()));
        if (!st) return std::unexpected(st.error());
        for (std::size_t i = 0; i < chunk.size(); ++i)
            if (auto b = st->bind(int(i + 1), chunk[i]); !b) return b;
        return st->each([&](const Row& row) {
            if (auto g = row.text(0)) out.push_back(std::move(*g));
        });
    });
    if (!mapped) return std::unexpected(mapped.error());
    // The ids come from an unordered set, so sorting is what makes the result repeatable; `unique`
    // needs it too, as it drops only neighbouring repeats.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> LrSelection::dynamic_collection_ids(const LrTree& tree) const {
    const std::unordered_set<std::string> chosen(nodes.begin(), nodes.end());
    std::vector<std::string> out;
    std::function<void(const LrTreeNode&, bool)> walk = [&](const LrTreeNode& node, bool covered) {
        // Once a node is picked, everything below it counts as covered. If set "c:5" is picked and
        // holds smart collection "c:9", the result is "9".
        covered = covered || chosen.contains(node.id);
        // A set holding a smart collection is marked `dynamic` as well; the test for no children
        // keeps such sets out.
        if (covered && node.dynamic && node.children.empty() && node.id.starts_with("c:"))
            out.push_back(node.id.substr(2));
        for (const auto& child : node.children)
            walk(child, covered);
    };
    for (const auto& top : tree.collections)
        walk(top, false);
    // Sorted as text, so "10" comes before "9".
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool LrSelection::is_empty() const {
    // Also true for an empty list, as `all_of` holds when there is nothing to test.
    return std::all_of(nodes.begin(), nodes.end(),
                       [](const std::string& n) { return common::trim_unicode(n).empty(); });
}

nlohmann::ordered_json to_json(const LrTreeNode& node) {
    nlohmann::ordered_json j;
    j["id"] = node.id;
    j["title"] = node.title;
    j["count"] = node.count ? nlohmann::ordered_json(*node.count) : nlohmann::ordered_json(nullptr);
    j["group"] = node.group;
    j["dynamic"] = node.dynamic;
    j["done"] = node.done;
    // Set explicitly so that a leaf is written as [] and not as null.
    j["children"] = nlohmann::ordered_json::array();
    for (const auto& child : node.children)
        j["children"].push_back(to_json(child));
    return j;
}

nlohmann::ordered_json to_json(const LrSelection& selection) {
    nlohmann::ordered_json j;
    j["nodes"] = selection.nodes;
    return j;
}

Result<LrSelection> selection_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail(Errc::parse, "selection: expected an object");
    LrSelection out;
    auto it = value.find("nodes");
    if (it == value.end()) return out;
    if (!it->is_array()) return fail(Errc::parse, "selection: \"nodes\" must be an array");
    // One node that is no text fails the whole selection; no partial list is returned.
    for (const auto& n : *it) {
        if (!n.is_string()) return fail(Errc::parse, "selection: node ids must be texts");
        out.nodes.push_back(n.get<std::string>());
    }
    return out;
}

Result<LrSelection> parse_selection(std::string_view json_text) {
    int nodes_keys = 0;
    // The repeated key has to be counted during the parse, because the finished object keeps a
    // single value per key.
    auto parsed = nlohmann::json::parse(
        json_text,
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& key) {
            // Depth 1 is the outermost object, so a "nodes" key nested inside another value is not
            // counted.
            if (event == nlohmann::json::parse_event_t::key && depth == 1 && key == "nodes")
                ++nodes_keys;
            return true;
        },
        false);
    // With exceptions turned off, malformed text shows up as a discarded value, which has to be
    // caught before the value is used.
    if (parsed.is_discarded()) return fail(Errc::parse, "selection: malformed JSON");
    if (nodes_keys > 1) return fail(Errc::parse, "selection: duplicate field `nodes`");
    return selection_from_json(parsed);
}

} // namespace lrcat
