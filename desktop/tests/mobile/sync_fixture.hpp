// A migrated store with one paired phone and the phone router over it (no listener): photos
// and detections are written straight into the tables, requests go through the device guard.
#pragma once

#include "desktop/batch/batch_state.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_router.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace sync_tests {

/// A classified, confident box: shown to the phone at the default threshold.
inline constexpr const char* SHOWN = R"([{"label":"Pica pica","confidence":0.9}])";

struct SyncDesk {
    ingest_fixture::Store store;
    server::Router router = server::mobile_router(store.state());
    server::NewClient device;

    SyncDesk() {
        auto guard = store.app().db.writer.lock();
        auto made = server::create_client(guard.conn(), "Pixel", std::string("ios"),
                                          server::unix_seconds_now());
        EXPECT_TRUE(made) << made.error().message;
        if (made) device = *made;
        if (made) store.app().mobile->remember_token(server::token_hash(made->token), made->id);
    }

    /// A photo row; its `images.id`.
    std::int64_t photo(const std::string& lr_id, const std::string& path = "") {
        auto rows = store.sql("INSERT INTO images (lr_id, lr_path) VALUES (?, ?) RETURNING id",
                              {lr_id, path.empty() ? db::Param(nullptr) : db::Param(path)});
        return rows.row_count() ? rows.get_int64(0, 0).value_or(0) : 0;
    }

    /// A detection of the photo; its id.
    std::int64_t detection(std::int64_t image_id, const std::string& state = "to_review",
                           const std::string& candidates = SHOWN, double confidence = 0.9) {
        auto rows = store.sql(
            "INSERT INTO detections (image_id, state, candidates, rtdetr_confidence, bbox_x, "
            "bbox_y, bbox_w, bbox_h) VALUES (?, ?, ?, ?, 0.1, 0.2, 0.3, 0.4) RETURNING id",
            {image_id, state, candidates, confidence});
        return rows.row_count() ? rows.get_int64(0, 0).value_or(0) : 0;
    }

    /// A photo with one shown detection.
    std::int64_t shown_photo(const std::string& lr_id, const std::string& path = "") {
        const std::int64_t id = photo(lr_id, path);
        detection(id);
        return id;
    }

    /// One journal row; its seq.
    std::int64_t change(const std::optional<std::string>& lr_id, const std::string& kind) {
        auto rows = store.sql("INSERT INTO changes (lr_id, kind) VALUES (?, ?) RETURNING seq",
                              {lr_id ? db::Param(*lr_id) : db::Param(nullptr), kind});
        return rows.row_count() ? rows.get_int64(0, 0).value_or(0) : 0;
    }

    server::Response get(const std::string& target, server::Headers headers = {}) const {
        headers.emplace_back("authorization", "Bearer " + device.token);
        return server_tests::call(router, "GET", target, std::move(headers));
    }

    /// One request of the phone (or of `token`'s phone) with an optional JSON body.
    server::Response send(const std::string& method, const std::string& target,
                          const std::optional<std::string>& json = std::nullopt,
                          const std::string& token = {}) const {
        server::Headers headers{
            {"authorization", "Bearer " + (token.empty() ? device.token : token)}};
        if (json) headers.emplace_back("content-type", "application/json");
        return server_tests::call(router, method, target, std::move(headers), json.value_or(""));
    }

    /// "state/species/source/device" of a detection ("-" for NULL), "gone" without a row.
    std::string detection_state(std::int64_t id) const {
        auto rows = store.sql("SELECT state || '/' || COALESCE(validated_species, '-') || '/' || "
                              "COALESCE(validation_source, '-') || '/' || "
                              "COALESCE(validation_device, '-') FROM detections WHERE id = ?",
                              {id});
        return rows.row_count() ? rows.get_text(0, 0).value_or("") : "gone";
    }

    /// How many "data changed" page events were sent since the last call.
    std::size_t page_events() {
        std::size_t count = 0;
        for (;;) {
            auto got = store.created->events.recv_for(std::chrono::milliseconds(20));
            if (!got.value) return count;
            if (std::holds_alternative<server::DataChanged>(*got.value)) ++count;
        }
    }

    nlohmann::json get_json(const std::string& target) const {
        auto answer = get(target);
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }

    /// The phone's progress as the presence table shows it now (null when none).
    nlohmann::json sync_progress() const {
        auto snap = store.app().mobile->presence.snapshot(server::unix_seconds_now());
        if (snap["devices"].empty()) return "absent";
        return snap["devices"][0]["sync"];
    }
};

} // namespace sync_tests
