// Source kinds from stored texts and identifier prefixes; loose-file and folder-photo
// identifiers checked against the b3sum tool over the same byte layout; file facts.
#include "core/source/source_kind.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <utime.h>

namespace source_ids_test {

using source::SourceKind;

// Lowest byte first whatever the machine's own byte order: 4096 (0x1000) gives 00 10 and six more
// zero bytes. The zero bytes are part of the string.
std::string le64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(char(v >> (8 * i)));
    return out;
}

/// b3sum's digest of `bytes`, written to a file in `dir`.
std::string b3sum_of(const testing_support::TempDir& dir, const std::string& bytes) {
    // One file name for all calls, so each call's bytes take the place of the last ones in `dir`.
    const auto file = dir / "layout.bin";
    testing_support::write_file(file, bytes);
    auto out = testing_support::run_command("b3sum --no-names '" + file.string() + "'");
    EXPECT_EQ(out.exit_code, 0);
    // A digest is 32 bytes, printed as 64 hex digits; the cut drops the line end. With no output
    // the result is empty and the caller's comparison fails.
    return out.out.substr(0, 64);
}

// Looks for upper-case letters only, so digits and the prefix's colon pass. The cast matters
// because `isupper` is undefined for negative values.
bool is_lower_id(const std::string& id) {
    for (char c : id) {
        if (std::isupper(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

} // namespace source_ids_test

using namespace source_ids_test;

// Case and surrounding white space do not count, non-ASCII spaces included. The whole text must
// match: "lrcloudx" is not "lrcloud" and, like blank or unknown text, gives `lightroom`.
TEST(SourceKinds, FromKindText) {
    struct Case {
        const char* text;
        SourceKind kind;
    };
    static const Case cases[] = {
        {"", SourceKind::lightroom},
        {"   ", SourceKind::lightroom},
        {"Lightroom", SourceKind::lightroom},
        {"lrcloudx", SourceKind::lightroom},
        {" Folder\n", SourceKind::folder},
        {"\xC2\xA0" "apple\xE3\x80\x80", SourceKind::apple},
        {"INDEPENDENT", SourceKind::independent},
        {"google", SourceKind::google},
        {"lrcloud", SourceKind::lrcloud},
        {"havrel", SourceKind::havrel},
    };
    for (const auto& c : cases) EXPECT_EQ(source::from_kind(c.text), c.kind) << "[" << c.text << "]";
}

// Here the prefix must match exactly, with its colon and in lower case: "fp" and "FP:x" fall back
// to `lightroom`, while "fp:" with nothing after it is already a folder photo.
TEST(SourceKinds, FromPhotoIdentifier) {
    struct Case {
        const char* id;
        SourceKind kind;
    };
    static const Case cases[] = {
        {"fp", SourceKind::lightroom},
        {"FP:x", SourceKind::lightroom},
        {"fp:", SourceKind::folder},
        {"fs:abc", SourceKind::folder},
        {"ap:1", SourceKind::apple},
        {"gp:1", SourceKind::google},
        {"lc:1", SourceKind::lrcloud},
        {"if:00", SourceKind::independent},
        {"hv:3f2504e0-4f89-11d3-9a0c-0305e82c3301", SourceKind::havrel},
        {"5A0E2A6C-3C0D-4F3C-8C1B-1B9D8D4E2F11", SourceKind::lightroom},
    };
    for (const auto& c : cases) EXPECT_EQ(source::from_lr_id(c.id), c.kind) << c.id;
}

TEST(SourceKinds, TextFormsRoundTrip) {
    // The values 0 to 6 cover as many kinds as the first test names; a kind added after them needs
    // a higher bound here.
    for (int v = 0; v <= 6; ++v) {
        const auto kind = SourceKind(v);
        EXPECT_EQ(source::from_kind(source::kind_text(kind)), kind);
    }
}

TEST(PhotoIdentifiers, MatchB3sumOfTheirByteLayout) {
    WRENLO_REQUIRE(testing_support::missing_tool("b3sum"));
    testing_support::TempDir dir;
    // Built by count, because a string made from the literal "\0" would be empty and the
    // separators would vanish from the layout.
    const std::string nul(1, '\0');

    const std::string independent = source::new_independent_lr_id("/tmp/a b/ä.jpg", 1700000000, 4096);
    // Three characters of prefix and 64 hex digits.
    EXPECT_EQ(independent.size(), 67u);
    EXPECT_TRUE(is_lower_id(independent));
    // The layout is the path's bytes, a zero byte, the time, a zero byte and the size, each number
    // as eight bytes. Changing it would give the same file another identifier.
    EXPECT_EQ(independent, "if:" + b3sum_of(dir, "/tmp/a b/ä.jpg" + nul + le64(1700000000) + nul +
                                                     le64(4096)));
    // One more byte in size must give another identifier.
    EXPECT_NE(independent, source::new_independent_lr_id("/tmp/a b/ä.jpg", 1700000000, 4097));

    const std::string folder = source_scan::new_folder_lr_id("2024/Birds", "/r/2024/Birds/a.CR2",
                                                             77, -5, 1234);
    EXPECT_EQ(folder.size(), 67u);
    EXPECT_TRUE(is_lower_id(folder));
    // The source's name leads the layout here, and three numbers follow the path. The negative one
    // goes in as two's complement: -5 becomes fb and seven ff bytes.
    EXPECT_EQ(folder, "fp:" + b3sum_of(dir, "2024/Birds" + nul + "/r/2024/Birds/a.CR2" + nul +
                                                le64(77) + nul + le64(std::uint64_t(-5)) + nul +
                                                le64(1234)));
    EXPECT_NE(folder, source_scan::new_folder_lr_id("2024/Birds", "/r/2024/Birds/a.CR2", 78, -5,
                                                    1234));
}

TEST(FileFacts, StatsAndSignatures) {
    testing_support::TempDir dir;
    const auto photo = dir / "a.jpg";
    testing_support::write_file(photo, "12345");
    std::filesystem::create_symlink(photo, dir / "link.jpg");
    std::filesystem::create_directory(dir / "sub");

    const auto facts = source_scan::file_stat(photo);
    // Stops the test here if there is no value, since the lines below dereference it.
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size, 5u);
    EXPECT_NE(facts->ino, 0u);
    EXPECT_EQ(facts->ino, source_scan::windows_file_id(photo));
    // The quick form still returns facts but leaves the identity at 0, so a caller that needs one
    // has to get it separately.
    EXPECT_EQ(source_scan::file_stat_quick(photo)->ino, 0u);
    // A link and a folder both give facts, but with identity 0; a missing path gives no facts at
    // all.
    EXPECT_EQ(source_scan::file_stat(dir / "link.jpg")->ino, 0u);
    EXPECT_EQ(source_scan::file_stat(dir / "sub")->ino, 0u);
    EXPECT_FALSE(source_scan::file_stat(dir / "missing.jpg"));
    EXPECT_EQ(source_scan::windows_file_id(dir / "missing.jpg"), 0u);

    // One day before 1970: a time below zero is reported as 0.
    struct ::utimbuf old_times{-86400, -86400};
    ASSERT_EQ(::utime(photo.c_str(), &old_times), 0);
    EXPECT_EQ(source_scan::file_stat(photo)->mtime, 0);

    // Time, then size, the form stored rows keep; a missing companion has a text of its own, so
    // one that appears or goes away also changes the signature.
    EXPECT_EQ(source_scan::sidecar_sig_of(source_scan::CompanionStat{100, 20}), "100:20");
    EXPECT_EQ(source_scan::sidecar_sig_of(std::nullopt), "absent");
}
