// The session loop's own answer head against Beast's serializer: the same bytes on the wire for
// every answer it writes itself, and Beast kept for the rest.
#include "desktop/server/session_loop.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using server::Response;

// One row of the answer tables below. The `what` text is printed when a row fails, and `body`
// holds the full body even when `head_only` keeps it off the wire.
struct Answer {
    const char* what;
    unsigned version;
    int status;
    server::Headers headers;
    std::string body;
    bool head_only;
    bool keep_alive;
};

// The reference side of the comparison: Beast serializes the same answer into a string stream,
// giving the head and, unless `head_only` is set, the body as one string.
std::string by_beast(Answer answer) {
    Response res{answer.status, answer.headers, answer.body, nullptr};
    std::ostringstream wire;
    wire << server::beast_answer(answer.version, res, answer.head_only, answer.keep_alive);
    return wire.str();
}

// Each row is written by both paths and compared byte for byte, so header order, letter case of
// names, trimming and line ends must all agree. For example, the value " text/plain;
// charset=utf-8\t" must lose its outer blanks just as Beast's output does, and the two "vary"
// headers must not be merged unless Beast merges them.
TEST(AnswerHead, SameBytesAsBeast) {
    const std::vector<Answer> answers = {
        {"json kept alive", 11, 200, {{"content-type", "application/json"}}, R"({"ok":true})",
         false, true},
        {"not found, closing", 11, 404, {}, "", false, false},
        {"values trimmed, names as given", 11, 500,
         {{"content-type", " text/plain; charset=utf-8\t"}, {"X-Thing", "\t a b  "}},
         "unexpected failure", false, true},
        {"several headers of one name", 11, 405,
         {{"allow", "GET,HEAD"}, {"vary", "origin"}, {"vary", "accept-encoding"}}, "", false,
         true},
        {"HEAD: the length of the body not sent", 11, 200, {{"content-type", "image/jpeg"}},
         std::string(1234, 'x'), true, true},
        {"a status without a reason", 11, 299, {}, "x", false, true},
        {"an empty header value", 11, 401, {{"www-authenticate", ""}}, "no", false, false},
    };
    for (const Answer& answer : answers) {
        Response res{answer.status, answer.headers, answer.body, nullptr};
        // The buffer starts with old text, so a head that is appended instead of replacing the
        // content fails every row.
        std::string head = "left from the last answer";
        // The length passed is that of the whole body even for HEAD: that row announces 1234 bytes
        // while none of them follow.
        ASSERT_TRUE(server::write_plain_head(head, answer.version, res, res.body.size(),
                                              answer.keep_alive))
            << answer.what;
        const std::string wire = head + (answer.head_only ? "" : answer.body);
        EXPECT_EQ(wire, by_beast(answer)) << answer.what;
    }
}

// A false result means the head was not written here and Beast has to serialize the answer. The
// rows cover another protocol version, statuses with their own body rules, and headers that would
// clash with the framing or connection lines. "Content-Length" is in mixed case and the other
// names in lowercase, so matching a single spelling style would miss a row.
TEST(AnswerHead, LeavesTheSpecialCasesToBeast) {
    const std::vector<Answer> answers = {
        {"HTTP/1.0", 10, 200, {}, "x", false, true},
        {"no content", 11, 204, {}, "", false, true},
        {"not modified", 11, 304, {{"etag", "\"1\""}}, "", false, true},
        {"switching protocols", 11, 101, {}, "", false, true},
        {"a length of its own", 11, 200, {{"Content-Length", "1"}}, "x", false, true},
        {"a transfer encoding", 11, 200, {{"transfer-encoding", "gzip"}}, "x", false, true},
        {"a connection header", 11, 200, {{"connection", "upgrade"}}, "x", false, true},
    };
    for (const Answer& answer : answers) {
        Response res{answer.status, answer.headers, answer.body, nullptr};
        std::string head;
        EXPECT_FALSE(server::write_plain_head(head, answer.version, res, res.body.size(),
                                               answer.keep_alive))
            << answer.what;
    }
}

} // namespace
