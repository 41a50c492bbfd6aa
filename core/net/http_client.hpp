// The one HTTPS client of every outside service, over libcurl: GET, POST, PUT and DELETE with
// JSON, form or multipart bodies, streamed downloads, time-outs and cancelling. Only https is
// spoken; peer and host are always verified.
#pragma once

#include "core/common/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

/// What the streaming callback decides once the status and headers are known.
enum class BodyUse { read, skip };

/// One request header. A sensitive value (an Authorization among them) never appears in logs,
/// verbose output or error texts.
struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;
};

/// One part of a multipart/form-data body; a file part names its file.
struct Part {
    std::string name;
    std::string data;
    std::string file_name;
    std::string content_type;
};

/// One request. At most one body is given: `json`, `form`, `multipart` or `raw`.
struct Request {
    std::string method = "GET"; ///< GET, POST, PUT or DELETE
    std::string url;
    std::vector<Header> headers;
    /// The Authorization header value (e.g. "Bearer …"), always sensitive.
    std::optional<std::string> authorization;
    std::optional<std::string> json;
    std::vector<std::pair<std::string, std::string>> form;
    std::vector<Part> multipart;
    /// (content type, bytes).
    std::optional<std::pair<std::string, std::string>> raw;
    bool follow_redirects = true;
    /// Per request; the client's own time-out when absent.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> timeout;
    /// Ends the transfer when no byte moved for this long.
    std::optional<std::chrono::seconds> idle_limit;
    /// Polled at least every 200 ms; true ends the request with Errc::cancelled.
    std::function<bool()> cancelled;
};

/// An answer: every status is one. Header names are lower case, from the final answer.
struct Answer {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first header of that lower-case name, or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

class HttpClient {
public:
    /// A client whose every request ends after `timeout` (transfer included) unless the request
    /// says otherwise. Trusts the system certificates, or only the CA file named by
    /// WRENLO_CA_FILE when it is set. Fails when the client cannot be built or the CA file
    /// cannot be read.
    static Result<HttpClient> create(std::chrono::seconds timeout);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    /// The User-Agent of every later request ("Wrenlo/<version>" until set).
    void set_user_agent(std::string agent);
    /// A header sent with every later request (before the request's own).
    void add_header(Header header);

    /// Sends `request`. Fails with Errc::invalid_argument for an unknown method or two bodies,
    /// Errc::timeout / Errc::unavailable on a transport error (the client's text, never a
    /// sensitive value), Errc::cancelled when `cancelled` answered true.
    Result<Answer> send(const Request& request);

    struct Text {
        long status = 0;
        std::string body;
    };
    /// GET of `url` with its whole body. Fails on a transport error (the client's text).
    Result<Text> get_text(const std::string& url);

    /// POST of `body` as `content_type` with the extra `headers`; redirects are not followed.
    /// Every status is an answer. Fails on a transport error.
    Result<Text> post(const std::string& url, std::string_view content_type,
                      const std::string& body, const std::vector<Header>& headers = {});

    /// The status and the body length announced by the answer (absent when none was given).
    using OnStart = std::function<BodyUse(long status, std::optional<std::uint64_t> length)>;
    /// Takes one piece of the body; false stops the transfer (a write failure).
    using OnData = std::function<bool(std::string_view piece)>;
    /// GET of `url`, asking for the bytes from `range_from` on when it is given. `on_start`
    /// runs once before any body byte; `on_data` for every piece while it answers true. Fails
    /// with the transport error, Errc::io "write stopped" when `on_data` refused a piece, or
    /// Errc::cancelled when `cancelled` (polled at least every 200 ms) answered true.
    Result<void> get_stream(const std::string& url, std::optional<std::uint64_t> range_from,
                            const OnStart& on_start, const OnData& on_data,
                            const std::function<bool()>& cancelled = {});

    /// The final answer's status and headers (its body left empty) and the announced body
    /// length (absent when none was given).
    using OnHead = std::function<BodyUse(const Answer& head, std::optional<std::uint64_t> length)>;
    /// A GET `request` (no body) whose answer is streamed: its headers, time-outs, idle limit and
    /// cancel check apply. `on_head` runs once before any body byte; `on_data` for every piece
    /// while it answers true. Fails like `send`, with Errc::invalid_argument for another method
    /// or a body, and Errc::io "write stopped" when `on_data` refused a piece.
    Result<void> stream(const Request& request, const OnHead& on_head, const OnData& on_data);

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// The text of an error status (400 to 599) of `url`: "HTTP status client error (404) for url
/// (…)", "server error" from 500 on. Never fails.
std::string status_error(long status, std::string_view url);

/// The resource service's root: WRENLO_RESOURCE_SERVICE, else the root this build was given.
/// Fails unless it is an "https://" address ending in "/".
Result<std::string> resource_service_root();

} // namespace net
