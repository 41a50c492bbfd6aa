// The phone router over a migrated store with one paired phone, and a stored observation of
// two zones applied to two boxes of its photo ("if:p"): zone 0 validated Pica pica, zone 1
// rejected, both decided on the phone.
#pragma once

#include "desktop/mobile/observation_intake.hpp"
#include "desktop/tests/mobile/sync_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace obs_tests {

inline constexpr const char* ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* PHOTO = "if:p";

inline const std::string ZONES =
    R"([{"box":{"x1":0.1,"y1":0.1,"x2":0.5,"y2":0.5},"state":"validated",)"
    R"("taxon":{"scientificName":"Pica pica"}},)"
    R"({"box":{"x1":0.6,"y1":0.6,"x2":0.9,"y2":0.9},"state":"rejected"}])";

struct ObsDesk : sync_tests::SyncDesk {
    std::vector<std::int64_t> boxes;

    /// The observation `id` of this phone, with its photo `lr_id` and two boxes (appended to
    /// `boxes`), applied; `stored_path` is where its file was kept (none when empty).
    void seed(const std::string& id = ID, const std::string& lr_id = PHOTO,
              const std::string& stored_path = {}, const std::string& digest = "d") {
        const std::int64_t image = photo(lr_id, stored_path);
        for (double at : {0.1, 0.6}) {
            auto rows = store.sql("INSERT INTO detections (image_id, state, candidates, "
                                  "rtdetr_confidence, bbox_x, bbox_y, bbox_w, bbox_h) VALUES "
                                  "(?, 'to_review', ?, 0.9, ?, ?, 0.4, 0.4) RETURNING id",
                                  {image, std::string(sync_tests::SHOWN), at, at});
            boxes.push_back(rows.get_int64(0, 0).value_or(0));
        }
        store.sql("INSERT INTO mobile_observations (id, device_id, received_at, image_digest, "
                  "photo_lr_id, payload, stored_path, revision) VALUES (?, ?, 1, ?, ?, ?, ?, 0)",
                  {id, device.id, digest, lr_id,
                   R"({"observationId":")" + id + R"(","zones":)" + ZONES + "}",
                   stored_path.empty() ? db::Param(nullptr) : db::Param(stored_path)});
        store.app().mobile->observed.with([&](auto& ids) { ids.insert(lr_id); });
        auto applied = server::apply_observation(store.state(), id, device.id);
        EXPECT_TRUE(applied) << applied.error();
    }

    /// A second paired phone: its token.
    std::string other_phone() const {
        auto guard = store.app().db.writer.lock();
        auto made = server::create_client(guard.conn(), "Other", std::string("ios"),
                                          server::unix_seconds_now());
        if (made) store.app().mobile->remember_token(server::token_hash(made->token), made->id);
        return made ? made->token : std::string();
    }
};

inline nlohmann::json json_of(const server::Response& r) {
    return nlohmann::json::parse(r.body, nullptr, false);
}

/// The observations become a view: every read still works, no statement can change them.
template <class Store> void freeze_observations(const Store& store) {
    store.sql("ALTER TABLE mobile_observations RENAME TO mobile_observations_hidden");
    store.sql("CREATE VIEW mobile_observations AS SELECT * FROM mobile_observations_hidden");
}

/// A 500 that answers exactly `body` and keeps the database's text, under `logged`, for the log.
inline void expect_logged_failure(const server::Response& answer, std::string_view body,
                                  const std::string& log, std::string_view logged) {
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, body);
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_NE(log.find("Error"), std::string::npos) << log;
}

} // namespace obs_tests
