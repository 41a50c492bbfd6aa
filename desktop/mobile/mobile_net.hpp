// The phone link's network side: the listener port, the TLS identity that phones pin, the TLS
// server configuration, the machine's local-network address, and `apply`, which starts or stops
// the LAN listener to match the user's switch.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/server_settings.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class MobileState;
class ServerState;

inline constexpr std::uint16_t MOBILE_DEFAULT_PORT = 3949;
inline constexpr std::string_view CERT_FILE = "mobile-tls.crt";
inline constexpr std::string_view KEY_FILE = "mobile-tls.key";

/// The listener's identity: a self-signed certificate, its key and the key's fingerprint.
struct TlsIdentity {
    std::string cert_der; ///< X.509, DER
    std::string key_der;  ///< PKCS#8, DER
    /// SHA-256 of the DER SubjectPublicKeyInfo, 64 lower-case hexadecimal digits.
    std::string fingerprint;
};

/// The listener port: `WRENLO_MOBILE_PORT` (an optional "+", digits, 1..65535, trimmed) when
/// `WRENLO_DEV` trimmed is "1"; 3949 otherwise and for any value that does not read. Never fails.
std::uint16_t mobile_port(const EnvLookup& env = process_env());

/// A new identity: an ECDSA P-256 key, a certificate signed with it for CN "Wrenlo mobile
/// link", SAN "wrenlo.local", valid 2026-01-01 to 2046-01-01. Fails with the library's error.
Result<TlsIdentity> generate_identity();

/// The fingerprint of a PKCS#8 DER key; nothing when the key cannot be read.
std::optional<std::string> spki_fingerprint(std::string_view key_der);

/// The identity kept in `folder`: read back when both files read, the certificate is not empty,
/// the key is valid and the certificate carries the key's public key; otherwise a new one,
/// written key first (mode 0600, unique temporary file, fsync, rename; a new folder gets mode
/// 0700). Fails with the first failing step's error.
Result<TlsIdentity> load_or_create_identity(const std::filesystem::path& folder);

/// The phone link's identity, kept in `link` from its first call with `folder` on; when its
/// files cannot be written it is kept in memory for this run (and logged). Fails only when no
/// key can be made.
Result<TlsIdentity> identity(MobileState& link, const std::filesystem::path& folder);

/// The TLS server configuration (opaque here): TLS 1.3 and 1.2, no client certificate, ALPN
/// "http/1.1" only.
class TlsConfig;

/// The configuration for `identity`. Fails with the TLS library's error for a key or certificate
/// it refuses.
Result<std::shared_ptr<const TlsConfig>> tls_config(const TlsIdentity& identity);

/// The address the machine would use to reach the local network (no packet is sent): zero or
/// one address text; empty without a route, and for a loopback or unspecified address.
std::vector<std::string> lan_addresses();

/// The listener behind a `Running` handle (tls_listener.hpp).
class TlsListener;

/// A running LAN listener; dropping it stops the listener (the port is free at once, requests
/// being served still get their answer).
class Running {
public:
    Running(std::shared_ptr<TlsListener> listener, std::uint16_t port);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    std::uint16_t port() const { return port_; }

private:
    std::shared_ptr<TlsListener> listener_;
    std::uint16_t port_;
};

/// Starts or stops the listener to match the phone link's switch: on and stopped → bind
/// 0.0.0.0 at `port()`, serve the phone router over TLS, log "[mobile] listener on port N
/// (TLS)"; a failure is logged and kept as the link's `listener_error` ("port N: text"). Off →
/// stop ("[mobile] listener stopped") and clear the error. Already matching: nothing.
void apply(const ServerState& state);

} // namespace server
