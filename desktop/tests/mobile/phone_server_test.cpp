// The phone server end to end through the scripted TLS phone on 127.0.0.1: the switch, the
// device guard, pairing, unpairing, sync progress and the listener's connection limits.
#include "desktop/mobile/mobile_net.hpp"
#include "desktop/mobile/mobile_router.hpp"
#include "desktop/mobile/tls_listener.hpp"
#include "desktop/tests/mobile/phone_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>

#include <regex>

namespace phone_server_test {

using phone_tests::Answer;
using phone_tests::Phone;
using phone_tests::Step;

// Exercises the phone link over real sockets, with the scripted phone, silent TCP connections or
// hand-driven TLS peers on one side and the listener with its router on the other. The desktop's
// routes are called directly to switch the link, open pairing and read back devices and presence.
// Route tests use the fixture's listener, which turn_on must start before pair can redeem a code.
// Limit tests start another listener over the same state and choose its deadlines so that the
// limit under test is what closes a connection.
const nlohmann::json JSON_TYPE = {{"Content-Type", "application/json"}};

/// A TCP connection to 127.0.0.1:`port` that sends nothing; -1 when it cannot connect.
int silent_connection(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect returns once the kernel has completed the TCP handshake, so success does not mean
    // that the listener has accepted the connection yet.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

/// A socket listening on 0.0.0.0:`port`; -1 when the port is taken.
int port_holder(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Binding every interface makes the bind clash with a listener on any local address.
    // SO_REUSEADDR stays unset, so the bind is a strict check that the port is free.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Whether the server closed `fd` within `wait` (end of stream or reset).
bool closed_within(int fd, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLIN, 0};
    // A poll that times out means the connection is still open. With a wait of zero this only
    // samples the present state, which is how tests assert that a connection has not been closed.
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    // poll has reported the socket ready, so this blocking recv returns at once: 0 for end of
    // stream, -1 for a reset. A byte of data would be consumed and count as open.
    return ::recv(fd, &byte, 1, 0) <= 0;
}

/// A TLS connection to 127.0.0.1:`port` that sends only what the test writes. The certificate
/// is not checked: the listener's limits are under test, not the pinning.
class TlsPeer {
public:
    // Members are initialised in the order of their declaration, so context_ exists before SSL_new
    // uses it. Both OpenSSL objects are created even when the TCP connection failed, which lets
    // the destructor free them unconditionally.
    explicit TlsPeer(std::uint16_t port)
        : fd_(silent_connection(port)), context_(SSL_CTX_new(TLS_client_method())),
          ssl_(SSL_new(context_)) {
        if (fd_ < 0) return;
        SSL_set_fd(ssl_, fd_);
        // The handshake runs while the socket still blocks, so one call finishes it or fails. The
        // socket turns non-blocking only afterwards, because read_until has to keep its own
        // deadline and a blocking SSL_read could overrun it.
        connected_ = SSL_connect(ssl_) == 1;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~TlsPeer() {
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        // SSL_set_fd leaves ownership of the descriptor with its caller, so SSL_free has not
        // closed it.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would free the same OpenSSL objects and close the same descriptor twice.
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        ERR_clear_error();
        // There is no retry: a write that would block on the non-blocking socket counts as a
        // failure. The requests sent here are short enough to fit the socket's send buffer.
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    /// Reads until `mark` has arrived (true), the connection ends or `wait` passes.
    bool received(std::string_view mark, std::chrono::milliseconds wait) {
        return read_until([&] { return got_.find(mark) != std::string::npos; }, wait);
    }
    /// Whether the server closed the connection within `wait`, reading past what it sends.
    bool closed_within(std::chrono::milliseconds wait) {
        // The condition never holds, so the loop can finish only at the end of the stream or at
        // the deadline; answers that arrive in between are collected and skipped over.
        return read_until([] { return false; }, wait) && ended_;
    }
    const std::string& got() const { return got_; }

private:
    // Returns true when the condition holds or the stream has ended, and false when the time runs
    // out. A caller that must tell the first two apart looks at ended_ or got_.
    template <class Done> bool read_until(Done done, std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        char chunk[4096];
        while (!done() && !ended_) {
            // The error queue is the thread's: another connection's failure must not count.
            ERR_clear_error();
            // Reading comes before polling because OpenSSL may already hold decrypted bytes that
            // poll cannot see on the socket. It also means that a wait of zero still takes in
            // whatever has arrived.
            const int n = SSL_read(ssl_, chunk, sizeof chunk);
            if (n > 0) {
                got_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            // Only WANT_READ means that more may come. A clean TLS close, a bare end of stream and
            // a reset all count as the connection's end.
            if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) {
                ended_ = true;
                break;
            }
            // The remaining time is worked out afresh on each round, so a peer that trickles bytes
            // cannot stretch the total beyond the given wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return false;
        }
        return true;
    }

    int fd_;
    SSL_CTX* context_;
    SSL* ssl_;
    bool connected_ = false;
    bool ended_ = false;
    // Text accumulates over the whole life of the connection, so a mark found by an earlier call
    // satisfies a later one at once.
    std::string got_;
};

// Without an Authorization header this request is answered 401, which is enough to show that a
// connection is being served without pairing a device first.
constexpr std::string_view ASK = "GET /v1/mobile/x HTTP/1.1\r\nHost: desk\r\n\r\n";

TEST_F(Phone, TheSwitchStartsOneListenerWithAPrivateIdentity) {
    // The log can already hold such lines from other tests in the run, so the test compares the
    // growth of the count instead of the count itself.
    const std::size_t lines_before =
        server_tests::count_of(server_tests::log_text(), "[mobile] listener on port");
    auto off = call("GET", "/mobile/status");
    auto status = nlohmann::json::parse(off.body);
    EXPECT_EQ(status["running"], false);
    EXPECT_TRUE(status["tlsFingerprint"].is_null());
    EXPECT_EQ(status["port"], port_);
    EXPECT_TRUE(status["error"].is_null());

    const std::string fingerprint = turn_on();
    EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9a-f]{64}"))) << fingerprint;
    // Switching on what is already on must keep the running listener; the log count below shows
    // that two calls started just one.
    auto twice = settings(true);
    EXPECT_EQ(twice["running"], true);
    EXPECT_EQ(twice["enabled"], true);
    EXPECT_EQ(twice["available"], true);
    EXPECT_EQ(twice["tls"], true);
    EXPECT_EQ(twice["bonjour"], false);
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), "[mobile] listener on port") -
                  lines_before,
              1u);
    struct stat info {};
    ASSERT_EQ(::stat((support_.path() / "mobile-tls.key").c_str(), &info), 0);
    // The mask drops the file-type bits; what remains must let the owner read and write the
    // private key and give group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    {
        // The block limits the writer lock to this query, so the requests and the switch-off that
        // follow never find it held by the test.
        auto guard = app().db.writer.lock();
        auto rows = guard->execute("SELECT value FROM settings WHERE key = 'mobile_enabled'");
        ASSERT_TRUE(rows && rows->row_count() == 1);
        EXPECT_EQ(rows->get_text(0, 0), "1");
    }

    // The phone sees the pinned key, the names and HTTP/1.1.
    auto answer = phone_one({"GET", "/v1/mobile/nothing"}, fingerprint);
    EXPECT_EQ(answer.status, 401);
    // phone_one goes through phone, which stores the negotiated protocol in last_alpn_ as a side
    // effect.
    EXPECT_EQ(last_alpn_, "http/1.1");

    auto stopped = settings(false);
    EXPECT_EQ(stopped["running"], false);
    EXPECT_TRUE(stopped["tlsFingerprint"].is_null());
    // The port is free again at once.
    const int again = port_holder(port_);
    EXPECT_GE(again, 0);
    ::close(again);
}

TEST_F(Phone, ATakenPortIsReportedUntilItIsFree) {
    const int holder = port_holder(port_);
    ASSERT_GE(holder, 0);
    // The switch records what the user asked for even when the bind fails, so enabled is true
    // while running is false, and the reason appears in error. The call itself still answers 200,
    // which settings checks.
    auto status = settings(true);
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["error"], "port " + std::to_string(port_) + ": Address already in use");
    // Pairing depends on a listener that runs, not on the switch being on.
    EXPECT_EQ(call("POST", "/mobile/pairing").status, 409);
    ::close(holder);
    // Posting the same value again tries the bind once more, although the switch was already on,
    // and success clears the stored error.
    status = settings(true);
    EXPECT_EQ(status["running"], true);
    EXPECT_TRUE(status["error"].is_null());
}

/// The phone router over `state` served with `limits` by a listener of its own, with the
/// fingerprint of its identity (kept in `folder`).
struct OwnListener {
    std::unique_ptr<server::Running> running;
    std::string pin;
    std::uint16_t port() const { return running->port(); }
};

std::optional<OwnListener> own_listener(server::ServerState state,
                                        const std::filesystem::path& folder,
                                        server::ListenerLimits limits) {
    auto id = server::load_or_create_identity(folder);
    // ASSERT macros can only be used in functions that return void, so each step records a failure
    // with EXPECT and then returns nullopt; the caller asserts on the result.
    EXPECT_TRUE(id);
    if (!id) return std::nullopt;
    auto config = server::tls_config(*id);
    EXPECT_TRUE(config);
    if (!config) return std::nullopt;
    // Port 0 lets the system pick a free port, so tests have to read the real one through
    // OwnListener::port(). It also keeps this listener off the fixture's port_.
    auto running = server::serve_tls(
        "127.0.0.1", 0, *config,
        std::make_shared<const server::Router>(server::mobile_router(std::move(state))), limits);
    // The message is evaluated only when the expectation fails, so error() is not touched on a
    // result that holds a listener.
    EXPECT_TRUE(running) << running.error().message;
    if (!running) return std::nullopt;
    return OwnListener{std::move(*running), id->fingerprint};
}

TEST_F(Phone, TheGuardAdmitsOnlyUsableTokensOfLiveDevices) {
    const std::string pin = turn_on();
    const std::string token = pair(pin);
    ASSERT_FALSE(token.empty());
    struct Case {
        Step step;
        int status;
        std::string code;
    };
    const std::string pair_body = R"({"code":"AAAA-AAAA"})";
    // An Origin header is refused before the token is looked at, even with a good token. The pair
    // path needs no token, and its query string does not matter, but a trailing slash or a capital
    // letter makes it a guarded path. The scheme matches in any letter case and blanks around the
    // token are dropped, so those requests pass the guard and end at 404.
    const Case cases[] = {
        {{"POST",
          "/v1/mobile/pair",
          {{"Origin", "http://x"}, {"Content-Type", "application/json"}},
          pair_body},
         403,
         "browser_refused"},
        {{"GET", "/v1/mobile/x", {{"Origin", "null"}, {"Authorization", "Bearer " + token}}},
         403,
         "browser_refused"},
        {{"POST", "/v1/mobile/unpair"}, 401, "token_missing"},
        {{"POST", "/v1/mobile/pair/", {{"Content-Type", "application/json"}}, pair_body},
         401,
         "token_missing"},
        {{"POST", "/v1/mobile/Pair", {{"Content-Type", "application/json"}}, pair_body},
         401,
         "token_missing"},
        {{"GET", "/v1/mobile/nothing"}, 401, "token_missing"},
        {{"GET", "/v1/mobile/x", {{"Authorization", "Bearer"}}}, 401, "token_missing"},
        {{"GET", "/v1/mobile/x", {{"Authorization", "Basic " + token}}}, 401, "token_missing"},
        {{"GET", "/v1/mobile/x", {{"Authorization", "Bearer \xc3\xa9" + token}}},
         401,
         "token_missing"},
        {{"GET", "/v1/mobile/x", {{"Authorization", "Bearer wrn_unknown"}}}, 401, "token_invalid"},
        {{"GET", "/v1/mobile/x", {{"Authorization", "BEARER  " + token + " "}}}, 404, "not_found"},
        {{"GET", "/v1/mobile/x?y=1", {{"Authorization", "bearer " + token}}}, 404, "not_found"},
        {{"POST", "/v1/mobile/pair?from=qr", {{"Content-Type", "application/json"}}, pair_body},
         403,
         "pairing_closed"},
    };
    std::vector<Step> steps;
    for (const Case& c : cases)
        steps.push_back(c.step);
    // The requests share one connection, so getting an answer to each also shows that a refusal
    // leaves the connection usable for the next request.
    auto answers = phone(steps, pin);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(answers[i].status, c.status) << c.step.path << " " << c.step.headers.dump();
        auto body = answers[i].json();
        EXPECT_EQ(body["error"]["code"], c.code) << answers[i].body;
        EXPECT_TRUE(body["error"]["details"].is_null());
        // HTTP requires a 401 to name the scheme it expects, here for a token that is absent as
        // well as for one that is unknown.
        if (c.status == 401) {
            EXPECT_EQ(answers[i].headers.value("www-authenticate", ""), "Bearer") << c.step.path;
        }
    }
    // Index 10 is the "BEARER" case with extra blanks, the first request in the table that gets
    // past the guard; inserting a case before it shifts this number.
    EXPECT_EQ(answers[10].body,
              R"({"error":{"code":"not_found","details":null,"message":"no such route"}})");
    // The admitted requests recorded the device's use with the peer's address.
    auto devices = nlohmann::json::parse(call("GET", "/mobile/devices").body)["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["lastIp"], "127.0.0.1");
    EXPECT_EQ(devices[0]["name"], "Pixel");
}

// An unpaired caller that declares a 2 MB body and sends none is answered on its head alone;
// so is a pairing while no code is open, and one whose body is over the pairing limit.
TEST_F(Phone, AnUnpairedCallerIsRefusedBeforeItsBodyIsRead) {
    const std::string pin = turn_on();
    const std::string token = pair(pin);
    ASSERT_FALSE(token.empty());
    struct Case {
        const char* path;
        std::string authorization;
        int status;
        std::string code;
    };
    // The one code opened so far was used up by pair() above, which is why the last case finds
    // pairing closed. Adding a letter to the real token makes it an unknown one.
    const Case cases[] = {
        {"/v1/mobile/unpair", "", 401, "token_missing"},
        {"/v1/mobile/unpair", "Bearer wrn_unknown-device", 401, "token_invalid"},
        {"/v1/mobile/observations", "", 401, "token_missing"},
        {"/v1/mobile/sync/progress", "Bearer " + token + "x", 401, "token_invalid"},
        {"/v1/mobile/pair", "", 403, "pairing_closed"},
    };
    for (const Case& c : cases) {
        nlohmann::json headers = {{"Content-Type", "application/json"},
                                  {"Content-Length", "2000000"}};
        if (!c.authorization.empty()) headers["Authorization"] = c.authorization;
        Step step{"POST", c.path, headers};
        // A listener that waited for the two million declared bytes would leave the phone without
        // an answer until this limit, and the status check would fail.
        step.timeout = 5;
        auto answer = phone_one(step, pin);
        EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.body;
        EXPECT_EQ(answer.json()["error"]["code"], c.code) << c.path;
    }
    // The head check itself reads no database and passes a paired device's token.
    const server::Router router = server::mobile_router(state());
    // Calls the router's head check directly, with no listener or body involved. It returns the
    // refusal's status, or 0 when the head may pass.
    auto head = [&](std::string authorization) {
        server::Request request;
        request.method = "POST";
        request.target = request.path = "/v1/mobile/unpair";
        if (!authorization.empty()) request.headers.emplace_back("authorization", authorization);
        auto refusal = router.check_head(request);
        return refusal ? refusal->status : 0;
    };
    EXPECT_EQ(head(""), 401);
    EXPECT_EQ(head("Bearer wrn_unknown-device"), 401);
    EXPECT_EQ(head("Bearer " + token), 0);
    // An open code lets a pairing's head through, but not a body of 5,000 bytes.
    ASSERT_EQ(call("POST", "/mobile/pairing").status, 200);
    Step large{"POST", "/v1/mobile/pair",
               {{"Content-Type", "application/json"}, {"Content-Length", "5000"}}};
    large.timeout = 5;
    // The declared length alone decides: 5,000 bytes are refused with 413 although none of them is
    // sent.
    EXPECT_EQ(phone_one(large, pin).status, 413);
    // Unpairing ends the token at the head too.
    auto ended =
        phone_one({"POST", "/v1/mobile/unpair", {{"Authorization", "Bearer " + token}}}, pin);
    EXPECT_EQ(ended.status, 204);
    // The same router object passed this token earlier, so the head check follows the current
    // state of the device and not a copy taken when the router was built.
    EXPECT_EQ(head("Bearer " + token), 401);
}

// 1,000 refused codes within the minute write one line; the next one after the minute counts
// the ones left unwritten.
TEST_F(Phone, RefusedPairingsWriteOneLinePerMinute) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The log reads its time through a reference to now, so advancing the variable moves the log's
    // clock without any sleeping.
    link().pairing_refusals = std::make_shared<server::RefusalLog>([&now] { return now; });
    const server::Router router = server::mobile_router(state());
    auto attempt = [&] {
        return server_tests::call_without_token(router, "POST", "/v1/mobile/pair",
                                                {{"content-type", "application/json"}},
                                                R"({"code":"AAAA-AAAA"})")
            .status;
    };
    const std::string line = "[mobile] pairing refused \u2014 pairing_closed";
    const std::size_t before = server_tests::count_of(server_tests::log_text(), line);
    // The refusals are 50 ms apart and span 50 seconds. The first writes the line and the other
    // 999 are only counted. Ten more seconds bring the clock to 60 seconds after that line, so the
    // next refusal writes again and reports the 999.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(attempt(), 403);
        now += std::chrono::milliseconds(50);
    }
    std::string text = server_tests::log_text();
    EXPECT_EQ(server_tests::count_of(text, line), before + 1);
    now += std::chrono::seconds(10);
    EXPECT_EQ(attempt(), 403);
    text = server_tests::log_text();
    // The searched text is also the start of the line that carries the count, so both lines are
    // included in this total.
    EXPECT_EQ(server_tests::count_of(text, line), before + 2);
    EXPECT_EQ(server_tests::count_of(text, line + " (999 more refused since the last line)\n"), 1u);
}

TEST_F(Phone, PairingHandsATokenThatUnpairingEnds) {
    auto refused = call("POST", "/mobile/pairing");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(nlohmann::json::parse(refused.body)["error"]["message"],
              "turn on \u00ab Allow the mobile app \u00bb first");
    const std::string pin = turn_on();
    auto opened = call("POST", "/mobile/pairing");
    ASSERT_EQ(opened.status, 200);
    auto pairing = nlohmann::json::parse(opened.body);
    const std::string code = pairing["code"];
    EXPECT_TRUE(std::regex_match(code, std::regex("[A-Z2-9]{4}-[A-Z2-9]{4}"))) << code;
    EXPECT_EQ(pairing["ttlSecs"], 300);
    const std::string payload = pairing["payload"];
    std::smatch link;
    // The groups capture, in order, h, p, c, fp, id and n; the checks below refer to them by these
    // positions.
    ASSERT_TRUE(std::regex_match(
        payload, link,
        std::regex("wrenlo://pair\\?v=1&h=([^&]*)&p=([0-9]+)&c=([A-Z2-9]{8})&fp=([0-9a-f]{64})"
                   "&id=([^&]+)&n=([^&]+)")))
        << payload;
    EXPECT_EQ(link[2], std::to_string(port_));
    // The display form has a dash at index 4 and the link carries the bare code: "ABCD-2345"
    // becomes "ABCD2345" by skipping that one character.
    EXPECT_EQ(link[3], code.substr(0, 4) + code.substr(5));
    // The link hands over the same fingerprint that the desktop reports, so a phone can pin the
    // listener's certificate from the link alone.
    EXPECT_EQ(link[4], pin);
    EXPECT_TRUE(pairing["qrSvg"].get<std::string>().starts_with("<svg")) << pairing["qrSvg"];

    // The code is right but the content type is absent. The request is refused without using up
    // the code, since the same code is accepted in the next request.
    auto no_type = phone_one({"POST", "/v1/mobile/pair", {}, R"({"code":")" + code + "\"}"}, pin);
    EXPECT_EQ(no_type.status, 400);
    EXPECT_EQ(no_type.json()["error"]["code"], "bad_request");
    auto answers = phone({{"POST", "/v1/mobile/pair", JSON_TYPE,
                           nlohmann::json{{"code", code}, {"platform", "android"}}.dump()}},
                         pin);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 201) << answers[0].body;
    EXPECT_EQ(answers[0].headers.value("content-type", ""), "application/json");
    // ordered_json keeps the keys as they stand in the text. Plain json would sort them and hide a
    // change in the order that the key list below pins.
    auto paired = nlohmann::ordered_json::parse(answers[0].body);
    std::vector<std::string> keys;
    for (auto it = paired.begin(); it != paired.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"apiVersion", "deviceId", "installId", "serverName",
                                              "token"}));
    EXPECT_EQ(paired["apiVersion"], "1");
    EXPECT_TRUE(
        std::regex_match(paired["deviceId"].get<std::string>(), std::regex("dev_[0-9a-f]{16}")));
    EXPECT_EQ(paired["installId"], link[5].str());
    const std::string token = paired["token"];
    const nlohmann::json bearer = {{"Authorization", "Bearer " + token},
                                   {"Content-Type", "application/json"}};
    // Phase names are case-sensitive, so "Photos" is refused, while a done count above the total
    // is accepted. The two unpair requests use the same token on one connection: the first ends it
    // and the second is already turned away.
    auto after = phone(
        {{"POST", "/v1/mobile/sync/progress", bearer, R"({"phase":"Photos","done":1,"total":2})"},
         {"POST", "/v1/mobile/sync/progress", bearer, R"({"phase":"photos","done":12,"total":10})"},
         {"POST", "/v1/mobile/unpair", {{"Authorization", "Bearer " + token}}},
         {"POST", "/v1/mobile/unpair", {{"Authorization", "Bearer " + token}}}},
        pin);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].status, 400);
    EXPECT_EQ(after[0].json()["error"]["code"], "bad_phase");
    EXPECT_EQ(after[1].status, 204);
    EXPECT_EQ(after[2].status, 204);
    EXPECT_EQ(after[3].status, 401);
    EXPECT_EQ(after[3].json()["error"]["code"], "token_invalid");
    // The unpaired phone left the presence table at once.
    EXPECT_EQ(call("GET", "/mobile/presence").body, R"({"devices":[]})");
    auto devices = nlohmann::json::parse(call("GET", "/mobile/devices").body)["devices"];
    // Unpairing keeps the device in the list and marks it with revokedAt. The pairing request sent
    // no deviceName, so the name shown is the default "Mobile".
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["name"], "Mobile");
    EXPECT_EQ(devices[0]["platform"], "android");
    EXPECT_TRUE(devices[0]["revokedAt"].is_number());
}

TEST_F(Phone, ProgressReportsShowInThePresence) {
    const std::string pin = turn_on();
    const std::string token = pair(pin);
    const nlohmann::json bearer = {{"Authorization", "Bearer " + token},
                                   {"Content-Type", "application/json"}};
    auto answers = phone({{"POST", "/v1/mobile/sync/progress", bearer,
                           R"({"phase":"thumbnails","done":120,"total":100})"}},
                         pin);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 204);
    auto seen = nlohmann::json::parse(call("GET", "/mobile/presence").body)["devices"];
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["name"], "Pixel");
    // The report said 120 of 100, and presence shows done cut back to the total.
    EXPECT_EQ(seen[0]["sync"],
              (nlohmann::json{
                  {"phase", "thumbnails"}, {"done", 100}, {"total", 100}, {"source", "phone"}}));
    // The phase "done" ends the sync display. The second report lacks its total and gets 422, and
    // the third lacks a content type and gets 400, so these are two different refusals.
    answers = phone(
        {{"POST", "/v1/mobile/sync/progress", bearer, R"({"phase":"done","done":100,"total":100})"},
         {"POST", "/v1/mobile/sync/progress", bearer, R"({"phase":"done","done":1})"},
         {"POST",
          "/v1/mobile/sync/progress",
          {{"Authorization", "Bearer " + token}},
          R"({"phase":"done","done":1,"total":1})"}},
        pin);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].status, 204);
    EXPECT_EQ(answers[1].status, 422);
    EXPECT_EQ(answers[2].status, 400);
    EXPECT_EQ(answers[2].json()["error"]["code"], "bad_request");
    seen = nlohmann::json::parse(call("GET", "/mobile/presence").body)["devices"];
    ASSERT_EQ(seen.size(), 1u);
    // The device itself stays present; only its sync entry is cleared, and the two refused reports
    // after it did not bring it back.
    EXPECT_TRUE(seen[0]["sync"].is_null());
}

TEST_F(Phone, SilentConnectionsNeitherBlockNorOutstayTheHandshakeDeadline) {
    server::ListenerLimits limits;
    limits.handshake_timeout = std::chrono::milliseconds(3000);
    auto listener = own_listener(state(), support_.path() / "limits", limits);
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->port();
    std::vector<int> silent;
    // Seven silent connections leave one of the address's eight handshake places for the phone.
    // When the phone has finished, an eighth silent connection fills that place, so the next one
    // has to displace another.
    for (int i = 0; i < 7; ++i)
        silent.push_back(silent_connection(port));
    // The phone is served beside seven silent connections of its address.
    auto served = phone({{"GET", "/v1/mobile/x"}}, listener->pin, port);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].status, 401);
    silent.push_back(silent_connection(port));
    // A ninth handshake of the address takes the place of its oldest one.
    const int ninth = silent_connection(port);
    EXPECT_TRUE(closed_within(silent[0], std::chrono::milliseconds(5000)));
    EXPECT_FALSE(closed_within(ninth, std::chrono::milliseconds(0)));
    // The silent ones are dropped at the handshake deadline.
    silent.push_back(ninth);
    // The wait exceeds the three-second deadline. The first connection was closed earlier and
    // passes again, because a socket at its end of stream stays readable.
    for (int fd : silent)
        EXPECT_TRUE(closed_within(fd, std::chrono::milliseconds(5000)));
    for (int fd : silent)
        ::close(fd);
}

// A listener full of silent connections closes the oldest one for a newcomer, so that a phone
// still gets in; the handshake deadline is long here, so only that choice closes them.
TEST_F(Phone, AFullListenerMakesRoomByClosingTheOldestHandshake) {
    // The default is pinned here because the listeners in these tests override it.
    EXPECT_EQ(server::ListenerLimits{}.handshake_timeout, std::chrono::milliseconds(2000));
    struct Case {
        const char* what;
        std::size_t max_connections;
        std::size_t handshakes_per_peer;
        int silent;
    };
    // Each case lets just one limit apply. Four silent connections and the phone make five, below
    // eight per address but above four places; three and the phone make four, below 64 places but
    // above three handshakes per address.
    const Case cases[] = {
        {"every place taken", 4, 8, 4},
        {"every handshake of the address taken", 64, 3, 3},
    };
    for (const Case& c : cases) {
        server::ListenerLimits limits;
        limits.max_connections = c.max_connections;
        limits.handshakes_per_peer = c.handshakes_per_peer;
        limits.handshake_timeout = std::chrono::minutes(5);
        auto listener = own_listener(state(), support_.path() / "full", limits);
        ASSERT_TRUE(listener) << c.what;
        const std::uint16_t port = listener->port();
        std::vector<int> silent;
        for (int i = 0; i < c.silent; ++i)
            silent.push_back(silent_connection(port));
        auto served = phone({{"GET", "/v1/mobile/x"}}, listener->pin, port);
        ASSERT_EQ(served.size(), 1u) << c.what;
        EXPECT_EQ(served[0].status, 401) << c.what;
        EXPECT_TRUE(closed_within(silent[0], std::chrono::milliseconds(5000))) << c.what;
        // Checked after the phone was served, with no waiting: making room costs one connection,
        // and the newer handshakes are left alone.
        for (std::size_t i = 1; i < silent.size(); ++i)
            EXPECT_FALSE(closed_within(silent[i], std::chrono::milliseconds(0))) << c.what << i;
        for (int fd : silent)
            ::close(fd);
    }
}

// A connection done with its handshake keeps its place only while it sends its requests in
// time: a head is timed from its first byte, a body by the size it declares. The wait for a
// request is long here, so only those limits close the connections.
TEST_F(Phone, AHeadOrBodyThatDoesNotComeInTimeClosesItsConnection) {
    turn_on();
    // An open code is needed for the body case; without one, the pairing request would be refused
    // on its head and the body limit would never come into play.
    ASSERT_EQ(call("POST", "/mobile/pairing").status, 200);
    server::ListenerLimits limits;
    limits.idle_timeout = std::chrono::minutes(5);
    limits.head_timeout = std::chrono::milliseconds(300);
    limits.body_timeout = std::chrono::milliseconds(300);
    limits.body_timeout_per_64k = std::chrono::milliseconds(100);
    auto listener = own_listener(state(), support_.path() / "slow", limits);
    ASSERT_TRUE(listener);
    struct Case {
        const char* what;
        bool asked_before;
        std::string sent;
    };
    // The body case declares 100 bytes and sends eight, so its head is complete and only the body
    // is outstanding. The middle case covers a head that begins on a connection which has already
    // had an answer.
    const Case cases[] = {
        {"a first head left unfinished", false, "GET /v1/mobile/x HTTP/1.1\r\nHost: de"},
        {"a later head left unfinished", true, "GET /v1/mobile/x HT"},
        {"a pairing body left unfinished",
         false,
         "POST /v1/mobile/pair HTTP/1.1\r\nHost: desk\r\nContent-Type: application/json\r\n"
         "Content-Length: 100\r\n\r\n{\"code\":"},
    };
    for (const Case& c : cases) {
        TlsPeer peer(listener->port());
        ASSERT_TRUE(peer.connected()) << c.what;
        if (c.asked_before) {
            ASSERT_TRUE(peer.send(ASK));
            // The blank line ends the answer's head. The rest of the answer may arrive later, and
            // closed_within reads past it while it waits for the end.
            ASSERT_TRUE(peer.received("\r\n\r\n", std::chrono::milliseconds(5000))) << c.what;
            EXPECT_EQ(peer.got().substr(0, 12), "HTTP/1.1 401") << c.what;
        }
        ASSERT_TRUE(peer.send(c.sent)) << c.what;
        EXPECT_TRUE(peer.closed_within(std::chrono::milliseconds(5000))) << c.what;
    }
    // A request sent whole is still answered on a connection of its own.
    auto served = phone({{"GET", "/v1/mobile/x"}}, listener->pin, listener->port());
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].status, 401);
}

// Kept-alive connections that wait for a request, or for the rest of its head, cannot keep a
// phone out of a full listener: the oldest of them makes room.
TEST_F(Phone, AFullListenerMakesRoomByClosingTheOldestConnectionWaitingForARequest) {
    // The empty text leaves the connection idle between requests; the other leaves a head half
    // sent. Both must count as waiting when the listener looks for a connection to close.
    const std::string cases[] = {"", "GET /v1/mobile/x HTTP/1.1\r\nHo"};
    for (const std::string& waiting : cases) {
        server::ListenerLimits limits;
        limits.max_connections = 3;
        limits.idle_timeout = std::chrono::minutes(5);
        // A long head deadline keeps the half-sent head from being closed for lateness, so a
        // closed connection below means it was displaced.
        limits.head_timeout = std::chrono::minutes(5);
        auto listener = own_listener(state(), support_.path() / "kept", limits);
        ASSERT_TRUE(listener) << waiting;
        // TlsPeer can be neither copied nor moved, so the vector holds pointers to the peers.
        std::vector<std::unique_ptr<TlsPeer>> kept;
        for (int i = 0; i < 3; ++i) {
            kept.push_back(std::make_unique<TlsPeer>(listener->port()));
            ASSERT_TRUE(kept.back()->connected()) << waiting << i;
            // An answer means the connection is past its handshake and served.
            ASSERT_TRUE(kept.back()->send(ASK));
            ASSERT_TRUE(kept.back()->received("\r\n\r\n", std::chrono::milliseconds(5000)));
            if (!waiting.empty()) {
                ASSERT_TRUE(kept.back()->send(waiting));
            }
        }
        // The three kept connections fill the listener, so the phone is the fourth and is served
        // only if one of them gives way.
        auto served = phone({{"GET", "/v1/mobile/x"}}, listener->pin, listener->port());
        ASSERT_EQ(served.size(), 1u) << waiting;
        EXPECT_EQ(served[0].status, 401) << waiting;
        EXPECT_TRUE(kept[0]->closed_within(std::chrono::milliseconds(5000))) << waiting;
        // Even with no wait, the peer first reads what has already arrived, so a close already
        // delivered to it would be noticed. Just the oldest connection may have been given up.
        EXPECT_FALSE(kept[1]->closed_within(std::chrono::milliseconds(0))) << waiting;
        EXPECT_FALSE(kept[2]->closed_within(std::chrono::milliseconds(0))) << waiting;
    }
}

} // namespace phone_server_test
