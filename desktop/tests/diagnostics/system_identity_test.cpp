// System facts for reports: display adapters from a sysfs tree, the log's last panic lines.
#include "desktop/diagnostics/recent_panics.hpp"
#include "desktop/diagnostics/system_identity.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Lays out one slot as the display adapter search reads it: a folder per device with class, vendor
// and device files. Each value ends in a newline, as in real sysfs, so the reader must strip it,
// and the 0x prefix as well, to get 10de:2503.
void pci_device(const std::filesystem::path& root, const std::string& slot,
                const std::string& klass, const std::string& vendor, const std::string& device) {
    const auto dir = root / "bus" / "pci" / "devices" / slot;
    std::filesystem::create_directories(dir);
    write_file(dir / "class", klass + "\n");
    write_file(dir / "vendor", vendor + "\n");
    write_file(dir / "device", device + "\n");
}

TEST(SystemIdentity, DisplayAdaptersFromSysfs) {
    TempDir sys;
    // The leading byte 03 of the class marks a display controller and 02 a network controller, so
    // just the first slot may appear in the results.
    pci_device(sys.path(), "0000:01:00.0", "0x030000", "0x10de", "0x2503");
    pci_device(sys.path(), "0000:02:00.0", "0x020000", "0x8086", "0x15f3");

    EXPECT_EQ(server::display_adapter_names(sys.path(), std::nullopt),
              std::vector<std::string>{"display controller 10de:2503"});

    // A program in the place of lspci that names the adapter as `lspci -mm` does.
    const auto lspci = sys.path() / "lspci";
    // The script ignores its arguments and prints one fixed line. Its 01:00.0 has no PCI domain
    // but must still match slot 0000:01:00.0. The expected name joins the vendor and device fields
    // with a space and leaves out the class and the revision.
    write_file(lspci, "#!/bin/sh\necho '01:00.0 \"VGA compatible controller\" \"NVIDIA "
                      "Corporation\" \"GA106 [GeForce RTX 3060]\" -ra1 \"\" \"\"'\n");
    // Without the execute bit the script could not be started, and the search would give the ids
    // instead of the name.
    std::filesystem::permissions(lspci, std::filesystem::perms::owner_all);
    EXPECT_EQ(server::display_adapter_names(sys.path(), lspci),
              std::vector<std::string>{"NVIDIA Corporation GA106 [GeForce RTX 3060]"});

    // One that names nothing leaves the ids; a missing one too.
    write_file(lspci, "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(server::display_adapter_names(sys.path(), lspci),
              std::vector<std::string>{"display controller 10de:2503"});
    EXPECT_EQ(server::display_adapter_names(sys.path(), sys.path() / "absent"),
              std::vector<std::string>{"display controller 10de:2503"});

    TempDir bare;
    // A tree with a network card alone gives nullopt, not an empty vector, and so does a root that
    // does not exist.
    pci_device(bare.path(), "0000:02:00.0", "0x020000", "0x8086", "0x15f3");
    EXPECT_EQ(server::display_adapter_names(bare.path(), std::nullopt), std::nullopt);
    EXPECT_EQ(server::display_adapter_names(bare.path() / "none", std::nullopt), std::nullopt);
}

TEST(RecentPanics, LastFiveOfTheLogTail) {
    TempDir dir;
    std::string log;
    log += "old PANIC at early.cpp:1\n";
    // About a megabyte of filler puts the first panic line far outside the tail that is read.
    while (log.size() < 1'000'000)
        log += "an ordinary line of the application log, long enough to fill it up\n";
    // Seven panics against a limit of five: 1 and 2 drop out and 3 to 7 stay, oldest first. The
    // CRLF ending checks that no carriage return is left on a returned line.
    for (int i = 1; i <= 7; ++i)
        log += "2026-01-01 PANIC at file.cpp:" + std::to_string(i) + "\r\nfiller\n";
    write_file(dir.path() / "app.log", log);

    const auto lines = server::panic_lines_in(dir.path() / "app.log");
    const std::vector<std::string> expected = {
        "2026-01-01 PANIC at file.cpp:3", "2026-01-01 PANIC at file.cpp:4",
        "2026-01-01 PANIC at file.cpp:5", "2026-01-01 PANIC at file.cpp:6",
        "2026-01-01 PANIC at file.cpp:7"};
    EXPECT_EQ(lines, expected);

    // Only the last 64 KiB counts: a panic line before that is not seen.
    std::string old = "PANIC at gone.cpp:1\n" + std::string(70'000, 'x') + "\n";
    EXPECT_TRUE(server::panic_lines_of(old).empty());
    EXPECT_TRUE(server::panic_lines_in(dir.path() / "missing.log").empty());
    EXPECT_TRUE(server::panic_lines_in(std::nullopt).empty());
}

} // namespace
