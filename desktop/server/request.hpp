// Plain request and response records of the local HTTP API: what every handler sees and returns.
// No HTTP library appears here, so handler files stay free of Beast and Asio.
#pragma once

#include "core/common/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

class ServerState;

/// Header list with lower-case names, in arrival order.
using Headers = std::vector<std::pair<std::string, std::string>>;

/// Pulls a request body piece by piece for the routes that stream it (multipart uploads).
class BodyReader {
public:
    virtual ~BodyReader() = default;
    /// Reads up to `out.size()` bytes; 0 at the end of the body. Fails with Errc::too_large as
    /// soon as the body would cross the route's limit, Errc::io or Errc::timeout when the client
    /// stops sending.
    virtual Result<std::size_t> read(std::span<char> out) = 0;
};

struct Request {
    std::string method;               ///< as sent: "GET", "POST"...
    std::string target;               ///< path and query as sent
    std::string path;                 ///< target up to "?", not decoded
    std::optional<std::string> query; ///< after "?", when there is one
    Headers headers;
    std::string body; ///< whole body, for routes that do not stream it
    /// Path parameters of the matched route, percent-decoded, in pattern order.
    std::vector<std::pair<std::string, std::string>> params;
    /// Set for streaming routes instead of `body`; valid while the handler runs.
    BodyReader* body_reader = nullptr;
    /// The frame stopped reading because the body crossed the route's limit.
    bool body_too_large = false;
    /// The matched route asks for the local API token whatever the method.
    bool route_requires_token = false;
    /// The path belongs to the partner API nested under "/v1".
    bool partner_route = false;
    /// The router's head layers (Host, Origin, token) already let this request pass.
    bool head_checked = false;
    /// The router's match, kept so that a request's route is looked up once: the path it was
    /// made for and the route's index (-1: no route). Written by the router only.
    std::string matched_path;
    int matched_route = -1;
    bool matched = false;
    /// The client's IP address as text (dotted decimal for IPv4), empty when unknown.
    std::string peer_address;
    /// Facts that a layer attaches for the handlers behind it (name, value), such as the
    /// phone server's authenticated device.
    std::vector<std::pair<std::string, std::string>> attached;

    /// First header of that name (lower case), or nothing.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    /// The path parameter of that name, or nothing.
    std::optional<std::string_view> param(std::string_view name) const;
    /// The attached fact of that name, or nothing.
    std::optional<std::string_view> fact(std::string_view name) const;
};

/// The writing end of a streamed answer, handed to its producer once the head was sent. Any
/// thread may call it.
class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    /// Queues `chunk` for the client; false once the connection is gone (the producer should
    /// then forget this writer).
    virtual bool write(std::string chunk) = 0;
    /// Ends the answer; the connection closes once the queued chunks are sent.
    virtual void close() = 0;
    /// Ends an answer that could not be finished: a chunked one closes without its last chunk,
    /// so that the client sees it cut short.
    virtual void abandon() { close(); }
};

/// An answer whose body is produced after its head (event streams): the connection stays open
/// and closes when the producer or the client ends it.
struct ResponseStream {
    /// Called once, after the head was sent, with the writer of the body.
    std::function<void(std::shared_ptr<StreamWriter>)> open;
    /// Sent whenever nothing else was sent for `idle_interval` (zero: never).
    std::chrono::milliseconds idle_interval{0};
    std::string idle_text;
    /// A client that takes no bytes for this long is dropped.
    std::chrono::milliseconds stall_timeout{30'000};
    /// Called once the answer ended (the producer closed it or the connection went away).
    std::function<void()> on_end;
    /// Set for an answer of known end (used instead of `open`): run on the frame's blocking
    /// threads once the head was sent, its writes sent in HTTP/1.1 chunks; the answer ends
    /// when it returns.
    std::function<void(StreamWriter&)> produce;
    /// With `produce`: the most bytes queued and not yet sent; a write waits for room, so that
    /// a slow client holds back the producer instead of filling memory (zero: no bound).
    std::size_t queue_limit = 0;
};

struct Response {
    int status = 200;
    Headers headers; ///< lower-case names; content-length is set by the frame
    std::string body;
    /// Set for a streamed answer: `body` is ignored and the frame sends no content length.
    std::shared_ptr<ResponseStream> stream;

    /// First header of that name (lower case), or nothing.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    /// Replaces every header of that name by one with `value`.
    void set_header(std::string_view lower_name, std::string value);
    /// Adds a header, keeping others of the same name.
    void add_header(std::string_view lower_name, std::string value);
    /// Removes every header of that name.
    void remove_header(std::string_view lower_name);

    /// An answer with a JSON text body ("application/json").
    static Response json(int status, std::string body);
    /// An answer with a plain-text body ("text/plain; charset=utf-8").
    static Response text(int status, std::string body);
};

/// A route handler: runs on a blocking thread; a failure becomes HTTP only in http_error.cpp.
using Handler = Result<Response> (*)(ServerState&, const Request&);

/// The standard reason phrase of a status ("OK", "Not Found"), or "" when it has none.
std::string_view reason_phrase(int status);

} // namespace server
