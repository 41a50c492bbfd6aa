// The HTTPS client of the resource service over libcurl: whole-text GETs for manifests and
// streamed, resumable GETs for resource files. Peer and host are always verified.
#pragma once

#include "core/common/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

/// What the streaming callback decides once the status and headers are known.
enum class BodyUse { read, skip };

class HttpClient {
public:
    /// A client whose every request ends after `timeout` (transfer included). Trusts the system
    /// certificates, or only the CA file named by WRENLO_CA_FILE when it is set. Fails when the
    /// client cannot be built or the CA file cannot be read.
    static Result<HttpClient> create(std::chrono::seconds timeout);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    struct Text {
        long status = 0;
        std::string body;
    };
    /// One extra request header; a sensitive value never appears in logs or error texts.
    struct Header {
        std::string name;
        std::string value;
        bool sensitive = false;
    };

    /// The User-Agent of every later request ("Wrenlo/<version>" until set).
    void set_user_agent(std::string agent);

    /// POST of `body` as `content_type` with the extra `headers`; every status is an answer.
    /// Fails on a transport error (the client's text).
    Result<Text> post(const std::string& url, std::string_view content_type,
                      const std::string& body, const std::vector<Header>& headers = {});
    /// GET of `url` with its whole body. Fails on a transport error (the client's text).
    Result<Text> get_text(const std::string& url);

    /// The status and the body length announced by the answer (absent when none was given).
    using OnStart = std::function<BodyUse(long status, std::optional<std::uint64_t> length)>;
    /// Takes one piece of the body; false stops the transfer (a write failure).
    using OnData = std::function<bool(std::string_view piece)>;
    /// GET of `url`, asking for the bytes from `range_from` on when it is given. `on_start`
    /// runs once before any body byte; `on_data` for every piece while it answers true. Fails
    /// with the transport error, or Errc::io "write stopped" when `on_data` refused a piece.
    Result<void> get_stream(const std::string& url, std::optional<std::uint64_t> range_from,
                            const OnStart& on_start, const OnData& on_data);

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// The resource service's root: WRENLO_RESOURCE_SERVICE, else the root this build was given.
/// Fails unless it is an "https://" address ending in "/".
Result<std::string> resource_service_root();

} // namespace net
