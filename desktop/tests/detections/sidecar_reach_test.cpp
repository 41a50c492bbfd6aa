// What a validation and a keyword send answer about a sidecar at the edges: one of blanks only
// (what a crash leaves) is written, by them as by the metadata-only write and the backlog
// replay; one larger than the read bound, or that a write would take past it, is left as it is
// and waits in the file sync backlog; a file step that throws answers, and the photo keeps its
// backlog row.
#include "core/tests/support/test_support.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/packet.hpp"
#include "desktop/detections/batch_validate_steps.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/tests/detections/sync_rig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace sidecar_reach_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kTiff("II*\0\x08\0\0\0", 8);

/// A rig with one fox photo "fox.tif" of the folder source; `box` is its box.
struct Scene {
    testing_support::TempDir dir;
    sync_rig::Rig rig{dir.path(), true, true, "taxonomy"};
    std::int64_t box = rig.add_fox("fox.tif", kTiff);
    fs::path sidecar = xmp::sidecar_path(dir.path() / "fox.tif");

    /// The answer of a validation as a wolf, or of the keyword send of a wolf.
    server::Response send(bool validation) {
        const std::string id = std::to_string(box);
        if (validation)
            return rig.call("POST", "/detections/" + id + "/validate",
                            json{{"species", "Canis lupus"}});
        return rig.call("POST", "/detections/" + id + "/keywords",
                        json{{"keywords", {"Canis lupus"}}, {"species", "Canis lupus"}});
    }
    bool sidecar_names_the_wolf() {
        const auto names = xmp::read_keywords(sidecar);
        return std::find(names.begin(), names.end(), "Gray Wolf") != names.end();
    }
    std::string species_stored() {
        return rig.sql("SELECT validated_species FROM detections WHERE id = ?", {box})
            .get_text(0, 0)
            .value_or("");
    }
    /// The names the photo's folder holds besides the database's own files.
    std::vector<std::string> photo_files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename();
            if (!name.starts_with("wrenlo.duckdb") && name != "thumbnails" && name != "taxonomy")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string status_of(const server::Response& answer) {
    return json::parse(answer.body, nullptr, false)["fileSync"].value("status", "");
}

TEST(SidecarReach, ABlankSidecarIsWrittenByAValidationAndAKeywordSend) {
    struct Blank {
        const char* name;
        std::string bytes;
    };
    const Blank blanks[] = {
        {"0 bytes", ""},
        {"blanks", "\n \t \r\n\n"},
        {"NUL bytes", std::string(8192, '\0')},
        {"byte-order mark and blanks", "\xEF\xBB\xBF  \n"},
    };
    enum class Write { validation, keyword_send, metadata_only, backlog_replay };
    struct Road {
        const char* name;
        Write write;
        const char* fauna; // what the sidecar names afterwards
    };
    const Road roads[] = {
        {"validation", Write::validation, "wolf"},
        {"keyword send", Write::keyword_send, "both"}, // the box keeps its fox
        {"metadata-only write", Write::metadata_only, "fox"},
        {"backlog replay", Write::backlog_replay, "fox"},
    };
    for (const Blank& blank : blanks) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(blank.name) + ", " + road.name);
            Scene scene;
            testing_support::write_file(scene.sidecar, blank.bytes);
            testing::internal::CaptureStderr();
            std::optional<server::Response> answer;
            std::uint64_t replayed = 0;
            switch (road.write) {
            case Write::validation: answer = scene.send(true); break;
            case Write::keyword_send: answer = scene.send(false); break;
            case Write::metadata_only: server::route_metadata(scene.rig.state(), "fox.tif"); break;
            case Write::backlog_replay:
                server::mark_file_sync_pending(scene.rig.state(), "fox.tif");
                replayed = server::run_file_sync_backlog(scene.rig.state());
                break;
            }
            const std::string told = testing::internal::GetCapturedStderr();

            if (answer) {
                ASSERT_EQ(answer->status, 200) << answer->body;
                EXPECT_EQ(status_of(*answer), "written") << answer->body << told;
            }
            EXPECT_EQ(replayed, road.write == Write::backlog_replay ? 1u : 0u) << told;
            EXPECT_EQ(scene.rig.sidecar("fox.tif"), road.fauna)
                << told << testing_support::read_file(scene.sidecar);
            EXPECT_EQ(scene.rig.pending("fox.tif"), false);
            EXPECT_EQ(scene.photo_files(), (std::vector<std::string>{"fox.tif", "fox.xmp"}))
                << "no temporary left";
        }
    }
}

TEST(SidecarReach, ASidecarOverTheReadBoundIsLeftAsItIsAndWaits) {
    struct Case {
        const char* name;
        bool validation; // else a keyword send
        std::uintmax_t size;
        const char* told; // what standard error says of the sidecar
        bool unchanged;   // else only written within the bound
    };
    const Case cases[] = {
        {"one byte over, validation", true, (64ull << 20) + 1, "larger than 64 MiB, not read",
         true},
        {"one byte over, keyword send", false, (64ull << 20) + 1, "larger than 64 MiB, not read",
         true},
        // The keyword lineage (under 1 KiB) fits and is written; the metadata (some 3 KiB with
        // it) would take the sidecar over the bound: that write is not made.
        {"2 KiB under, validation", true, (64ull << 20) - 2048,
         "would be larger than 64 MiB, not written", false},
        {"512 bytes under, validation", true, (64ull << 20) - 512,
         "would be larger than 64 MiB, not written", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        // A sound packet a read would edit, then NUL bytes to the size (sparse).
        const std::string packet = xmp::empty_packet();
        testing_support::write_file(scene.sidecar, packet);
        fs::resize_file(scene.sidecar, c.size);
        const auto written_at = fs::last_write_time(scene.sidecar);

        testing::internal::CaptureStderr();
        const server::Response answer = scene.send(c.validation);
        const std::uint64_t replayed = server::run_file_sync_backlog(scene.rig.state());
        const std::string told = testing::internal::GetCapturedStderr();

        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(status_of(answer), "pending") << answer.body;
        EXPECT_EQ(replayed, 0u);
        EXPECT_EQ(scene.rig.pending("fox.tif"), true) << "the backlog row";
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        if (c.size <= (64ull << 20)) {
            EXPECT_EQ(told.find("not read"), std::string::npos) << "nothing refused a read: " << told;
        }
        EXPECT_EQ(scene.photo_files(), (std::vector<std::string>{"fox.tif", "fox.xmp"}));
        if (!c.unchanged) {
            EXPECT_LE(fs::file_size(scene.sidecar), 64ull << 20);
            continue;
        }
        EXPECT_EQ(fs::file_size(scene.sidecar), c.size);
        EXPECT_EQ(fs::last_write_time(scene.sidecar), written_at);
        std::string head(packet.size(), '\0');
        std::ifstream(scene.sidecar, std::ios::binary).read(head.data(), std::streamsize(head.size()));
        EXPECT_EQ(head, packet) << "left as it is";
    }
}

/// Makes the delivery's keyword step, the replay's file step or both throw for its lifetime.
struct Throwing {
    Throwing(bool delivery, bool replay) {
        if (delivery)
            server::before_kw_routing_for_tests = [](const keywords::KwAction&) {
                throw std::bad_alloc();
            };
        if (replay) server::resync_step_for_tests = [](std::string_view) { throw std::bad_alloc(); };
    }
    ~Throwing() {
        server::before_kw_routing_for_tests = nullptr;
        server::resync_step_for_tests = nullptr;
    }
    Throwing(const Throwing&) = delete;
    Throwing& operator=(const Throwing&) = delete;
};

TEST(SidecarReach, AFileStepThatThrowsAnswersAndKeepsTheRow) {
    enum class Request { validation, keyword_send, backlog };
    struct Case {
        const char* name;
        Request request;
        bool in_backlog_before; // the photo had a backlog row already
        bool delivery_throws;
        bool replay_throws;
        const char* status; // the answer's fileSync.status; empty for a backlog pass
        bool pending;       // the photo's backlog row afterwards
        bool wolf_in_file;
    };
    const Case cases[] = {
        // The delivery fails; the answer's replay then reaches the file.
        {"validation, delivery throws", Request::validation, false, true, false, "written", false,
         true},
        {"validation of a photo in the backlog, its replay throws", Request::validation, true,
         false, true, "pending", true, true},
        {"validation, delivery and replay throw", Request::validation, false, true, true,
         "pending", true, false},
        {"keyword send, delivery throws", Request::keyword_send, false, true, false, "pending",
         true, false},
        {"keyword send of a photo in the backlog, delivery throws", Request::keyword_send, true,
         true, false, "pending", true, false},
        {"backlog pass, its replay throws", Request::backlog, true, false, true, "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        if (c.in_backlog_before) server::mark_file_sync_pending(scene.rig.state(), "fox.tif");
        testing::internal::CaptureStderr();
        std::optional<server::Response> answer;
        std::uint64_t replayed = 0;
        {
            const Throwing throwing(c.delivery_throws, c.replay_throws);
            if (c.request == Request::backlog)
                replayed = server::run_file_sync_backlog(scene.rig.state());
            else
                answer = scene.send(c.request == Request::validation);
        }
        const std::string told = testing::internal::GetCapturedStderr();

        if (answer) {
            ASSERT_EQ(answer->status, 200) << answer->body << told;
            EXPECT_EQ(status_of(*answer), c.status) << answer->body;
        } else {
            EXPECT_EQ(replayed, 0u);
        }
        EXPECT_NE(told.find("not enough memory"), std::string::npos) << told;
        EXPECT_EQ(scene.rig.pending("fox.tif"), c.pending) << "the backlog row";
        EXPECT_EQ(scene.sidecar_names_the_wolf(), c.wolf_in_file);
        if (c.request == Request::validation) {
            EXPECT_EQ(scene.species_stored(), "Canis lupus");
        }
    }
}

} // namespace sidecar_reach_test
