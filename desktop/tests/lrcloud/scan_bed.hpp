// The bed of the cloud scan tests: the stand-in serving a small catalog with its renditions, a
// signed-in link whose clients record their back-off instead of sleeping it, and short ways to
// run a scan and read what it left.
#pragma once

#include "desktop/lrcloud/cloud_scan.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/lrcloud/cloud_link_fixture.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lrcloud_tests {

inline const std::string FULL = "/v2/catalogs/c/assets?limit=500&exclude=incomplete&subtype=image";
inline const std::string SINCE =
    "/v2/catalogs/c/assets?limit=500&exclude=incomplete&updated_since=2024-05-01T10%3A00%3A00Z";
inline const std::string NAME = "Lightroom cloud";

inline nlohmann::json image(const std::string& id, const std::string& develop = "d1") {
    return {{"id", id},
            {"subtype", "image"},
            {"updated", "2024-05-01T10:00:00Z"},
            {"payload", {{"importSource", {{"fileName", id + ".jpg"}}}, {"develop", {{"v", develop}}}}}};
}

/// The back-off delays the link's clients were asked to wait.
struct RecordedWaits {
    std::mutex mutex;
    std::vector<std::uint64_t> delays;
};

/// The stand-in's catalog "c": three images, a video and a deleted image, each with a 1280
/// rendition; later listings answer `since` (no change unless given).
struct ScanBed {
    CloudLink link{"1"};
    nlohmann::json routes;
    std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();

    ScanBed() {
        link.sign_in();
        link.cloud_state().waiter = [waits = waits](const server::CancelCheck& cancel,
                                                    std::uint64_t ms) {
            {
                std::lock_guard lock(waits->mutex);
                waits->delays.push_back(ms);
            }
            return server::wait(cancel, 0);
        };
        link.sql("INSERT INTO catalogs (name, path, kind) VALUES (?, '', 'lrcloud')", {NAME});
        std::ofstream(link.cloud.server.file("r.jpg"), std::ios::binary)
            << ingest_fixture::jpeg_of(1280, 853);
        routes = {{"/v2/catalog", answer(200, R"({"id":"c"})")},
                  {SINCE, answer(200, R"({"resources":[]})")}};
        list({image("a1"), image("a2"), image("a3"),
              {{"id", "v1"}, {"subtype", "video"}, {"updated", "2024-05-01T10:00:00Z"}},
              {{"id", "x1"}, {"subtype", "deleted_image"}, {"updated", "2024-05-01T10:00:00Z"}}});
        for (const char* id : {"a1", "a2", "a3", "a4", "v1"})
            routes[std::string("/v2/catalogs/c/assets/") + id + "/renditions/1280"] = {{"status", 200},
                                                                                     {"file", "r.jpg"}};
        serve();
    }
    void list(const nlohmann::json& items, const std::string& path = FULL) {
        routes[path] = answer(
            200,
            nlohmann::json{{"resources", items.is_array() ? items : nlohmann::json::array({items})}}
                .dump());
    }
    void serve() { link.cloud.server.set_routes(routes); }
    void scan(const std::optional<std::vector<std::string>>& albums = std::nullopt) {
        server::run_lrcloud_scan(link.state(), NAME, albums);
    }
    server::BatchState batch() {
        std::lock_guard lock(link.app().work.batch_mutex);
        return link.app().work.batch;
    }
    nlohmann::json photos() { return link.sql("SELECT lr_id FROM images ORDER BY lr_id"); }
    std::int64_t resume_rows() {
        return link.sql("SELECT COUNT(*) FROM batch_resume WHERE kind = 'lrcloud'")[0][0];
    }
    std::size_t downloads() { return link.cloud.requests_to("/v2/catalogs/c/assets/").size(); }
    std::vector<std::uint64_t> back_off() {
        std::lock_guard lock(waits->mutex);
        return waits->delays;
    }
};

} // namespace lrcloud_tests
