// The credential store without a Secret Service: one private file per entry, written whole, with
// one log line when a file is first made; the in-memory store of the tests.
#include "desktop/platform/credentials.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace credentials_test {

namespace credentials = platform::credentials;

TEST(Credentials, PrivateFilesWithoutASessionBus) {
    server_tests::test_home();
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    // With no bus address and a runtime folder that was never created, no session bus can be
    // found, so the store falls back to files. The configuration folder is moved into the
    // temporary one, away from the user's own entries.
    env.unset("DBUS_SESSION_BUS_ADDRESS")
        .set("XDG_RUNTIME_DIR", (dir / "run").string())
        .set("XDG_CONFIG_HOME", (dir / "config").string());
    // The file is named after the user first and then the service. The space becomes "%20" and the
    // slash "%2F", so a user name cannot lead into a subfolder.
    const auto file = credentials::entry_file("svc.name", "us er/1");
    EXPECT_EQ(file, dir / "config/io.vuda.Wrenlo/credentials/us%20er%2F1.svc.name");

    // The result has two layers: the star takes the outcome of the call, and the value inside is
    // empty when there is no such entry.
    EXPECT_FALSE(*credentials::load("svc.name", "us er/1"));
    ASSERT_TRUE(credentials::store("svc.name", "us er/1", "first"));
    // A second store replaces the first value, and the line break has to come back unchanged.
    ASSERT_TRUE(credentials::store("svc.name", "us er/1", "second\nline"));
    EXPECT_EQ(*credentials::load("svc.name", "us er/1"), "second\nline");
    EXPECT_FALSE(*credentials::load("svc.name", "other"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& folder :
         {dir / "config/io.vuda.Wrenlo", dir / "config/io.vuda.Wrenlo/credentials"}) {
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    // Two stores went into this file, but only the one that created it is logged.
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), "kept in " + file.string()), 1u);

    ASSERT_TRUE(credentials::remove("svc.name", "us er/1"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(*credentials::load("svc.name", "us er/1"));
    EXPECT_TRUE(credentials::remove("svc.name", "us er/1")) << "removing nothing is no failure";

    // A configuration folder that cannot be made: the system's text.
    testing_support::write_file(dir / "blocked", "");
    // "blocked" is a regular file, so no folder can be made below it.
    env.set("XDG_CONFIG_HOME", (dir / "blocked").string());
    auto refused = credentials::store("svc.name", "u", "s");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("Not a directory"), std::string::npos)
        << refused.error().message;
}

TEST(Credentials, TheTestSeamSwapsTheStore) {
    // The store is replaced for the whole process, so the calls below reach neither files nor a
    // secret service.
    credentials::set_store_for_tests(credentials::memory_store());
    ASSERT_TRUE(credentials::store("s", "u", "secret"));
    EXPECT_EQ(*credentials::load("s", "u"), "secret");
    EXPECT_FALSE(*credentials::load("s", "v"));
    ASSERT_TRUE(credentials::remove("s", "u"));
    EXPECT_FALSE(*credentials::load("s", "u"));
    // Null takes the memory store out again, so that later tests do not run against it.
    credentials::set_store_for_tests(nullptr);
}

} // namespace credentials_test
