// Matching partner photos to stored ones: the two bounded searches, grading and the answer.
#include "desktop/v1/photo_match.hpp"

#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/photo_doc.hpp"

#include <nlohmann/json.hpp>

#include <map>

namespace server {

namespace {

// The photo's own columns only: the catalog facts come from one read of the small catalogs
// table per call, and the analysis time is read for the chosen row alone, so that each search
// scans images and nothing else.
constexpr std::string_view MATCH_SELECT =
    "SELECT i.lr_id, i.catalog, i.lr_path, i.file_size, i.file_mtime, "
    "strftime(i.captured_at, '%Y-%m-%dT%H:%M:%S'), i.master_w, i.master_h, COALESCE(i.rev, 0) "
    "FROM images i WHERE ";

// One name as the two literal suffix patterns "%/name" and "%\name", lower-cased.
constexpr std::string_view NAME_CONDITION =
    "lower(i.lr_path) LIKE ? ESCAPE '\\' OR lower(i.lr_path) LIKE ? ESCAPE '\\'";

// One stored photo found by a search. Grading sees `known` only; `rev` and `catalog` are carried
// along for the answer.
struct MatchRow {
    havrel_link::KnownPhoto known;
    std::int64_t rev = 0;
    std::optional<std::string> catalog;
};

// What a photo takes over from its catalog. For the kind "folder" the path also serves as the
// folder root.
struct CatalogFacts {
    std::string kind;
    std::optional<std::string> path;
};
using CatalogMap = std::map<std::string, CatalogFacts, std::less<>>;

// Reads the table once into a map by name. A failed read gives an empty map, so matching goes on
// as if no catalog were known. Rows without a name are skipped, and of a repeated name the last
// row read stays.
CatalogMap catalog_facts(db::Connection& conn) {
    CatalogMap out;
    auto rows = conn.query("SELECT name, COALESCE(kind, 'lightroom'), path FROM catalogs");
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        if (!name) continue;
        out[*name] = CatalogFacts{rows->get_text(r, 1).value_or("lightroom"), rows->get_text(r, 2)};
    }
    return out;
}

// Appends to `rows`, so the searches of one candidate fill one list. A failed statement adds
// nothing and leaves the earlier rows in place. A photo found by both searches is listed twice,
// which does not change the result, because an equal grade never replaces the first.
void run_match_search(db::Connection& conn, const MatchSearch& search, const CatalogMap& catalogs,
                      std::vector<MatchRow>& rows) {
    if (on_match_search_for_tests) on_match_search_for_tests();
    auto result = conn.execute(search.sql, search.params);
    if (!result) return;
    for (std::size_t r = 0; r < result->row_count(); ++r) {
        auto lr_id = result->get_text(r, 0);
        if (!lr_id) continue;
        MatchRow row;
        row.known.lr_id = std::move(*lr_id);
        row.catalog = result->get_text(r, 1);
        // A photo whose catalog has no row counts as a Lightroom photo of an unknown catalog.
        auto facts = row.catalog ? catalogs.find(*row.catalog) : catalogs.end();
        // The end iterator stands for both a null catalog and a name the map lacks; `known` then
        // keeps its default kind and path.
        if (facts != catalogs.end()) {
            row.known.kind = facts->second.kind;
            row.known.catalog_path = facts->second.path;
        }
        // Must follow the lookup above, which sets both the kind and the path.
        if (row.known.kind == "folder") row.known.folder_root = row.known.catalog_path;
        row.known.path = result->get_text(r, 2);
        row.known.size = result->get_int64(r, 3);
        row.known.mtime = result->get_int64(r, 4);
        row.known.captured_at = result->get_text(r, 5);
        row.known.width = result->get_int64(r, 6);
        row.known.height = result->get_int64(r, 7);
        row.rev = result->get_int64(r, 8).value_or(0);
        rows.push_back(std::move(row));
    }
}

// The analysis time: the photo's own, else the creation of its newest detection.
std::optional<std::string> analyzed_at_of(db::Connection& conn, std::string_view lr_id) {
    // The outer COALESCE prefers the stored time. max() over no detections is null, so a photo
    // with neither time gives null, and the answer shows "analyzedAt": null.
    auto rows = conn.execute(
        "SELECT strftime(COALESCE(i.analyzed_at, (SELECT max(d.created_at) FROM detections d "
        "WHERE d.image_id = i.id)), '%Y-%m-%dT%H:%M:%S') FROM images i WHERE i.lr_id = ?",
        {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

// Starts as an object, so that a photo without signatures answers {} and not null.
nlohmann::json render_sigs_json(db::Connection& conn, std::string_view lr_id) {
    nlohmann::json sigs = nlohmann::json::object();
    for (auto& [kind, sig] : render_sigs_of(conn, lr_id))
        sigs[kind] = std::move(sig);
    return sigs;
}

nlohmann::json match_text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

// Gathers the rows of the candidate's searches, grades them one by one and answers with the best.
// `best` points into `rows`, so the list must be complete before grading starts: a later push_back
// could move the rows and leave the pointer dangling.
nlohmann::json match_one(db::Connection& conn, std::string_view install_id,
                         const CatalogMap& catalogs, const havrel_link::MatchCandidate& candidate) {
    const MatchRow* best = nullptr;
    havrel_link::Grade best_grade;
    std::vector<MatchRow> rows;
    for (const MatchSearch& search : match_searches(candidate))
        run_match_search(conn, search, catalogs, rows);
    for (const MatchRow& row : rows) {
        auto graded = havrel_link::grade(candidate, install_id, row.known);
        // A row without a grade is no match. Only a strictly higher level replaces the best, so
        // the earlier of two equal rows stays, and rows found by id or path come before those
        // found by name. With the levels low, high, high the second row is kept.
        if (!graded || (best && graded->level <= best_grade.level)) continue;
        best = &row;
        best_grade = *graded;
    }
    // Without a match the answer has just these two keys, and `ref` lets the caller tell which
    // candidate it belongs to.
    if (!best) return {{"level", nullptr}, {"ref", candidate.ref}};
    // The analysis time and the signatures take further statements, so they are read here for the
    // winner and not for the rows it beat.
    return {{"analyzedAt", match_text_or_null(analyzed_at_of(conn, best->known.lr_id))},
            {"catalog", match_text_or_null(best->catalog)},
            {"level", havrel_link::match_level_text(best_grade.level)},
            {"photoId", best->known.lr_id},
            {"proof", best_grade.proof},
            {"ref", candidate.ref},
            {"renderSigs", render_sigs_json(conn, best->known.lr_id)},
            {"rev", best->rev}};
}

// Turns the body into candidates, or into the rejection to send back. An empty list is accepted
// and gives an empty vector.
Read<std::vector<havrel_link::MatchCandidate>> read_match_body(const Request& request) {
    auto body = read_json_body(request, RepeatedKeys::every_object);
    if (!body) return std::unexpected(body.error());
    if (!body->is_object())
        return std::unexpected(body_shape_rejection("invalid type, expected struct MatchBody"));
    auto list = body->find("candidates");
    if (list == body->end())
        return std::unexpected(body_shape_rejection("missing field `candidates`"));
    if (!list->is_array())
        return std::unexpected(body_shape_rejection("candidates: invalid type, expected a sequence"));
    std::vector<havrel_link::MatchCandidate> out;
    out.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        // One bad entry refuses the whole body, and the message names its index from zero: a fault
        // in the third entry starts with "candidates[2]: ".
        auto candidate = havrel_link::match_candidate_from_json((*list)[i]);
        if (!candidate)
            return std::unexpected(body_shape_rejection(
                "candidates[" + std::to_string(i) + "]: " + candidate.error().message));
        out.push_back(std::move(*candidate));
    }
    return out;
}

} // namespace

// Ids and paths are searched apart from names, each search bounded on its own, so that name
// hits never push out the row of an exact id or path.
std::vector<MatchSearch> match_searches(const havrel_link::MatchCandidate& candidate) {
    std::vector<MatchSearch> searches;
    const std::vector<std::string> ids = havrel_link::candidate_ids(candidate);
    const std::vector<std::string>& paths = candidate.paths;
    const std::string limit = " LIMIT " + std::to_string(MAX_MATCH_ROWS);
    // A candidate with neither ids nor paths gets no such search, which also avoids an empty IN
    // list. If it has no names either, the result is empty and match_one answers a null level.
    if (!ids.empty() || !paths.empty()) {
        MatchSearch search{std::string(MATCH_SELECT), {}};
        if (!ids.empty()) {
            // The parameters must go in the order of their placeholders, ids before paths. Two ids
            // and one path give three placeholders and the parameters id, id, path.
            search.sql += "i.lr_id IN (" + db::placeholders(ids.size()) + ")";
            search.params.insert(search.params.end(), ids.begin(), ids.end());
        }
        if (!paths.empty()) {
            if (!ids.empty()) search.sql += " OR ";
            search.sql += "i.lr_path IN (" + db::placeholders(paths.size()) + ")";
            search.params.insert(search.params.end(), paths.begin(), paths.end());
        }
        // One limit covers the id and path hits together; the name search below has its own.
        search.sql += limit;
        searches.push_back(std::move(search));
    }
    const std::vector<std::string> names = havrel_link::candidate_names(candidate);
    if (!names.empty()) {
        MatchSearch search{std::string(MATCH_SELECT), {}};
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (n > 0) search.sql += " OR ";
            search.sql += NAME_CONDITION;
            // Lower-cased to fit lower(i.lr_path) in the condition, and escaped so that "_" or "%"
            // in a file name matches only itself.
            const std::string literal = db::like_escaped(common::lower_unicode(names[n]));
            // The separator before the name makes it match a whole file name: "a.jpg" finds
            // "/pics/A.jpg" but not "/pics/ba.jpg".
            search.params.emplace_back("%/" + literal);
            // The literal holds two backslashes, since the backslash is the ESCAPE character of
            // the condition and must itself be escaped. The pattern for "a.jpg" matches a path
            // that ends in one backslash and "a.jpg".
            search.params.emplace_back("%\\\\" + literal);
        }
        search.sql += limit;
        searches.push_back(std::move(search));
    }
    return searches;
}

// Gives one answer per candidate, in the order of the input. The catalogs are read once for the
// whole call, and not at all for an empty list.
std::vector<nlohmann::json> match_candidates(db::Connection& conn, std::string_view install_id,
                                             const std::vector<havrel_link::MatchCandidate>& candidates) {
    std::vector<nlohmann::json> out;
    out.reserve(candidates.size());
    CatalogMap catalogs;
    if (!candidates.empty()) catalogs = catalog_facts(conn);
    for (const auto& candidate : candidates)
        out.push_back(match_one(conn, install_id, catalogs, candidate));
    return out;
}

// The body is read and counted before the app state is looked at, so a malformed or too long list
// is refused even when there is no app.
Result<Response> v1_match_photos(ServerState& state, const Request& request) {
    auto candidates = read_match_body(request);
    if (!candidates) return candidates.error().response();
    if (candidates->size() > MAX_CANDIDATES)
        return api_error_details(400, "too_many_candidates",
                                 "at most " + std::to_string(MAX_CANDIDATES) +
                                     " candidates per call",
                                 {{"max", MAX_CANDIDATES}});
    nlohmann::json matches = nlohmann::json::array();
    // Without an app, or with an empty list, the answer is 200 with an empty "matches", and no
    // connection is taken.
    if (AppState* app = state.app(); app && !candidates->empty()) {
        try {
            const std::string install = install_id_of(state);
            // One read connection serves the whole list of candidates and is given back when this
            // block ends, also when matching throws.
            auto reader = app->db.read_pool.lock();
            matches = match_candidates(*reader, install, *candidates);
        } catch (const std::exception&) {
            // A failed pass answers no matches rather than a partial list.
            matches = nlohmann::json::array();
        }
    }
    // Dumped outside the try above, so the replace handler matters: a stored string with invalid
    // UTF-8 would otherwise throw out of the handler.
    nlohmann::json answer = {{"matches", std::move(matches)}};
    return Response::json(200,
                          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
