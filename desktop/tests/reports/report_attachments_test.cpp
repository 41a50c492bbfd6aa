// The report's files: the strict decoding with its limits and error objects, the lenient one of
// the saved report, and the cleaned names both keep.
#include "desktop/reports/report_attachments.hpp"

#include "core/common/base64.hpp"

#include <gtest/gtest.h>

namespace {

using server::ReportBugAttachment;

ReportBugAttachment file(std::string name, std::string_view bytes) {
    return {std::move(name), common::base64_encode(bytes)};
}

TEST(ReportAttachments, StrictDecodingRefusesTheFirstBadFile) {
    // 100 bytes make 136 base64 characters, so the line break put in after 76 of them falls inside
    // text that is otherwise valid.
    const std::string line_broken = common::base64_encode(std::string(100, 'a'));
    struct Case {
        std::vector<ReportBugAttachment> attachments;
        int status;
        std::string body;
    };
    // Five good files are refused for their count alone. Empty data, a line break, missing padding
    // ("YQ" for "YQ==") and a data URL prefix all make a file unreadable. The error repeats the
    // name as it was sent, path included, not the cleaned one.
    const Case cases[] = {
        {std::vector<ReportBugAttachment>(5, file("a.png", "x")), 400,
         R"({"error":"too_many_attachments","max":4,"ok":false})"},
        {{file("a.png", "x"), {"b.png", ""}},
         400,
         R"({"error":"attachment_unreadable","name":"b.png","ok":false})"},
        {{{"c:\\x\\c.txt", line_broken.substr(0, 76) + "\n" + line_broken.substr(76)}},
         400,
         R"({"error":"attachment_unreadable","name":"c:\\x\\c.txt","ok":false})"},
        {{{"d.txt", "YQ"}}, 400, R"({"error":"attachment_unreadable","name":"d.txt","ok":false})"},
        {{{"e.txt", "data:text/plain;base64,YQ=="}},
         400,
         R"({"error":"attachment_unreadable","name":"e.txt","ok":false})"},
    };
    for (const auto& c : cases) {
        auto decoded = server::decode_user_attachments(c.attachments);
        ASSERT_FALSE(decoded) << c.body;
        EXPECT_EQ(decoded.error().status, c.status);
        EXPECT_EQ(decoded.error().body, c.body);
    }
    // No attachments at all is a success with an empty list, not an error.
    EXPECT_TRUE(server::decode_user_attachments({})->empty());
}

TEST(ReportAttachments, SizeLimitCountsDecodedBytes) {
    // The base64 text of this file is 27,962,028 characters long, so a check on the encoded length
    // would wrongly refuse it.
    const std::string at_limit(20'971'520, 'z'); // 20 MiB
    auto kept = server::decode_user_attachments({file("big.bin", at_limit)});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at(0).second.size(), 20'971'520u);
    // One byte more is refused, and the answer gives the decoded size, 20971521.
    auto refused = server::decode_user_attachments({file("big.bin", at_limit + "z")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 413);
    EXPECT_EQ(refused.error().body, R"({"error":"attachment_too_large","limit":20971520,)"
                                    R"("name":"big.bin","ok":false,"size":20971521})");
}

TEST(ReportAttachments, NamesAreCleanedAndBrokenFilesSkippedLeniently) {
    struct Case {
        std::string name;
        std::string cleaned;
    };
    // Only the part after the last slash or backslash is kept, then the dots around it go:
    // "C:\\a\\..x.." becomes "..x.." and then "x". A name with nothing left becomes "attachment",
    // quotes are dropped and 130 characters are cut to 120.
    const Case cases[] = {
        {"C:\\a\\..x..", "x"},
        {"...", "attachment"},
        {"photos/2024/b.png", "b.png"},
        {"say \"hi\".txt", "say hi.txt"},
        {std::string(130, 'n'), std::string(120, 'n')},
    };
    for (const auto& c : cases) {
        auto decoded = server::decode_user_attachments({file(c.name, "x")});
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->at(0).first, c.cleaned);
    }
    // "!!" is not base64 and the third file is empty. Both are skipped without an error, and the
    // good files keep their order.
    const auto lenient = server::decode_attachments_lenient(
        {file("one.txt", "1"), {"broken.txt", "!!"}, {"empty.txt", ""}, file("two.txt", "2")});
    EXPECT_EQ(lenient, (std::vector<server::ReportFile>{{"one.txt", "1"}, {"two.txt", "2"}}));
}

} // namespace
