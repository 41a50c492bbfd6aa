// The device registry: tokens kept only as hashes, last-use writes at most once a minute,
// revocation through the desktop route, and the device list's order.
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/tests/mobile/phone_fixture.hpp"

#include <fstream>
#include <sstream>

namespace device_registry_test {

using phone_tests::Phone;

// Extends the phone fixture with a way to register a device at a chosen time and to read its last
// use straight from the table.
class Registry : public Phone {
protected:
    // The time is an argument, in seconds, so no test has to wait for the clock. If creation
    // fails, an empty client is returned along with the recorded failure.
    server::NewClient add(const std::string& name, std::uint64_t at) {
        auto guard = app().db.writer.lock();
        auto made = server::create_client(guard.conn(), name, std::string("ios"), at);
        EXPECT_TRUE(made) << made.error().message;
        return made.value_or(server::NewClient{});
    }

    // Both values are optional because the columns may be null, as the address is for a device
    // that never connected.
    std::pair<std::optional<std::int64_t>, std::optional<std::string>>
    last_use(const std::string& id) {
        auto guard = app().db.writer.lock();
        auto rows =
            guard->execute("SELECT last_seen_at, last_ip FROM api_clients WHERE id = ?", {id});
        EXPECT_TRUE(rows && rows->row_count() == 1);
        return {rows->get_int64(0, 0), rows->get_text(0, 1)};
    }
};

TEST_F(Registry, TheDatabaseKeepsOnlyTheTokensHash) {
    const auto client = add("Pixel", 1000);
    EXPECT_TRUE(client.id.starts_with("dev_"));
    // The prefix "dev_" and 16 more characters; the token below is "wrn_" and 43 more.
    EXPECT_EQ(client.id.size(), 20u);
    EXPECT_TRUE(client.token.starts_with("wrn_"));
    EXPECT_EQ(client.token.size(), 47u);
    {
        // CHECKPOINT makes DuckDB move its write-ahead log into the database file. Without it the
        // new row might still be missing from the bytes read below. The block then releases the
        // writer.
        auto guard = app().db.writer.lock();
        ASSERT_TRUE(guard->exec("CHECKPOINT"));
    }
    std::ifstream in(db_.dir.path() / "wrenlo.duckdb", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string file = bytes.str();
    const std::string hash = server::token_hash(client.token);
    EXPECT_EQ(hash.size(), 64u);
    // Searched without the prefix, so that a token stored in the shorter form would be found too.
    EXPECT_EQ(file.find(client.token.substr(4)), std::string::npos);
    // Finding the hash proves that the row did reach the file, which gives the missing token its
    // meaning.
    EXPECT_NE(file.find(hash), std::string::npos);
    auto reader = app().db.read_pool.lock();
    auto device = server::client_for_token(reader.conn(), client.token);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->id, client.id);
    EXPECT_EQ(device->name, "Pixel");
}

// The limit is counted from the last write: 2059 is 59 seconds after 2000 and changes nothing, not
// even the address, while 2060 is a full 60 seconds later and updates both.
TEST_F(Registry, LastUseIsWrittenAtMostOnceAMinute) {
    const auto client = add("Pixel", 1000);
    server::touch(state(), client.id, std::string("10.0.0.2"), 2000);
    server::touch(state(), client.id, std::string("10.0.0.3"), 2059);
    EXPECT_EQ(last_use(client.id), std::make_pair(std::optional<std::int64_t>(2000),
                                                  std::optional<std::string>("10.0.0.2")));
    server::touch(state(), client.id, std::string("10.0.0.4"), 2060);
    EXPECT_EQ(last_use(client.id), std::make_pair(std::optional<std::int64_t>(2060),
                                                  std::optional<std::string>("10.0.0.4")));
}

TEST_F(Registry, RevocationEndsTheTokenAndTheListPutsRevokedDevicesLast) {
    // Created at 1000, 2000 and 3000. The two live devices are never used, and the newer one,
    // Kept, is listed before Old.
    const auto old_phone = add("Old", 1000);
    const auto new_phone = add("New", 2000);
    const auto kept = add("Kept", 3000);
    // The revoked device was used last of all, yet it comes after every live device.
    server::touch(state(), new_phone.id, std::nullopt, 9000);
    EXPECT_EQ(call("POST", "/mobile/devices/" + new_phone.id + "/revoke").body, R"({"ok":true})");
    // Only a live device can be revoked, so a second attempt gets the same 404 status as an id
    // that was never issued.
    auto again = call("POST", "/mobile/devices/" + new_phone.id + "/revoke");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, R"({"error":{"code":"device_not_found","details":null,)"
                          R"("message":"no live device with this id"}})");
    // Revoking also removes the device from the last-use times held in memory.
    EXPECT_FALSE(link().touched.get().contains(new_phone.id));
    {
        auto reader = app().db.read_pool.lock();
        // The token stops working as soon as the device is revoked, though its row stays and still
        // appears in the list.
        EXPECT_FALSE(server::client_for_token(reader.conn(), new_phone.token));
        EXPECT_TRUE(server::client_for_token(reader.conn(), kept.token));
    }
    auto list = call("GET", "/mobile/devices");
    ASSERT_EQ(list.status, 200);
    auto devices = nlohmann::json::parse(list.body)["devices"];
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0]["id"], kept.id);
    EXPECT_EQ(devices[1]["id"], old_phone.id);
    EXPECT_EQ(devices[2]["id"], new_phone.id);
    EXPECT_TRUE(devices[2]["revokedAt"].is_number());
    EXPECT_EQ(devices[0]["platform"], "ios");
    EXPECT_TRUE(devices[0]["lastIp"].is_null());
    EXPECT_EQ(
        phone_tests::Phone::call("POST", "/mobile/devices/dev_0000000000000000/revoke").status,
        404);
}

} // namespace device_registry_test
