// The desktop entry and the scheme handler registered at every start: a start that finds them in
// place changes no file, and a user's linked mimeapps.list stays a link.
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/platform/page_opener.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Registers the program in a private home and looks at the two files left behind, the desktop
// entry and mimeapps.list. start() runs the two steps in their order: writing the entry returns
// the file name that the second step then sets as the handler. To see whether a second start
// writes, a test ages a file, keeps its Stamp and compares it with the one after the start. The
// last test feeds text straight to the function that edits the list and needs neither files nor
// xdg-mime.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened reads as an empty string, so a missing file shows as a failed
    // text comparison and not as an error.
    out << in.rdbuf();
    return out.str();
}

void write_all(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool xdg_mime_installed() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (::access((fs::path(dir) / "xdg-mime").c_str(), X_OK) == 0) return true;
    return false;
}

// A file's identity and modification time, set into the past first so that any rewrite shows.
struct Stamp {
    // The inode gives away a file replaced by a rename, the time one written in place; a test for
    // "not rewritten" needs both.
    ino_t inode = 0;
    timespec mtime{};
    bool operator==(const Stamp& other) const {
        return inode == other.inode && mtime.tv_sec == other.mtime.tv_sec &&
               mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

// lstat and not stat: for a link this is the stamp of the link itself, so the link and the file
// behind it can be watched apart.
Stamp stamp_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}

// Without the ageing, a rewrite so soon after the first write that both fall into one clock tick
// would leave the time as it was. The no-follow flag ages the link itself, in step with stamp_of.
Stamp aged_stamp(const fs::path& path) {
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW), 0) << path;
    return stamp_of(path);
}

// A private HOME with the generic desktop, an executable the entry can name and another entry
// for the scheme.
class SchemeRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xdg_mime_installed()) GTEST_SKIP() << "xdg-mime is not installed";
        // The data and config folders point into the temporary home, which keeps the user's own
        // lists out of the test. The desktop variables unset here are those by which xdg-mime
        // recognises a desktop; left in place, it could turn to that desktop's own tools.
        env_.set("HOME", home_.path().string())
            .set("XDG_DATA_HOME", (home_.path() / "share").string())
            .set("XDG_CONFIG_HOME", (home_.path() / "config").string())
            .set("XDG_DATA_DIRS", (home_.path() / "system").string())
            .set("XDG_CONFIG_DIRS", (home_.path() / "system-config").string())
            .unset("XDG_CURRENT_DESKTOP")
            .unset("DESKTOP_SESSION")
            .unset("KDE_FULL_SESSION")
            .unset("GNOME_DESKTOP_SESSION_ID")
            .unset("DBUS_SESSION_BUS_ADDRESS")
            .unset("DISPLAY");
        fs::create_directories(home_.path() / "config");
        executable_ = home_.path() / "bin" / "wrenlo";
        fs::create_directories(executable_.parent_path());
        write_all(executable_, "#!/bin/sh\n");
        fs::permissions(executable_, fs::perms::owner_all);
        // Another program of the system takes the scheme until the first start.
        const fs::path other = home_.path() / "system/applications/other.desktop";
        fs::create_directories(other.parent_path());
        write_all(other,
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=" + executable_.string() +
                      " %u\nInitialPreference=5\nMimeType=x-scheme-handler/wrenlo;\n");
    }

    // What a start does: the entry, then the handler of each scheme.
    void start() {
        // A failed ASSERT here leaves start() and not the test that called it.
        auto entry =
            platform::write_desktop_entry("org.wrenlo.app", "Wrenlo", executable_, {"wrenlo"});
        ASSERT_TRUE(entry) << entry.error().message;
        EXPECT_EQ(*entry, "org.wrenlo.app.desktop");
        auto set = platform::set_default_scheme_handler(*entry, {"wrenlo"});
        ASSERT_TRUE(set) << set.error().message;
    }

    fs::path entry_file() const {
        return home_.path() / "share/applications/org.wrenlo.app.desktop";
    }
    fs::path list_file() const { return home_.path() / "config/mimeapps.list"; }

    // Members are destroyed in reverse order, so env_ goes first, while the folder its variables
    // name is still owned by home_.
    testing_support::TempDir home_;
    testing_support::ScopedEnv env_;
    fs::path executable_;
};

TEST_F(SchemeRegistration, ASecondStartRewritesNeitherFile) {
    start();
    // Without this check the stamps could match simply because neither start had set the scheme.
    ASSERT_NE(read_all(list_file()).find("x-scheme-handler/wrenlo=org.wrenlo.app.desktop"),
              std::string::npos)
        << read_all(list_file());
    const Stamp entry = aged_stamp(entry_file());
    const Stamp list = aged_stamp(list_file());

    start();
    EXPECT_TRUE(stamp_of(entry_file()) == entry);
    EXPECT_TRUE(stamp_of(list_file()) == list);
}

TEST_F(SchemeRegistration, AChangedEntryIsWrittenAgain) {
    start();
    write_all(entry_file(), "[Desktop Entry]\nType=Application\nName=Old\n");
    start();
    EXPECT_NE(read_all(entry_file()).find("\nName=Wrenlo\n"), std::string::npos)
        << read_all(entry_file());
}

TEST_F(SchemeRegistration, ALinkedListStaysALinkAndItsFileGetsTheScheme) {
    // The user keeps their configuration in a folder of their own and links it in (relatively).
    const fs::path kept = home_.path() / "dotfiles" / "mimeapps.list";
    fs::create_directories(kept.parent_path());
    write_all(kept, "[Added Associations]\ntext/plain=editor.desktop;\n\n"
                    "[Default Applications]\ntext/html=browser.desktop\n"
                    "x-scheme-handler/wrenlo=other.desktop\n");
    // A relative target counts from the folder of the link, config, so ".." leads to the home.
    fs::create_symlink("../dotfiles/mimeapps.list", list_file());

    start();
    ASSERT_TRUE(fs::is_symlink(list_file()));
    EXPECT_EQ(read_all(kept), "[Added Associations]\ntext/plain=editor.desktop;\n\n"
                              "[Default Applications]\ntext/html=browser.desktop\n"
                              "x-scheme-handler/wrenlo=org.wrenlo.app.desktop\n");
    const Stamp link = aged_stamp(list_file());
    const Stamp target = aged_stamp(kept);

    start();
    EXPECT_TRUE(fs::is_symlink(list_file()));
    EXPECT_TRUE(stamp_of(list_file()) == link);
    EXPECT_TRUE(stamp_of(kept) == target);
}

TEST_F(SchemeRegistration, ALinkToAFileNotYetMadeGetsTheFile) {
    const fs::path kept = home_.path() / "dotfiles" / "mimeapps.list";
    fs::create_directories(kept.parent_path());
    // The folder exists but the file does not, so the link dangles until the start writes through
    // it.
    fs::create_symlink(kept, list_file());

    start();
    EXPECT_TRUE(fs::is_symlink(list_file()));
    EXPECT_EQ(read_all(kept), "[Default Applications]\n"
                              "x-scheme-handler/wrenlo=org.wrenlo.app.desktop\n");
}

TEST_F(SchemeRegistration, ALinkThatLeadsNowhereFailsAndStays) {
    // Two links naming each other: nothing to write into.
    const fs::path other = home_.path() / "config" / "loop.list";
    fs::create_symlink(other, list_file());
    fs::create_symlink(list_file(), other);

    // start() is no use here, since it asserts success. The entry is written as usual; the failure
    // belongs to the second step alone.
    auto entry = platform::write_desktop_entry("org.wrenlo.app", "Wrenlo", executable_, {"wrenlo"});
    ASSERT_TRUE(entry);
    EXPECT_FALSE(platform::set_default_scheme_handler(*entry, {"wrenlo"}));
    EXPECT_TRUE(fs::is_symlink(list_file()));
    EXPECT_EQ(fs::read_symlink(list_file()), other);
    EXPECT_EQ(fs::read_symlink(other), list_file());
}

TEST(MimeappsWithDefault, SetsTheFirstLineOfTheDefaultsAndKeepsTheRest) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Two of the cases worth tracing: a new line goes to the end of the defaults section, ahead of
    // the blank line before the next one; and with the type listed twice, the first line takes the
    // new value in its place and the second is dropped.
    static const Case cases[] = {
        {"", "[Default Applications]\nx-scheme-handler/wrenlo=w.desktop\n"},
        {"[Added Associations]\na/b=c.desktop;\n",
         "[Added Associations]\na/b=c.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/wrenlo=w.desktop\n"},
        {"[Default Applications]\na/b=c.desktop\n\n[Added Associations]\nd/e=f.desktop;\n",
         "[Default Applications]\na/b=c.desktop\nx-scheme-handler/wrenlo=w.desktop\n\n"
         "[Added Associations]\nd/e=f.desktop;\n"},
        {"[Default Applications]\nx-scheme-handler/wrenlo=old.desktop\na/b=c.desktop\n"
         "x-scheme-handler/wrenlo=older.desktop\n",
         "[Default Applications]\nx-scheme-handler/wrenlo=w.desktop\na/b=c.desktop\n"},
        // Another section's line for the type is not the default's.
        {"[Added Associations]\nx-scheme-handler/wrenlo=old.desktop;\n",
         "[Added Associations]\nx-scheme-handler/wrenlo=old.desktop;\n\n"
         "[Default Applications]\nx-scheme-handler/wrenlo=w.desktop\n"},
        // A longer scheme that starts with the same letters is another type.
        {"[Default Applications]\nx-scheme-handler/wrenlox=o.desktop\n",
         "[Default Applications]\nx-scheme-handler/wrenlox=o.desktop\n"
         "x-scheme-handler/wrenlo=w.desktop\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::mimeapps_with_default(c.text, "x-scheme-handler/wrenlo", "w.desktop"),
                  c.expected)
            << c.text;
}

} // namespace
