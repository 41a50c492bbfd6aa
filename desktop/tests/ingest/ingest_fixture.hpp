// A full server state over a migrated store for the identify road's tests, with JPEG renditions,
// identify work and short ways to read the stored rows.
#pragma once

#include "core/db/transaction.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ingest_fixture {

/// The fixtures' uniform colour at width x height.
inline common::PixelBytes rgba_of(std::uint32_t width, std::uint32_t height) {
    return model_fixtures::uniform_rgba(width, height, 200, 40, 90);
}

/// A JPEG rendition of width x height.
inline std::string jpeg_of(std::uint32_t width, std::uint32_t height) {
    auto bytes = server::encode_thumb_from_rgba(rgba_of(width, height), width, height,
                                                std::max(width, height));
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

inline inference::Detection box(float x1, float y1, float x2, float y2, float confidence = 0.9f,
                                std::string cls = "bird") {
    inference::Detection d;
    d.class_index = 1;
    d.class_name = std::move(cls);
    d.confidence = confidence;
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
    return d;
}

/// Identify work as the handler builds it; with pixels unless `decoded` is false.
inline server::IdentifyWork work_for(std::string lr_id, std::uint32_t width, std::uint32_t height,
                                     std::vector<inference::Detection> detections,
                                     bool decoded = true) {
    server::IdentifyWork work;
    work.lr_id = std::move(lr_id);
    work.jpeg = jpeg_of(width, height);
    if (decoded) {
        work.rgba = rgba_of(width, height);
        work.width = width;
        work.height = height;
    }
    work.classify = !detections.empty();
    work.detections = std::move(detections);
    return work;
}

/// A migrated store and the full state over it.
struct Store {
    server_tests::MigratedDb db;
    std::optional<server::CreatedState> created;

    explicit Store(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
        for (const auto& [key, value] : settings)
            db.set(key, value);
        created.emplace(db.create());
    }
    /// The identify tasks still at work end first: the state and its database then go here,
    /// never on a task's thread while the test process exits.
    ~Store() {
        EXPECT_TRUE(server::wait_identify_tasks_ended(testing_support::kGenerousWait))
            << "identify tasks still running";
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const server::ServerState& state() const { return created->state; }
    server::AppState& app() const { return *created->state.app(); }

    /// Runs one statement under the writer; fails the test on an error.
    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) const {
        auto guard = app().db.writer.lock();
        auto result = guard->execute(text, params);
        EXPECT_TRUE(result.has_value()) << text << ": " << result.error().message;
        return result ? std::move(*result) : db::QueryResult{};
    }

    std::int64_t count(std::string_view text, const std::vector<db::Param>& params = {}) const {
        auto r = sql(text, params);
        if (r.row_count() == 0) return -1;
        return r.get_int64(0, 0).value_or(-1);
    }

    /// The page events received so far, by name.
    std::vector<std::pair<std::string, std::string>> drain_events() {
        std::vector<std::pair<std::string, std::string>> out;
        for (;;) {
            auto got = created->events.recv_for(std::chrono::milliseconds(0));
            if (got.kind == rt::Received<server::UIEvent>::Kind::lagged) continue;
            if (!got.value) break;
            auto [name, payload] = server::page_event(*got.value);
            out.emplace_back(name, payload.dump());
        }
        return out;
    }
};

} // namespace ingest_fixture
