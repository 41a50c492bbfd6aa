// A state over a database file that outlives it (a forked child's work is read back by the
// parent), with the keyword taxonomy and file writes switched on, folder photos whose sidecars
// hold their keywords, and the route table over it.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sync_rig {

namespace fs = std::filesystem;

/// A state over the database file in `dir` (made from the migrated template when `fresh`), with
/// the keyword taxonomy and file writes switched on.
class Rig {
public:
    Rig(const fs::path& dir, bool fresh, bool hierarchical, const std::string& taxonomy_folder)
        : dir_(dir) {
        auto opened =
            fresh ? testing_support::open_migrated_copy(dir / "wrenlo.duckdb")
                  : db::Database::open(dir / "wrenlo.duckdb", testing_support::small_db_options());
        EXPECT_TRUE(opened) << opened.error().message;
        database_.emplace(std::move(*opened));
        auto conn = db::Connection::connect(*database_);
        auto handles = db::build_database_handles(std::move(*conn));
        EXPECT_TRUE(handles) << handles.error().message;
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        fs::create_directories(dir / "thumbnails");
        server::CreateArgs args{std::move(*handles),
                                sync_taxonomy::open(dir / taxonomy_folder),
                                dir / "thumbnails",
                                std::move(options),
                                {},
                                {}};
        args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        created_.emplace(server::ServerState::create(std::move(args)));
        state().app()->settings.with([&](server::ServerSettings& s) {
            s.auto_write_keywords = true;
            s.auto_write_hierarchical = hierarchical;
        });
    }

    server::ServerState& state() { return created_->state; }
    const fs::path& dir() const { return dir_; }
    void set_hierarchical(bool on) {
        state().app()->settings.with(
            [&](server::ServerSettings& s) { s.auto_write_hierarchical = on; });
    }
    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto writer = state().app()->db.writer.lock();
        auto done = writer->execute(text, params);
        EXPECT_TRUE(done) << text << ": " << (done ? "" : done.error().message);
        return done ? std::move(*done) : db::QueryResult{};
    }

    /// A photo of the folder catalog "Shots" at `dir/name` holding `bytes`, with one fox box
    /// whose keywords count as written; returns the box's id.
    std::int64_t add_fox(const std::string& name, const std::string& bytes,
                         const testing_support::Columns& more = {}) {
        sql("INSERT INTO catalogs (name, kind) SELECT 'Shots', 'folder' WHERE NOT EXISTS (SELECT "
            "1 FROM catalogs WHERE name = 'Shots')");
        const fs::path file = dir_ / name;
        testing_support::write_file(file, bytes);
        std::string columns = "lr_id, catalog, lr_path";
        std::string marks = "?, 'Shots', ?";
        std::vector<db::Param> params{name, file.string()};
        for (const auto& [column, value] : more) {
            columns += ", " + column;
            marks += ", ?";
            params.push_back(value);
        }
        const auto image = sql("INSERT INTO images (" + columns + ") VALUES (" + marks +
                                   ") RETURNING id",
                               params)
                               .get_int64(0, 0)
                               .value_or(0);
        return sql("INSERT INTO detections (image_id, state, validated_species, candidates, "
                   "candidates_geo, keywords_written) VALUES (?, 'validated', 'Vulpes vulpes', "
                   "'[{\"label\":\"Vulpes vulpes\",\"score\":0.9}]', '[]', TRUE) RETURNING id",
                   {image})
            .get_int64(0, 0)
            .value_or(0);
    }

    /// Puts a folder where the photo's sidecar must be written; returns its path.
    fs::path block_sidecar(const std::string& name) {
        const fs::path blocked = xmp::sidecar_path(dir_ / name);
        fs::remove(blocked);
        fs::create_directory(blocked);
        return blocked;
    }
    /// Which fauna the photo's sidecar names: "wolf", "fox", "both" or "neither".
    std::string sidecar(const std::string& name) {
        const auto keywords = xmp::read_keywords(xmp::sidecar_path(dir_ / name));
        auto has = [&](const char* word) {
            return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
        };
        const bool wolf = has("Gray Wolf");
        const bool fox = has("Red Fox");
        return wolf && fox ? "both" : wolf ? "wolf" : fox ? "fox" : "neither";
    }

    /// One request through the route table over the state.
    server::Response call(const std::string& method, const std::string& target,
                          const nlohmann::json& body = nullptr) {
        if (!router_) router_.emplace(server::build_router(state()));
        server::Headers headers;
        if (!body.is_null()) headers.emplace_back("content-type", "application/json");
        return server_tests::call(*router_, method, target, headers,
                                  body.is_null() ? std::string() : body.dump());
    }
    /// `pending` of GET "/images/{lr_id}/file-sync".
    nlohmann::json pending(const std::string& lr_id) {
        const server::Response answer = call("GET", "/images/" + lr_id + "/file-sync");
        return nlohmann::json::parse(answer.body, nullptr, false)["pending"];
    }

private:
    fs::path dir_;
    std::optional<db::Database> database_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

} // namespace sync_rig
