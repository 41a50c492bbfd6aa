// A full server state for source tests: the router, a private folder for photo files, SQL
// helpers and a wait for the batch to settle.
#pragma once

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace sources_fixture {

class Sources {
public:
    /// `data_below`: where the data folder lies inside its temporary folder ("" for that folder).
    explicit Sources(const std::filesystem::path& data_below = {})
        : db_(testing_support::CopyMode::file, data_below) {
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, options));
        router_.emplace(server::build_router(created_->state));
    }

    server::AppState& app() const { return *created_->state.app(); }
    const server::ServerState& state() const { return created_->state; }
    /// The page events sent so far (those already waiting; never blocks for long).
    std::vector<server::UIEvent> sent_events() {
        std::vector<server::UIEvent> events;
        while (auto got = created_->events.recv_for(std::chrono::milliseconds(20)).value)
            events.push_back(std::move(*got));
        return events;
    }
    /// A private folder for photo files.
    const std::filesystem::path& dir() const { return files_.path(); }

    /// Writes a small JPEG at `path` (folders created).
    /// Large enough that the ingest does not pass it over as too small.
    static void jpeg(const std::filesystem::path& path, std::uint32_t w = 900,
                     std::uint32_t h = 600) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << ingest_fixture::jpeg_of(w, h);
    }

    /// Writes a small Photoshop file at `path` (folders created), as large as `jpeg`'s photos;
    /// `w` gives it bytes of its own.
    static void psd(const std::filesystem::path& path, std::uint32_t w = 900,
                    std::uint32_t h = 600) {
        std::filesystem::create_directories(path.parent_path());
        const fixtures::Buf bytes = fixtures::large_flat_rgb_psd(w, h);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    /// The photo's metadata sent into its own file, as one "Send Metadata" does with writing
    /// into JPEG and Photoshop files allowed; false when the file did not change.
    bool write_into_photo(const std::string& lr_id) {
        app().settings.with([](server::ServerSettings& s) {
            s.auto_write_keywords_jpeg = true;
            s.auto_write_keywords_psd = true;
        });
        const std::filesystem::path file =
            sql("SELECT lr_path FROM images WHERE lr_id = ?", {lr_id}).get_text(0, 0).value_or("");
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        server::ServerState routing = state(); // a handle: the routing takes it mutable
        server::route_metadata_forced(routing, lr_id);
        return !ec && std::filesystem::file_size(file, ec) != size;
    }

    server::Response post(const std::string& target, const std::string& body) {
        server::Headers headers{{"authorization", server_tests::bearer()},
                                {"content-type", "application/json"}};
        return server_tests::call(*router_, "POST", target, headers, body);
    }
    server::Response get(const std::string& target) {
        return server_tests::call(*router_, "GET", target,
                                  {{"authorization", server_tests::bearer()}});
    }
    nlohmann::json post_json(const std::string& target, const nlohmann::json& body) {
        auto answer = post(target, body.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }
    nlohmann::json get_json(const std::string& target) {
        auto answer = get(target);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }

    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto guard = app().db.writer.lock();
        auto rows = guard->execute(text, params);
        EXPECT_TRUE(rows) << text << ": " << (rows ? "" : rows.error().message);
        return rows ? std::move(*rows) : db::QueryResult{};
    }
    /// A view of the writer's own session in place of `table`: reads see its rows, no
    /// statement can change them.
    void freeze(std::string_view table) {
        const std::string store = sql("SELECT current_database()").get_text(0, 0).value_or("");
        const std::string name(table);
        sql("CREATE TEMP VIEW " + name + " AS SELECT * FROM \"" + store + "\".main." + name);
    }
    std::int64_t count(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto rows = sql(text, params);
        return rows.row_count() ? rows.get_int64(0, 0).value_or(-1) : -1;
    }

    server::BatchState batch() {
        std::lock_guard lock(app().work.batch_mutex);
        return app().work.batch;
    }
    /// Waits until the batch is neither running nor waiting in the queue; false after the
    /// generous bound.
    bool settle() {
        return testing_support::wait_until([&] {
            {
                std::lock_guard lock(app().work.queue_mutex);
                if (!app().work.queue.empty()) return false;
            }
            const server::BatchState b = batch();
            return b.status != server::BatchStatus::running &&
                   !app().scan_progress.get().running;
        });
    }

private:
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
    testing_support::TempDir files_;
};

/// A `selection` that POST "/source/scan" and POST "/source/metadata" refuse (JSON text) and the
/// reason of their 422.
struct RefusedSelection {
    const char* selection;
    const char* reason;
};

inline constexpr RefusedSelection kRefusedSelections[] = {
    {"5", "selection: invalid type: integer `5`, expected a sequence"},
    {R"("d:2025")", R"(selection: invalid type: string "d:2025", expected a sequence)"},
    {"null", "selection: invalid type: null, expected a sequence"},
    {"[1]", "selection: invalid type: integer `1`, expected a string"},
    {R"([{"nodes": ["d:2025"]}])", "selection: invalid type: map, expected a string"},
    {"{}", "selection: missing field `nodes`"},
    {R"({"folders": ["d:2025"]})", "selection: missing field `nodes`"},
    {R"({"nodes": "d:2025"})",
     R"(selection: nodes: invalid type: string "d:2025", expected a sequence)"},
    {R"({"nodes": null})", "selection: nodes: invalid type: null, expected a sequence"},
    {R"({"nodes": ["d:2025", 7]})",
     "selection: nodes: invalid type: integer `7`, expected a string"},
    {R"({"nodes": {"nodes": ["d:2025"]}})",
     "selection: nodes: invalid type: map, expected a sequence"},
};

/// The body of a request for `source` with `selection` (JSON text) as given.
inline std::string selection_body(const std::string& source, const std::string& selection) {
    return R"({"name": ")" + source + R"(", "selection": )" + selection + "}";
}

/// Posts each refused selection for `source` to `target`: a 422 with its reason, nothing queued.
inline void expect_selections_refused(Sources& f, const std::string& target,
                                      const std::string& source) {
    const std::uint64_t runs = f.batch().run_id;
    for (const RefusedSelection& c : kRefusedSelections) {
        SCOPED_TRACE(c.selection);
        const server::Response answer = f.post(target, selection_body(source, c.selection));
        EXPECT_EQ(answer.status, 422);
        EXPECT_EQ(answer.body,
                  std::string("Failed to deserialize the JSON body into the target type: ") +
                      c.reason);
    }
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.batch().run_id, runs) << "a refused request queues nothing";
}

} // namespace sources_fixture
