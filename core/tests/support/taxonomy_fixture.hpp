// Test fixture: writes a small taxonomy.duckdb and geo.duckdb into a folder at test time, from
// the SQL scripts under core/tests/taxonomy/fixtures/, with variants that lack optional parts.
//
// How it is built (data-driven, so later modules extend it without touching this file):
//   1. every `*.sql` file of fixtures/taxonomy/ runs on taxonomy.duckdb, in file-name order;
//      every `*.sql` of fixtures/geo/ runs on geo.duckdb the same way. A module that needs more
//      tables or rows adds a script with a higher number ("30_keywords.sql").
//   2. the version rows are written (`taxonomy_build` 'version', `geo_meta` 'taxonomy_version');
//      an absent version leaves the row out.
//   3. `extra_taxonomy_sql` / `extra_geo_sql` run (one test's own rows).
//   4. the variants of `without` remove optional parts: a name of `kOptionalColumns` drops that
//      column, "geo.<table>" drops a geographic table, any other name drops that taxonomy
//      table; `keep_only_tables` drops every other taxonomy table.
// Each set of options is built once per process (in a temporary folder) and copied into the
// test's folder, so the storage version always matches the linked DuckDB.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/small_db.hpp"
#include "core/tests/support/test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct TaxonomyFixtureOptions {
    /// `taxonomy_build` version; nothing leaves the row out.
    std::optional<std::string> taxonomy_version = "2026.1";
    /// Write geo.duckdb beside the taxonomy at all.
    bool write_geo = true;
    /// `geo_meta` taxonomy_version; nothing leaves the row out.
    std::optional<std::string> geo_version = "2026.1";
    /// Optional parts to remove (see the file comment).
    std::set<std::string> without;
    /// When not empty, every other taxonomy table is dropped.
    std::vector<std::string> keep_only_tables;
    std::vector<std::string> extra_taxonomy_sql;
    std::vector<std::string> extra_geo_sql;
};

struct TaxonomyFixtureFiles {
    std::filesystem::path taxonomy;
    std::filesystem::path geo;
};

/// Optional columns the variants can drop: {name in `without`, table, column}.
struct OptionalColumn {
    const char* name;
    const char* table;
    const char* column;
};
inline constexpr OptionalColumn kOptionalColumns[] = {
    {"is_canonical", "vernacular_names", "is_canonical"},
    {"extinction", "nodes", "extinction"},
};

inline std::filesystem::path taxonomy_fixture_scripts() {
    return testing_support::source_dir() / "core/tests/taxonomy/fixtures";
}

namespace detail {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs every *.sql script of `folder` in file-name order.
inline Result<void> run_scripts(db::Connection& conn, const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> scripts;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".sql") scripts.push_back(entry.path());
    if (ec) return fail(Errc::io, "cannot list " + folder.string());
    std::sort(scripts.begin(), scripts.end());
    for (const auto& script : scripts) {
        auto done = conn.exec(slurp(script));
        if (!done) return fail(Errc::database, script.filename().string() + ": " + done.error().message);
    }
    return {};
}

inline Result<void> run_all(db::Connection& conn, const std::vector<std::string>& statements) {
    for (const auto& sql : statements)
        if (auto done = conn.exec(sql); !done) return fail(Errc::database, sql + ": " + done.error().message);
    return {};
}

/// Builds the files of `options` into `folder` from the scripts (see the file comment).
inline Result<TaxonomyFixtureFiles> build_taxonomy_fixture(const std::filesystem::path& folder,
                                                           const TaxonomyFixtureOptions& options) {
    TaxonomyFixtureFiles files{folder / "taxonomy.duckdb", folder / "geo.duckdb"};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::remove(files.taxonomy, ec);
    std::filesystem::remove(files.geo, ec);
    std::filesystem::remove(files.taxonomy.string() + ".wal", ec);
    std::filesystem::remove(files.geo.string() + ".wal", ec);

    std::vector<std::string> taxonomy_variants, geo_variants;
    for (const auto& name : options.without) {
        auto column = std::find_if(std::begin(kOptionalColumns), std::end(kOptionalColumns),
                                   [&](const OptionalColumn& c) { return name == c.name; });
        if (column != std::end(kOptionalColumns))
            taxonomy_variants.push_back(std::string("ALTER TABLE ") + column->table + " DROP COLUMN " + column->column);
        else if (name.starts_with("geo."))
            geo_variants.push_back("DROP TABLE " + name.substr(4));
        else if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos)
            taxonomy_variants.push_back("DROP TABLE " + name);
        else
            return fail(Errc::invalid_argument, "unknown taxonomy fixture variant: " + name);
    }

    {
        auto database = db::Database::open(files.taxonomy, small_db_options());
        if (!database) return std::unexpected(database.error());
        auto conn = db::Connection::connect(*database);
        if (!conn) return std::unexpected(conn.error());
        if (auto done = detail::run_scripts(*conn, taxonomy_fixture_scripts() / "taxonomy"); !done)
            return std::unexpected(done.error());
        if (options.taxonomy_version) {
            auto done = conn->execute("INSERT INTO taxonomy_build VALUES ('version', ?)", {*options.taxonomy_version});
            if (!done) return std::unexpected(done.error());
        }
        if (auto done = detail::run_all(*conn, options.extra_taxonomy_sql); !done) return std::unexpected(done.error());
        if (auto done = detail::run_all(*conn, taxonomy_variants); !done) return std::unexpected(done.error());
        if (!options.keep_only_tables.empty()) {
            auto tables = conn->query("SELECT table_name FROM duckdb_tables() WHERE database_name = current_database()");
            if (!tables) return std::unexpected(tables.error());
            for (std::size_t row = 0; row < tables->row_count(); ++row) {
                auto table = tables->get_text(row, 0).value_or("");
                if (std::find(options.keep_only_tables.begin(), options.keep_only_tables.end(), table) !=
                    options.keep_only_tables.end())
                    continue;
                if (auto done = conn->exec("DROP TABLE \"" + table + "\""); !done) return std::unexpected(done.error());
            }
        }
        if (auto done = conn->exec("CHECKPOINT"); !done) return std::unexpected(done.error());
    }
    if (!options.write_geo) return files;
    {
        auto database = db::Database::open(files.geo, small_db_options());
        if (!database) return std::unexpected(database.error());
        auto conn = db::Connection::connect(*database);
        if (!conn) return std::unexpected(conn.error());
        if (auto done = detail::run_scripts(*conn, taxonomy_fixture_scripts() / "geo"); !done)
            return std::unexpected(done.error());
        if (options.geo_version) {
            auto done = conn->execute("INSERT INTO geo_meta VALUES ('taxonomy_version', ?)", {*options.geo_version});
            if (!done) return std::unexpected(done.error());
        }
        if (auto done = detail::run_all(*conn, options.extra_geo_sql); !done) return std::unexpected(done.error());
        if (auto done = detail::run_all(*conn, geo_variants); !done) return std::unexpected(done.error());
        if (auto done = conn->exec("CHECKPOINT"); !done) return std::unexpected(done.error());
    }
    return files;
}

// Every option in one text: equal texts build equal files.
inline std::string options_key(const TaxonomyFixtureOptions& options) {
    std::string key;
    auto add = [&key](const std::string& part) { key += std::to_string(part.size()) + ":" + part; };
    auto add_optional = [&](const std::optional<std::string>& part) {
        part ? add(*part) : add("-");
    };
    add_optional(options.taxonomy_version);
    add(options.write_geo ? "geo" : "no geo");
    add_optional(options.geo_version);
    for (const auto* list :
         {&options.extra_taxonomy_sql, &options.extra_geo_sql, &options.keep_only_tables}) {
        add(std::to_string(list->size()));
        for (const auto& part : *list)
            add(part);
    }
    add(std::to_string(options.without.size()));
    for (const auto& part : options.without)
        add(part);
    return key;
}

} // namespace detail

/// Writes taxonomy.duckdb (and geo.duckdb unless disabled) into `folder`, replacing old ones.
/// Each set of options is built once per process and copied afterwards.
/// Fails with the script or statement that DuckDB refused, or on an unknown variant name.
inline Result<TaxonomyFixtureFiles>
write_taxonomy_fixture(const std::filesystem::path& folder,
                       const TaxonomyFixtureOptions& options = {}) {
    struct Built {
        std::unique_ptr<TempDir> dir;
        TaxonomyFixtureFiles files;
    };
    static std::mutex mutex;
    static std::map<std::string, Built> built;
    std::lock_guard lock(mutex);
    const std::string key = detail::options_key(options);
    auto found = built.find(key);
    if (found == built.end()) {
        auto dir = std::make_unique<TempDir>();
        auto files = detail::build_taxonomy_fixture(dir->path(), options);
        if (!files) return files;
        found = built.emplace(key, Built{std::move(dir), *files}).first;
    }
    TaxonomyFixtureFiles files{folder / "taxonomy.duckdb", folder / "geo.duckdb"};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const auto* path : {&files.taxonomy, &files.geo}) {
        std::filesystem::remove(*path, ec);
        std::filesystem::remove(path->string() + ".wal", ec);
    }
    const auto copy = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(found->second.files.taxonomy, files.taxonomy, copy, ec);
    if (!ec && options.write_geo)
        std::filesystem::copy_file(found->second.files.geo, files.geo, copy, ec);
    if (ec) return fail(Errc::io, "cannot copy the taxonomy fixture: " + ec.message());
    return files;
}

} // namespace testing_support
