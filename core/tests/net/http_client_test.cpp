// The HTTPS client against the local HTTPS stand-in: methods and bodies, headers, redirects,
// time-outs, cancelling and failures.
#include "core/net/http_client.hpp"

#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net_test {

using json = nlohmann::json;

/// The stand-in and a client trusting its CA.
class Service {
public:
    Service() {
        env_.set("WRENLO_CA_FILE", server.ca().string());
        auto made = net::HttpClient::create(std::chrono::seconds(20));
        EXPECT_TRUE(made) << made.error().message;
        client.emplace(std::move(*made));
    }
    // Drops the leading slash of path, so root() has to end with one: "/r" is appended as "r". The
    // path must not be empty, because substr(1) would throw.
    std::string url(const std::string& path) const { return server.root() + path.substr(1); }
    // Gives the latest recorded request, or a null json when none has arrived.
    json last() const {
        auto all = server.requests();
        return all.empty() ? json() : all.back();
    }

    // Declared before client and therefore destroyed after it, so the server outlives the client's
    // connections.
    testing_support::ResourceServer server;
    // Optional because create can fail and must wait for the CA variable; the constructor body
    // fills it.
    std::optional<net::HttpClient> client;

private:
    testing_support::ScopedEnv env_;
};

TEST(HttpClient, SendsEachMethodWithItsBody) {
    Service service;
    service.server.set_routes(
        {{"/r", {{"status", 201}, {"body", "made"}, {"headers", {{"X-Id", "7"}}}}}});
    struct Case {
        const char* method;
        // Chooses which body field of the request is filled; "" leaves them all unset.
        const char* body_kind;
        const char* content_type; // prefix of the recorded one; "" for none
        const char* body;         // recorded body; nullptr: not compared
    };
    // In the form case the blank of "a b&c" becomes %20 and the & becomes %26, so it cannot be
    // taken for the separator before n=1. The JSON text must arrive exactly as given.
    static const Case cases[] = {
        {"GET", "", "", ""},
        {"POST", "", "", ""},
        {"POST", "json", "application/json", R"({"a":1})"},
        {"PUT", "form", "application/x-www-form-urlencoded", "q=a%20b%26c&n=1"},
        {"DELETE", "raw", "text/plain", "gone"},
        {"POST", "multipart", "multipart/form-data", nullptr},
    };
    for (const Case& c : cases) {
        net::Request request;
        request.method = c.method;
        request.url = service.url("/r");
        const std::string kind = c.body_kind;
        if (kind == "json") request.json = R"({"a":1})";
        if (kind == "form") request.form = {{"q", "a b&c"}, {"n", "1"}};
        if (kind == "raw")
            request.raw = std::make_pair(std::string("text/plain"), std::string("gone"));
        // The first part leaves file name and type empty and is a plain field; the second has both
        // and must be sent as a file.
        if (kind == "multipart")
            request.multipart = {{"note", "hello", "", ""},
                                 {"file", "bytes", "a.txt", "text/plain"}};
        auto answer = service.client->send(request);
        ASSERT_TRUE(answer) << c.method << " " << kind << ": " << answer.error().message;
        EXPECT_EQ(answer->status, 201);
        EXPECT_EQ(answer->body, "made");
        // The route sends X-Id and the lookup asks for x-id, so header names have to match
        // whatever their case.
        EXPECT_EQ(answer->header("x-id"), "7");
        const json got = service.last();
        EXPECT_EQ(got["method"], c.method) << kind;
        // value() falls back to "" when no content type was recorded, which is what the cases
        // without a body expect.
        const std::string type = got["headers"].value("content-type", "");
        if (*c.content_type)
            EXPECT_TRUE(type.starts_with(c.content_type)) << type;
        else
            EXPECT_EQ(type, "") << c.method;
        if (c.body) {
            EXPECT_EQ(got["body"], c.body) << c.method << " " << kind;
        }
        if (kind == "form") {
            EXPECT_EQ(got["form"], json({{"q", "a b&c"}, {"n", "1"}}));
        }
        // The body contains a boundary that the test does not know, so it looks for fragments
        // instead of comparing the whole.
        if (kind == "multipart") {
            const std::string body = got["body"];
            EXPECT_NE(body.find(R"(name="note")"), std::string::npos) << body;
            EXPECT_NE(body.find(R"(filename="a.txt")"), std::string::npos) << body;
            EXPECT_NE(body.find("bytes"), std::string::npos) << body;
        }
    }
    // The route exists, so the refusal has to come from the method: PATCH is expected to end as
    // invalid_argument.
    net::Request unknown;
    unknown.method = "PATCH";
    unknown.url = service.url("/r");
    EXPECT_EQ(service.client->send(unknown).error().code, Errc::invalid_argument);
}

TEST(HttpClient, HeadersOfClientAndRequestAndAHiddenAuthorization) {
    Service service;
    service.server.set_routes({{"/h", {{"status", 200}}}});
    // The first two headers belong to the client, the next ones to this request alone. All of them
    // must reach the server together.
    service.client->set_user_agent("Wrenlo/1.1.0 (linux)");
    service.client->add_header({"X-Client", "c"});
    net::Request request;
    request.url = service.url("/h");
    request.headers = {{"X-Request", "r"}};
    request.authorization = "Bearer s3cret-value";
    ASSERT_TRUE(service.client->send(request));
    const json headers = service.last()["headers"];
    EXPECT_EQ(headers["user-agent"], "Wrenlo/1.1.0 (linux)");
    EXPECT_EQ(headers["x-client"], "c");
    EXPECT_EQ(headers["x-request"], "r");
    EXPECT_EQ(headers["authorization"], "Bearer s3cret-value");

    // A failed request names neither the Authorization value nor other sensitive headers.
    service.server.set_routes({{"/h", {{"mode", "drop"}}}});
    // The third value marks the header as sensitive. The Authorization value set earlier is still
    // in the request, so the error text has two values to keep out.
    request.headers = {{"X-Key", "k3y-value", true}};
    auto failed = service.client->send(request);
    ASSERT_FALSE(failed);
    // Searching for a fragment also catches a value that is printed only in part.
    EXPECT_EQ(failed.error().message.find("s3cret"), std::string::npos);
    EXPECT_EQ(failed.error().message.find("k3y"), std::string::npos);
}

TEST(HttpClient, RedirectsAreFollowedUnlessTheRequestSaysNo) {
    Service service;
    service.server.set_routes(
        {{"/from", {{"status", 302}, {"headers", {{"Location", service.url("/to")}}}}},
         {"/to", {{"status", 200}, {"body", "here"}}}});
    net::Request request;
    request.url = service.url("/from");
    auto followed = service.client->send(request);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "here");
    request.follow_redirects = false;
    auto kept = service.client->send(request);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 302);
    EXPECT_EQ(kept->header("location"), service.url("/to"));
    // The one hit comes from the first send. A second would mean that the 302 was followed
    // although the request said no.
    EXPECT_EQ(service.server.requests_to("/to"), 1u);
}

TEST(HttpClient, TimeOutsAndCancelEndAWaitingRequest) {
    Service service;
    // The answer is held back for longer than the limits below, so a limit or the cancel callback
    // has to end each request.
    service.server.set_routes({{"/slow", {{"status", 200}, {"delay", 30}}}});
    net::Request request;
    request.url = service.url("/slow");
    request.timeout = std::chrono::milliseconds(300);
    auto timed_out = service.client->send(request);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().code, Errc::timeout);

    // The same request is used again, so the earlier limit must go: 300 ms would run out before
    // the idle limit of one second, and both give the same error code.
    request.timeout.reset();
    request.idle_limit = std::chrono::seconds(1);
    auto idle = service.client->send(request);
    ASSERT_FALSE(idle);
    EXPECT_EQ(idle.error().code, Errc::timeout);

    request.idle_limit.reset();
    int polls = 0;
    request.cancelled = [&polls] { return ++polls > 3; };
    auto cancelled = service.client->send(request);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, Errc::cancelled);
    // The callback returns false for polls 1 to 3 and true on the fourth. An exact 4 shows that it
    // is not asked again once it has said yes.
    EXPECT_EQ(polls, 4);

    polls = 0;
    // Here the cancel callback is the last argument and says yes on the third poll, while no head
    // has arrived yet.
    auto stream = service.client->get_stream(
        service.url("/slow"), std::nullopt, [](long, auto) { return net::BodyUse::read; },
        [](std::string_view) { return true; }, [&polls] { return ++polls > 2; });
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().code, Errc::cancelled);
}

TEST(HttpClient, StreamHandsOverTheFinalHeadBeforeTheBody) {
    Service service;
    service.server.set_routes(
        {{"/from", {{"status", 302}, {"headers", {{"Location", service.url("/slow")}}}}},
         {"/slow",
          {{"status", 206},
           {"body", "0123456789"},
           {"mode", "cut"},
           {"cut", 0},
           {"stall", 30},
           {"headers", {{"Content-Range", "bytes 5-14/15"}}}}}});
    net::Request request;
    request.url = service.url("/from");
    request.headers = {{"Range", "bytes=5-"}};
    std::optional<net::Answer> head;
    std::optional<std::uint64_t> length;
    // The body never comes: the head alone must have arrived when the request is given up.
    request.cancelled = [&head] { return head.has_value(); };
    auto streamed = service.client->stream(
        request,
        [&](const net::Answer& answer, std::optional<std::uint64_t> announced) {
            // Storing the head is what makes the cancel callback return true. A client that held
            // the head back until the body came would go on waiting instead.
            head = answer;
            length = announced;
            return net::BodyUse::read;
        },
        [](std::string_view) { return true; });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().code, Errc::cancelled);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(head->header("content-range"), "bytes 5-14/15");
    EXPECT_FALSE(head->header("location")) << "the redirect's head is not handed over";
    // The range 5-14 covers 14 - 5 + 1 = 10 bytes, the length of the body "0123456789", out of a
    // total of 15.
    EXPECT_EQ(length, 10u);
    // The last recorded request is the one to /slow, so this shows that the Range header was sent
    // again after the redirect.
    EXPECT_EQ(service.last()["range"], "bytes=5-");

    // stream is expected to turn down a POST as an invalid argument, without trying the route.
    net::Request posted;
    posted.method = "POST";
    posted.url = service.url("/slow");
    auto refused = service.client->stream(
        posted, [](const net::Answer&, auto) { return net::BodyUse::read; },
        [](std::string_view) { return true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, Errc::invalid_argument);
}

TEST(HttpClient, OnlyVerifiedHttps) {
    Service service;
    service.server.set_routes({{"/x", {{"status", 200}}}});
    net::Request plain;
    plain.url = "http://127.0.0.1:1/x";
    EXPECT_FALSE(service.client->send(plain));
    testing_support::ScopedEnv other;
    other.set("WRENLO_CA_FILE", service.server.other_ca().string());
    auto stranger = net::HttpClient::create(std::chrono::seconds(5));
    ASSERT_TRUE(stranger);
    net::Request request;
    request.url = service.url("/x");
    EXPECT_FALSE(stranger->send(request));
    // No recorded request means that the connection ended before the path or any header was sent.
    EXPECT_EQ(service.server.requests_to("/x"), 0u);
}

TEST(HttpClient, AStandInClientThatNeverShakesHandsHoldsNoOther) {
    // Tests open many connections at once; one that never starts its TLS handshake must not
    // hold the stand-in's other clients.
    Service service;
    service.server.set_routes({{"/r", {{"status", 200}, {"body", "here"}}}});
    const std::string root = service.server.root();
    // The port follows the last colon, and stoi stops at the first character that is not a digit,
    // so a closing slash does no harm.
    const int port = std::stoi(root.substr(root.rfind(':') + 1));
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This completes only the TCP connection. Nothing is written to the socket afterwards, so the
    // TLS handshake never begins.
    ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    net::Request request;
    request.url = service.url("/r");
    request.timeout = std::chrono::milliseconds(5000);
    auto answer = service.client->send(request);
    ::close(silent);
    // Checked after the close, because a failing ASSERT returns at once and would leave the silent
    // socket open.
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "here");
}

} // namespace net_test
