// The encoder administration routes through the route table: token, data folder, lock file.
#include "desktop/models/admin_encoder.hpp"

#include "core/bioclip/encoder_ep.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using server_tests::bearer;
using server_tests::call;

// One state goes through pin, reset, reset again and a pin that must fail, so the order of the
// calls matters: each expected answer depends on the lock file the call before left or removed.
TEST(AdminEncoder, PinThenResetInTheDataFolder) {
    server_tests::MigratedDb db;
    server::ServerOptions options;
    options.app_support_dir = server_tests::test_home() / "app-support";
    auto created = db.create({}, options);
    const server::Router router = server::build_router(created.state);
    const server::Headers auth = {{"authorization", bearer()}};

    // Without the token the route must answer 401. This comes before the valid pin, so the lock
    // file checked later is looked for after a pin that was accepted.
    EXPECT_EQ(server_tests::call_without_token(router, "POST", "/admin/pin-cpu-encoder").status,
              401);
    auto pin = call(router, "POST", "/admin/pin-cpu-encoder", auth);
    ASSERT_EQ(pin.status, 200) << pin.body;
    auto pinned = nlohmann::json::parse(pin.body);
    EXPECT_EQ(pinned["ok"], true);
    EXPECT_EQ(pinned["restartRequired"], true);
    // Compared as text, so the wording and the sorted key order both count, not just the parsed
    // values.
    EXPECT_EQ(pin.body, "{\"message\":\"Species encoder pinned to the CPU — restart Wrenlo to "
                        "apply\",\"ok\":true,\"restartRequired\":true}");
    // The lock is looked for under the fixture's db.dir, not under the app_support_dir set above.
    EXPECT_TRUE(std::filesystem::exists(db.dir.path() / bioclip::kLockFile));

    auto reset = call(router, "POST", "/admin/reset-gpu-accel", auth);
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(nlohmann::json::parse(reset.body)["cleared"], true);
    // The first reset already removed the lock, so this one has nothing to clear: it reports
    // cleared false but still ok true.
    auto again = call(router, "POST", "/admin/reset-gpu-accel", auth);
    EXPECT_EQ(again.body, "{\"cleared\":false,\"message\":\"GPU acceleration reset — restart "
                          "Wrenlo to retry the GPU\",\"ok\":true,\"restartRequired\":true}");

    // A lock that cannot be written answers 500 with a sentence; the reason goes to the log.
    std::filesystem::create_directory(db.dir.path() / bioclip::kLockFile);
    // A directory now holds the lock's name, so no file can be opened for writing there. The
    // resets before had to free that name first.
    auto blocked = call(router, "POST", "/admin/pin-cpu-encoder", auth);
    EXPECT_EQ(blocked.status, 500);
    EXPECT_EQ(blocked.body, R"({"error":"the species encoder could not be pinned to the CPU; )"
                            R"(check that the data folder can be written"})");
    EXPECT_EQ(blocked.body.find("cannot write the lock"), std::string::npos);
}

// The token is sent here, so the 500 comes from the data folder that cannot be resolved and not
// from the token check. Both routes must give the same body.
TEST(AdminEncoder, WithoutDataFolder) {
    const server::Router router = server::build_router(server_tests::test_state());
    const server::Headers auth = {{"authorization", bearer()}};
    for (const char* path : {"/admin/pin-cpu-encoder", "/admin/reset-gpu-accel"}) {
        auto res = call(router, "POST", path, auth);
        EXPECT_EQ(res.status, 500) << path;
        EXPECT_EQ(res.body, R"({"error":"cannot resolve data dir"})") << path;
    }
}

} // namespace
