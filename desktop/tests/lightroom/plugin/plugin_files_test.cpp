// The shipped Lightroom plug-in: where its folder is found and the version its init file declares.
#include "desktop/lightroom/plugin_files.hpp"

#include "core/tests/support/test_support.hpp"
#include "desktop/shell/headless_shell.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

// Binary mode keeps the bytes as given. In text mode some platforms would turn each line feed into
// CR LF and blur the difference between the plain and crlf cases.
void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(PluginFiles, VersionIsReadFromTheFirstLineNamingIt) {
    struct Case {
        const char* name;
        std::optional<std::string_view> init; // PluginInit.lua's bytes; none: no file
        std::optional<std::string> version;
    };
    // The first line that contains PLUGIN_VERSION decides, and its value is what follows the first
    // double quote. Single quotes are passed over, so 'a' .. "0.9" gives 0.9. With no closing
    // quote the value ends at the line end, without the carriage return. Empty quotes give an
    // empty version, which differs from none, and one invalid byte anywhere rejects the file.
    static const Case cases[] = {
        {"plain", "local x = 1\nPLUGIN_VERSION = \"1.4.2\"\nreturn {}\n", "1.4.2"},
        {"crlf", "-- init\r\nPLUGIN_VERSION = \"2.0.1\"\r\nreturn {}\r\n", "2.0.1"},
        {"one quote runs to the end of the line", "PLUGIN_VERSION = \"3.1\r\nnext = \"x\"\n",
         "3.1"},
        {"last line without line feed", "PLUGIN_VERSION = 'a' .. \"0.9\"", "0.9"},
        {"empty between quotes", "PLUGIN_VERSION = \"\"\n", ""},
        {"no quotes", "PLUGIN_VERSION = 7\n", std::nullopt},
        {"only the first matching line counts",
         "PLUGIN_VERSION = VERSION_TABLE\nPLUGIN_VERSION = \"1.0\"\n", std::nullopt},
        {"first of two versions",
         "x = \"a\"\nPLUGIN_VERSION = \"1.0\"\n-- PLUGIN_VERSION \"2.0\"\n", "1.0"},
        {"no version line", "return { VERSION = \"1.0\" }\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"missing file", std::nullopt, std::nullopt},
        {"not UTF-8", "-- \xff\xfe\nPLUGIN_VERSION = \"1.0\"\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir folder;
        if (c.init) write(folder / "PluginInit.lua", *c.init);
        EXPECT_EQ(server::plugin_version_in(folder.path()), c.version);
    }
}

TEST(PluginFiles, ShippedFolderIsTheResourcesOneWhenItExists) {
    // The fallback lies in the source tree. Paths are normalized on both sides because the same
    // folder may be spelled with different dots and separators.
    const auto development =
        (testing_support::source_dir() / "lightroom-plugin/Wrenlo.lrplugin").lexically_normal();

    testing_support::TempDir resources;
    // A resource folder that exists is not enough: without the plug-in inside it the lookup falls
    // back, just as it does when no resource folder is set.
    shell::HeadlessShell without_plugin({.resource_dir = resources.path()});
    EXPECT_EQ(server::plugin_source_dir(without_plugin).lexically_normal(), development);
    shell::HeadlessShell without_resources({});
    EXPECT_EQ(server::plugin_source_dir(without_resources).lexically_normal(), development);

    // The same resource folder now gains the plug-in, so its presence is the one thing that
    // changes the answer.
    write(resources / "Wrenlo.lrplugin/PluginInit.lua", "PLUGIN_VERSION = \"5.2.0\"\n");
    shell::HeadlessShell shipped({.resource_dir = resources.path()});
    EXPECT_EQ(server::plugin_source_dir(shipped), resources / "Wrenlo.lrplugin");
    EXPECT_EQ(server::bundled_plugin_version(shipped), "5.2.0");
}

} // namespace
