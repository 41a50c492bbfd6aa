// The start of a Google sign-in and its loopback redirect: the state, the PKCE pair, the
// authorization address, and the one request the browser sends back.
#include "desktop/google/google_oauth.hpp"

#include "core/common/base64.hpp"
#include "core/hash/sha256.hpp"
#include "core/platform/path_text.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

namespace server {
namespace {

template <std::size_t N> std::string random_text() {
    std::array<std::uint8_t, N> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) {
        // OpenSSL fails only when it cannot seed itself; the kernel generator is read directly.
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(device());
    }
    return common::base64url_encode(std::span<const std::uint8_t>(bytes));
}

constexpr std::string_view FAILED_PAGE =
    "<h2>Wrenlo \xE2\x80\x94 authorization failed.</h2><p>You can close this window.</p>";
constexpr std::string_view MISMATCH_PAGE =
    "<h2>Wrenlo \xE2\x80\x94 state mismatch.</h2><p>You can close this window.</p>";
constexpr std::string_view CONNECTED_PAGE =
    "<h2>Wrenlo \xE2\x80\x94 connected to Google Photos.</h2><p>You can close this window and "
    "return to Wrenlo.</p>";

// A browser that connects but never sends must not hold the sign-in past its wait.
constexpr int READ_LIMIT_SECS = 10;

// Closes a file descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

PendingAuth::PendingAuth(int listener, std::string redirect_uri, std::string auth_url, Pkce pkce,
                         std::string state)
    : listener_(listener), redirect_uri_(std::move(redirect_uri)), auth_url_(std::move(auth_url)),
      pkce_(std::move(pkce)), state_(std::move(state)) {}

PendingAuth::~PendingAuth() {
    if (listener_ >= 0) ::close(listener_);
}

PendingAuth::PendingAuth(PendingAuth&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)), redirect_uri_(std::move(other.redirect_uri_)),
      auth_url_(std::move(other.auth_url_)), pkce_(std::move(other.pkce_)),
      state_(std::move(other.state_)) {}

PendingAuth& PendingAuth::operator=(PendingAuth&& other) noexcept {
    if (this != &other) {
        if (listener_ >= 0) ::close(listener_);
        listener_ = std::exchange(other.listener_, -1);
        redirect_uri_ = std::move(other.redirect_uri_);
        auth_url_ = std::move(other.auth_url_);
        pkce_ = std::move(other.pkce_);
        state_ = std::move(other.state_);
    }
    return *this;
}

std::string random_state() {
    return random_text<16>();
}

Pkce new_pkce() {
    Pkce pkce;
    pkce.verifier = random_text<32>();
    pkce.challenge = pkce_challenge_for(pkce.verifier);
    return pkce;
}

std::string pkce_challenge_for(std::string_view verifier) {
    const auto digest = hash::sha256_digest(verifier);
    return common::base64url_encode(std::span<const std::uint8_t>(digest));
}

Result<PendingAuth> start_auth(const Config& config) {
    const auto bind_failed = [] {
        return fail(Errc::unavailable, "bind loopback for OAuth redirect");
    };
    Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (listener.fd < 0) return bind_failed();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, 8) != 0)
        return bind_failed();
    socklen_t length = sizeof address;
    if (::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(Errc::io,
                    fmt::format("read the OAuth listener address: {}", std::strerror(errno)));
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
    Pkce pkce = new_pkce();
    std::string state = random_state();
    const std::string query = form_encoded({{"client_id", config.client_id},
                                            {"redirect_uri", redirect_uri},
                                            {"response_type", "code"},
                                            {"scope", std::string(PICKER_SCOPE)},
                                            {"code_challenge", pkce.challenge},
                                            {"code_challenge_method", "S256"},
                                            {"state", state},
                                            {"access_type", "offline"},
                                            {"prompt", "consent"}});
    const char joint = config.auth_endpoint.find('?') == std::string::npos ? '?' : '&';
    std::string auth_url = config.auth_endpoint + joint + query;
    return PendingAuth(std::exchange(listener.fd, -1), redirect_uri, std::move(auth_url),
                       std::move(pkce), std::move(state));
}

Result<std::string> await_redirect(const PendingAuth& pending, std::uint64_t timeout_secs) {
    const auto start = std::chrono::steady_clock::now();
    Fd connection;
    for (;;) {
        pollfd ready{pending.listener(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, 200);
        if (polled > 0) {
            connection.fd = ::accept4(pending.listener(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection.fd >= 0) break;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                return fail(Errc::io,
                            fmt::format("accept OAuth redirect: {}", std::strerror(errno)));
        } else if (polled < 0 && errno != EINTR) {
            return fail(Errc::io, fmt::format("accept OAuth redirect: {}", std::strerror(errno)));
        }
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - start);
        if (static_cast<std::uint64_t>(waited.count()) >= timeout_secs)
            return fail(Errc::timeout, "google oauth: timed out waiting for browser sign-in");
    }

    timeval limit{READ_LIMIT_SECS, 0};
    ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::array<char, 8192> buffer{};
    ssize_t got = -1;
    do {
        got = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(Errc::io, "read OAuth redirect request");

    const std::string text =
        platform::lossy_utf8(std::string_view(buffer.data(), std::size_t(got)));
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view target;
    {
        std::size_t at = 0, word = 0;
        while (at < line.size() && word < 2) {
            while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
                ++at;
            const std::size_t begin = at;
            while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at])))
                ++at;
            if (begin < at && ++word == 2) target = line.substr(begin, at - begin);
        }
    }
    if (target.empty()) return fail(Errc::parse, "malformed OAuth redirect request line");

    const std::string full = "http://127.0.0.1" + std::string(target);
    auto url = boost::urls::parse_uri(full);
    if (!url) return fail(Errc::parse, url.error().message());
    std::optional<std::string> code, state, error;
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& param : url->params(form)) {
        if (param.key == "code")
            code = param.value;
        else if (param.key == "state")
            state = param.value;
        else if (param.key == "error")
            error = param.value;
    }

    std::string_view status = "200 OK";
    std::string_view body = CONNECTED_PAGE;
    if (error || !code) {
        status = "400 Bad Request";
        body = FAILED_PAGE;
    } else if (!state || *state != pending.state()) {
        status = "400 Bad Request";
        body = MISMATCH_PAGE;
    }
    write_all(connection.fd, fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\n"
                                         "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                         status, body.size(), body));
    ::close(std::exchange(connection.fd, -1));

    if (error) return fail(Errc::unauthorized, "google oauth error: " + *error);
    if (state && *state == pending.state()) {
        if (!code) return fail(Errc::invalid_argument, "no authorization code in redirect");
        return *code;
    }
    return fail(Errc::forbidden, "google oauth state mismatch (possible CSRF)");
}

} // namespace server
