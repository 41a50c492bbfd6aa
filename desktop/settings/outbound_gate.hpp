// The gate every signal to the statistics service passes: only the user's own instance (default
// port, "prod" or "beta" channel) with a configured service address sends; the identity sent.
#pragma once

#include "core/common/result.hpp"
#include "core/net/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace server {

/// Why a signal is not sent.
struct Skip {
    enum class Kind { development_build, isolated_instance, other_channel, no_address };
    Kind kind = Kind::development_build;
    std::uint16_t port = 0;
    std::string channel;

    /// "debug build", "isolated instance on port {port}", "{channel} channel" or "no
    /// statistics address".
    std::string text() const;
};

/// The gate proper, in order: not a release build, a port other than 3947, a channel other
/// than "prod" or "beta" each skip; nothing when the signal may go.
std::optional<Skip> gate(bool release, std::uint16_t port, std::string_view channel);

/// "Wrenlo/<version> (linux)".
std::string user_agent();

/// The two-letter code of a page language tag: trimmed and lower-cased, its first two
/// characters when they are "en", "fr", "de", "es", "it" or "ja"; "en" otherwise.
std::string language_code(std::optional<std::string_view> tag);

/// Where the senders read the instance they run in; tests replace it.
struct Instance {
    std::function<std::uint16_t()> port;
    std::function<std::string()> channel;
    /// The service root ("https://…"), or nothing when none is configured.
    std::function<std::optional<std::string>()> address;
};

/// The instance the senders use: the process's port and channel, and WRENLO_STATS_URL or else
/// the stored "stats_url" (`remember_stored_address`). An address that is not "https://" counts
/// as none.
Instance instance();
/// Replaces the instance the senders read (tests); an empty function restores the default.
void set_instance(Instance replacement);
/// Keeps the setting "stats_url" read at start, the address used without WRENLO_STATS_URL.
void remember_stored_address(std::string address);

/// The gate applied to the current instance, then the address: the service root to send to,
/// or why not.
std::variant<std::string, Skip> open();

/// A client for signals: the User-Agent set, every request ending after `timeout`. Fails when
/// the client cannot be built.
Result<net::HttpClient> signal_client(std::chrono::seconds timeout);

/// POSTs `json_body` as JSON to `root` + `path`. Fails on a transport error or a status of 400
/// or above ("status {code}"); the answer body is never read.
Result<void> post_signal(net::HttpClient& client, const std::string& root, std::string_view path,
                         const std::string& json_body);

} // namespace server
