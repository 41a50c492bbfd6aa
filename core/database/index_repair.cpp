// Index repair after a fatal error, table rebuilds in one transaction, pruning with fallback.
#include "core/database/index_repair.hpp"

#include "core/applog/applog.hpp"
#include "core/applog/scan_log.hpp"
#include "core/config/config.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"
#include "core/platform/atomic_file.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

namespace db {

// Set by `note_db_fatal` before it writes the marker. The release store lets a thread that reads
// true with acquire order also see what was written before it.
std::atomic<bool> DB_FATAL{false};

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, from a clock that does not jump when the system time is
// changed.
long long elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Table names are spliced into DDL, so only plain identifiers are accepted.
bool plain_identifier(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

bool table_exists(Connection& conn, std::string_view table) {
    auto r = conn.execute("SELECT count(*) FROM duckdb_tables() WHERE schema_name = 'main' AND "
                          "table_name = ?",
                          {table});
    // A query that fails counts as a table that does not exist.
    return r && r->row_count() == 1 && r->get_int64(0, 0).value_or(0) > 0;
}

// Gives each index with the statement that creates it, which is what lets callers drop it and
// build it again. Indexes without such text are left out, because they could not be recreated from
// here.
Result<std::vector<IndexDef>> live_indexes(Connection& conn, std::string_view table) {
    auto r =
        conn.execute("SELECT index_name, sql FROM duckdb_indexes() WHERE table_name = ? AND sql "
                     "IS NOT NULL",
                     {table});
    if (!r) return std::unexpected(std::move(r.error()));
    std::vector<IndexDef> out;
    for (std::size_t i = 0; i < r->row_count(); ++i) {
        auto name = r->get_text(i, 0);
        auto sql = r->get_text(i, 1);
        if (name && sql) out.push_back({*name, *sql});
    }
    return out;
}

// The live indexes followed by the schema's own ones that the catalog no longer lists.
std::vector<IndexDef> indexes_to_create(const std::vector<IndexDef>& live, std::string_view table) {
    // On the same name the live definition wins over the schema's. The additions matter after a
    // repair that stopped halfway: an index that was dropped and not created again is no longer
    // live, but comes back through the schema's list.
    std::vector<IndexDef> out = live;
    std::set<std::string> names;
    for (const auto& index : live)
        names.insert(index.name);
    if (auto known = known_schema_indexes(table)) {
        for (const auto& index : *known)
            if (names.insert(index.name).second) out.push_back(index);
    }
    return out;
}

// The next word of `text` from `at` (letters, digits, underscores), moving `at` past it and
// the blanks and line comments before it.
std::string next_word(std::string_view text, std::size_t& at) {
    for (;;) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        // A comment on the last line has no newline after it; `min` turns the npos into the end of
        // the text, and the loop then stops there.
        if (text.substr(at, 2) != "--") break;
        at = std::min(text.find('\n', at), text.size());
    }
    const std::size_t start = at;
    while (at < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
        ++at;
    // Empty at the end of the text or in front of any other character, such as a bracket or a
    // quotation mark; `at` then stays in front of it.
    return std::string(text.substr(start, at - start));
}

std::string upper(std::string text) {
    // The cast to unsigned char is required: `toupper` is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Walks the scripts in order and keeps the state after the last one, without running any SQL: a
// CREATE INDEX adds an entry under its table, a DROP INDEX removes it. Statements are cut at every
// semicolon, also inside a string or a comment, so an index statement has to be written without
// one there.
std::map<std::string, std::vector<IndexDef>, std::less<>>
schema_indexes_of(std::span<const database_migrations::Migration> scripts) {
    std::map<std::string, std::vector<IndexDef>, std::less<>> by_table;
    // Looks through all tables, because DROP INDEX names only the index.
    auto drop = [&](const std::string& name) {
        for (auto& [table, indexes] : by_table)
            std::erase_if(indexes, [&](const IndexDef& index) { return index.name == name; });
    };
    for (const auto& script : scripts) {
        std::size_t begin = 0;
        while (begin < script.sql.size()) {
            std::size_t end = script.sql.find(';', begin);
            if (end == std::string_view::npos) end = script.sql.size();
            const std::string_view statement = script.sql.substr(begin, end - begin);
            begin = end + 1;
            std::size_t at = 0;
            std::string verb = upper(next_word(statement, at));
            // Other statements are passed over after their first word, so table and data changes
            // in the scripts have no effect on the result.
            if (verb != "CREATE" && verb != "DROP") continue;
            std::string word = upper(next_word(statement, at));
            if (verb == "CREATE" && word == "UNIQUE") word = upper(next_word(statement, at));
            if (word != "INDEX") continue;
            std::string name = next_word(statement, at);
            // For "CREATE INDEX IF NOT EXISTS a ON t" the word read as the name is IF; NOT and
            // EXISTS are skipped and "a" is the name. DROP has no NOT, so it skips one word less.
            if (upper(name) == "IF") {
                if (verb == "CREATE") next_word(statement, at); // NOT
                next_word(statement, at);                       // EXISTS
                name = next_word(statement, at);
            }
            if (name.empty()) continue;
            // Done for CREATE too, so that a name defined again in a later script is listed once,
            // with the later text.
            drop(name);
            if (verb == "DROP" || upper(next_word(statement, at)) != "ON") continue;
            const std::string table = next_word(statement, at);
            const auto first = statement.find_first_not_of(" \t\r\n");
            // The cut removed the semicolon, so it is put back. Only leading blanks are trimmed;
            // the rest of the statement keeps its original spelling.
            by_table[table].push_back({name, std::string(statement.substr(first)) + ";"});
        }
    }
    // By name, as the database lists them.
    for (auto& [table, indexes] : by_table)
        std::sort(indexes.begin(), indexes.end(),
                  [](const IndexDef& a, const IndexDef& b) { return a.name < b.name; });
    return by_table;
}

namespace {

Error text_error(std::string message) {
    return Error{Errc::database, std::move(message)};
}

} // namespace

std::filesystem::path index_repair_marker(const std::filesystem::path& data_dir) {
    return data_dir / ".wrenlo-index-repair";
}

std::filesystem::path index_repair_marker() {
    return index_repair_marker(config::resolve_data_dir());
}

void note_db_fatal(std::string_view origin) {
    note_db_fatal(config::resolve_data_dir(), origin);
}

// The flag covers the running process, the marker the next start, where `repair_indexes_if_marked`
// finds it. The flag is set first and stays set when the marker cannot be written, a failure that
// is logged and not returned. `origin` is the marker's whole content and shows up again in the
// repair's log line.
void note_db_fatal(const std::filesystem::path& data_dir, std::string_view origin) {
    const auto marker = index_repair_marker(data_dir);
    DB_FATAL.store(true, std::memory_order_release);
    std::string content(origin);
    content += '\n';
    if (auto written = platform::write_file_atomic(marker, content); !written) {
        applog::durable(fmt::format("note_db_fatal: marqueur {} non écrit ({}) — la réparation au "
                                    "démarrage n'aura pas lieu",
                                    applog::escape_control(marker.string()),
                                    written.error().message));
    }
}

Result<std::vector<IndexDef>> known_schema_indexes(std::string_view table) {
    // Read from the scripts' text once: a few statements, where migrating a scratch database
    // would take seconds inside the request that removes a catalog.
    static const std::map<std::string, std::vector<IndexDef>, std::less<>> all =
        schema_indexes_of(database_migrations::migrations());
    auto it = all.find(table);
    // A table without indexes in the scripts gives an empty list and not an error.
    if (it == all.end()) return std::vector<IndexDef>{};
    return it->second;
}

// Drops the live indexes, then creates the live and the schema's ones, and returns how many were
// created: with "a" live and "a" and "b" in the schema, one is dropped and the result is 2. As
// there is no common transaction, an error leaves the steps before it in place.
Result<std::size_t> repair_table_indexes(Connection& conn, std::string_view table) {
    // Read before anything is dropped: afterwards the catalog no longer has the statements needed
    // to create them.
    auto live = live_indexes(conn, table);
    if (!live) return std::unexpected(std::move(live.error()));
    const auto wanted = indexes_to_create(*live, table);
    if (wanted.empty()) return std::size_t{0};

    // Each statement on its own: DuckDB aborts the process when one transaction drops and
    // creates again an index that it loaded from the file, which is every index of the
    // program's database once it has been opened again.
    for (const auto& index : *live) {
        if (auto r = conn.exec("DROP INDEX " + db::quote_identifier(index.name)); !r)
            return std::unexpected(
                text_error(fmt::format("drop index {}: {}", index.name, r.error().message)));
    }
    for (const auto& index : wanted) {
        if (auto r = conn.exec(index.sql); !r)
            return std::unexpected(
                text_error(fmt::format("recreate index {}: {}", index.name, r.error().message)));
    }
    return wanted.size();
}

// Run once a connection is open. The marker is the only memory of the earlier failure, so it stays
// until both tables are done.
void repair_indexes_if_marked(Connection& conn, const std::filesystem::path& data_dir) {
    const auto marker = index_repair_marker(data_dir);
    std::error_code ec;
    if (!std::filesystem::exists(marker, ec) || ec) return;
    std::string origin;
    {
        // The stream lives in its own block, so the file is closed before the marker is removed. A
        // marker that cannot be read gives an empty origin, and the repair still runs.
        std::ifstream in(marker, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto first = content.find_first_not_of(" \t\r\n\f\v");
        if (first != std::string::npos) {
            const auto last = content.find_last_not_of(" \t\r\n\f\v");
            origin = content.substr(first, last - first + 1);
        }
    }
    const auto start = Clock::now();
    std::vector<std::string> notes;
    for (const char* table : {"detections", "images"}) {
        auto repaired = repair_table_indexes(conn, table);
        if (!repaired) {
            applog::durable(
                fmt::format("repair_indexes_if_marked: {} a résisté ({}) — le marqueur est "
                            "CONSERVÉ pour le prochain lancement",
                            table, repaired.error().message));
            // The first failure ends the run, so `images` is not touched when `detections` fails.
            // The next start begins again with both tables.
            return;
        }
        notes.push_back(fmt::format("{}:{}", table, *repaired));
    }
    (void)conn.exec("CHECKPOINT");
    // Removed after the work and the checkpoint: a crash before this point only means that the
    // repair is done once more.
    std::filesystem::remove(marker, ec);
    applog::durable(
        fmt::format("index refaits après une FATAL précédente ({}) : {} en {}ms",
                    origin.empty() ? "origine inconnue" : applog::escape_control(origin),
                    fmt::join(notes, ", "), elapsed_ms(start)));
}

// Copies the rows matching `keep` into "<table>_rb", drops the old table and gives the copy its
// name. Everything that can be checked or read beforehand comes before the transaction, so a bad
// column name or an unreadable catalog is reported before the copy starts. Columns in `cleared`
// become NULL in the rows their condition selects.
Result<void> rebuild_table_keeping(Connection& conn, std::string_view table,
                                   const SqlCondition& keep,
                                   std::span<const ClearedColumn> cleared) {
    if (!plain_identifier(table))
        return fail(Errc::invalid_argument, "not a table name: " + std::string(table));
    const std::string name(table);
    const std::string scratch = name + "_rb";

    // A scratch table left behind would make the CREATE below fail. If the real table is gone, the
    // scratch holds the only copy of the rows and is renamed back; if both exist, the real one
    // still has its rows and the scratch can go.
    if (table_exists(conn, scratch)) {
        if (!table_exists(conn, name)) {
            if (auto r = recover_orphaned_rebuilds(conn); !r) return r;
        } else {
            (void)conn.exec("DROP TABLE IF EXISTS " + db::quote_identifier(scratch));
        }
    }

    // Columns of the answer used below: 1 name, 2 type, 3 not null, 4 default, 5 part of the
    // primary key.
    auto info = conn.query("PRAGMA table_info('" + name + "')");
    if (!info) return std::unexpected(std::move(info.error()));
    std::vector<std::string> definitions;
    std::vector<std::string> columns;
    std::vector<std::string> sources; // what the copy selects for each column
    std::vector<Param> source_params;
    std::vector<std::string> key;
    for (std::size_t i = 0; i < info->row_count(); ++i) {
        auto column = info->get_text(i, 1);
        auto type = info->get_text(i, 2);
        auto not_null = info->get_bool(i, 3);
        auto is_key = info->get_bool(i, 5);
        // A column that cannot be described in full stops the rebuild, since leaving it out would
        // lose its data.
        if (!column || !type || !not_null || !is_key)
            return fail(Errc::database, "table_info('" + name + "'): unreadable column row");
        std::string def = db::quote_identifier(*column) + " " + *type;
        if (*not_null) def += " NOT NULL";
        // NULL here means that the column has no default, so unlike the other fields it is not an
        // error.
        if (auto dflt = info->get_text(i, 4)) def += " DEFAULT " + *dflt;
        definitions.push_back(std::move(def));
        columns.push_back(db::quote_identifier(*column));
        sources.push_back(columns.back());
        for (const ClearedColumn& clear : cleared) {
            if (clear.column != *column) continue;
            // For a column "note" cleared where "id = ?", the copy selects CASE WHEN id = ? THEN
            // NULL ELSE "note" END. The parameters are collected in the same order as the columns,
            // because the placeholders are matched by position.
            sources.back() = fmt::format("CASE WHEN {} THEN NULL ELSE {} END", clear.where.sql(),
                                         columns.back());
            source_params.insert(source_params.end(), clear.where.params().begin(),
                                 clear.where.params().end());
        }
        if (*is_key) key.push_back(db::quote_identifier(*column));
    }
    if (columns.empty())
        return fail(Errc::database, "table_info('" + name + "') returned no columns");
    // Without this check a misspelt column would simply match nothing, and the rebuild would
    // succeed without clearing anything.
    for (const ClearedColumn& clear : cleared)
        if (std::find(columns.begin(), columns.end(), db::quote_identifier(clear.column)) ==
            columns.end())
            return fail(Errc::invalid_argument, "no column " + clear.column + " in " + name);
    // Written as a table constraint so that a key over several columns works too, as in PRIMARY
    // KEY ("a", "b").
    if (!key.empty()) definitions.push_back(fmt::format("PRIMARY KEY ({})", fmt::join(key, ", ")));

    // Uniqueness declared on the table (lr_id of images) must survive the rebuild.
    auto unique =
        conn.execute("SELECT constraint_text FROM duckdb_constraints() WHERE schema_name = "
                     "'main' AND table_name = ? AND constraint_type = 'UNIQUE' "
                     "ORDER BY constraint_index",
                     {name});
    if (!unique) return std::unexpected(std::move(unique.error()));
    // Together with the columns, their defaults and the primary key, this is all that is carried
    // over. Foreign keys are not, and `rebuild_images_keeping` depends on that.
    for (std::size_t i = 0; i < unique->row_count(); ++i)
        if (auto text = unique->get_text(i, 0)) definitions.push_back(*text);

    // The statements have to be fetched while the old table exists, because its indexes leave the
    // catalog with it.
    auto live = live_indexes(conn, name);
    if (!live) return std::unexpected(std::move(live.error()));
    const auto wanted = indexes_to_create(*live, name);

    const std::string column_list = fmt::format("{}", fmt::join(columns, ", "));
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto step = [](std::string label, const Error& e) {
        return std::unexpected(text_error(label + ": " + e.message));
    };
    if (auto r = tx->exec(fmt::format("CREATE TABLE {} ({})", db::quote_identifier(scratch),
                                      fmt::join(definitions, ", ")));
        !r)
        return step("create " + scratch, r.error());
    // The parameters of `keep` go last because WHERE follows the SELECT list in the statement.
    source_params.insert(source_params.end(), keep.params().begin(), keep.params().end());
    if (auto r = tx->execute(fmt::format("INSERT INTO {} ({}) SELECT {} FROM {} WHERE {}",
                                         db::quote_identifier(scratch), column_list,
                                         fmt::join(sources, ", "), db::quote_identifier(name),
                                         keep.sql()),
                             source_params);
        !r)
        return step("copy kept " + name, r.error());
    for (const auto& index : *live) {
        if (auto r = tx->exec("DROP INDEX IF EXISTS " + db::quote_identifier(index.name)); !r)
            return step("drop index " + index.name, r.error());
    }
    // Only after the copy has succeeded; the name also has to be free before the rename.
    if (auto r = tx->exec("DROP TABLE " + db::quote_identifier(name)); !r)
        return step("drop old " + name, r.error());
    if (auto r = tx->exec(fmt::format("ALTER TABLE {} RENAME TO {}", db::quote_identifier(scratch),
                                      db::quote_identifier(name)));
        !r)
        return step("rename " + scratch, r.error());
    // The index statements name the real table, so they can run only after the rename.
    for (const auto& index : wanted) {
        if (auto r = tx->exec(index.sql); !r) return step("recreate index", r.error());
    }
    if (auto r = tx->commit(); !r) return step("commit rebuild of " + name, r.error());
    return {};
}

// DuckDB does not drop a table that a foreign key refers to. `detections` is therefore rebuilt
// first with all its rows, which leaves out its foreign key, and then `images` can be replaced.
// The two rebuilds commit separately: if the second fails, `detections` stays without the key.
Result<void> rebuild_images_keeping(Connection& conn, const SqlCondition& keep,
                                    std::span<const ClearedColumn> cleared) {
    auto fk =
        conn.query("SELECT COUNT(*) > 0 FROM duckdb_constraints() WHERE table_name = 'detections' "
                   "AND constraint_type = 'FOREIGN KEY' AND constraint_text LIKE '%images%'");
    // If the catalog gives no usable answer, the key is assumed to exist. That costs at most one
    // needless copy, where the other guess would make the drop of `images` fail.
    const bool has_fk = !fk || fk->row_count() != 1 || fk->get_bool(0, 0).value_or(true);
    if (has_fk) {
        if (auto r = rebuild_table_keeping(conn, "detections", SqlCondition("TRUE")); !r) return r;
    }
    return rebuild_table_keeping(conn, "images", keep, cleared);
}

// The two conditions have to describe the same split: `delete_where` picks the rows to remove,
// `keep_where` the rows the fallback copies. NULL needs care, as a row for which a condition is
// NULL survives the DELETE but is not copied by the rebuild.
Result<void> prune_detections(Connection& conn, const std::filesystem::path& data_dir,
                              const SqlCondition& delete_where, const SqlCondition& keep_where) {
    const auto start = Clock::now();
    std::string failure;
    auto deleted =
        conn.execute("DELETE FROM detections WHERE " + delete_where.sql(), delete_where.params());
    if (deleted) {
        // A fatal error can leave the connection refusing every further query even though the
        // DELETE reported success, so a plain count is used as a sign of life.
        if (auto alive = conn.query("SELECT COUNT(*) FROM detections"); alive) {
            applog::scan_log(fmt::format("prune_detections: DELETE {} rows in {}ms",
                                         deleted->rows_changed(), elapsed_ms(start)));
            return {};
        }
        failure = "connection stopped answering after the DELETE";
    } else {
        failure = deleted.error().message;
    }
    applog::durable(
        fmt::format("prune_detections: DELETE failed after {}ms ({}) — falling back to the "
                    "full rebuild",
                    elapsed_ms(start), failure));
    // Noted before the rebuild, so that the marker is already there if the rebuild fails or takes
    // the process down.
    note_db_fatal(data_dir, "prune_detections");
    return rebuild_table_keeping(conn, "detections", keep_where);
}

// Finds tables ending in "_rb" whose real table is missing and renames them back: "images_rb"
// becomes "images" if there is no "images". Having nothing to do is a success, so it can run at
// every open.
Result<void> recover_orphaned_rebuilds(Connection& conn) {
    auto r = conn.query("SELECT table_name FROM duckdb_tables() WHERE schema_name = 'main' AND "
                        "suffix(table_name, '_rb') ORDER BY table_name");
    if (!r) return std::unexpected(std::move(r.error()));
    for (std::size_t i = 0; i < r->row_count(); ++i) {
        auto scratch = r->get_text(i, 0);
        // A table called just "_rb" has no name left once the three characters are cut off.
        if (!scratch || scratch->size() <= 3) continue;
        const std::string table = scratch->substr(0, scratch->size() - 3);
        // With both present the real table is the valid one; the scratch stays until the next
        // `rebuild_table_keeping` of that table drops it.
        if (table_exists(conn, table)) continue;
        // A failed rename is returned, and `finish_open` then gives up the open, before the
        // migrations run on a schema that lacks the table.
        if (auto renamed =
                conn.exec(fmt::format("ALTER TABLE {} RENAME TO {}", db::quote_identifier(*scratch),
                                      db::quote_identifier(table)));
            !renamed)
            return renamed;
        applog::durable(fmt::format(
            "rebuild of {} was interrupted; its kept rows were put back from {}", table, *scratch));
        // The indexes went with the old table; the schema knows which ones it had.
        if (auto known = known_schema_indexes(table)) {
            // Best effort: an index that cannot be created is skipped, as the rows are already
            // back under their name.
            for (const auto& index : *known)
                (void)conn.exec(index.sql);
        }
    }
    return {};
}

// Puts the database beside the thumbnails folder: "data/thumbnails" gives "data/wrenlo.duckdb",
// and a bare "thumbnails" gives "./wrenlo.duckdb". The path must not end in a slash, since its
// parent would then be the thumbnails folder itself.
std::filesystem::path wrenlo_db_path(const std::filesystem::path& thumbnails_dir) {
    auto parent = thumbnails_dir.parent_path();
    if (parent.empty()) parent = ".";
    return parent / "wrenlo.duckdb";
}

} // namespace db
