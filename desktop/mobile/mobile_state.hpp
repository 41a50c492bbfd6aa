// The phone link's in-memory state, one per process inside the application state: the user's
// switch, the open pairing code, the running LAN listener, its TLS identity and its last error,
// the per-device touch times, the paired devices' token hashes, the presence table and the
// observation permit.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/rt/sync.hpp"
#include "desktop/server/local_auth.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace server {
class Running;
struct TlsIdentity;

/// The pairing alphabet: letters without I, L and O, digits 2 to 9.
inline constexpr std::string_view PAIRING_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::uint64_t PAIRING_TTL_SECS = 300;
/// Wrong codes after which pairing closes.
inline constexpr std::uint32_t PAIRING_MAX_FAILURES = 5;

/// The open pairing code.
struct Pairing {
    std::string code;
    std::uint64_t expires_at = 0;
    std::uint32_t failures = 0;
};

/// What a redemption gave.
enum class Redeemed { accepted, pairing_closed, code_invalid, code_expired };

/// The error code of a refusal ("pairing_closed", ...); "" for `accepted`.
std::string_view redeemed_code(Redeemed outcome);

class MobileState {
public:
    /// The state at start: the switch from setting "mobile_enabled" (on only for exactly "1"),
    /// the observed photos from the phone observations; all else empty. Never fails: an
    /// unreadable setting reads as off, an unreadable observation table as no photo.
    static std::shared_ptr<MobileState> load(db::Connection& conn);

    /// Opens pairing with a new code valid for 300 s from `now`, replacing any open one.
    /// Returns the code and its expiry.
    Pairing new_code(std::uint64_t now);
    /// Redeems `input` (letters and digits count, in any case): accepted once; the expiry is
    /// checked before the comparison; the fifth wrong code closes pairing.
    Redeemed redeem(std::string_view input, std::uint64_t now);
    void close_pairing();
    /// Whether a pairing code is open (an expired one still counts until it is redeemed).
    bool pairing_open() const;

    /// The user's switch that allows the phone app.
    std::atomic<bool> enabled{false};
    /// Why the last start of the LAN listener failed ("port N: text").
    rt::Locked<std::optional<std::string>> listener_error;
    /// Serialises starting and stopping the listener; guards `listener`.
    std::mutex listener_mutex;
    /// The running LAN listener; null while stopped. Dropping it stops the listener.
    std::shared_ptr<server::Running> listener;
    /// Serialises making the listener's TLS identity; guards `tls_identity`.
    std::mutex identity_mutex;
    /// The identity phones pin, made or read back on its first use; null before.
    std::shared_ptr<const TlsIdentity> tls_identity;
    /// Records a newly paired device's token hash, so that the listener admits it on its head.
    void remember_token(std::string hash, std::string device_id);
    /// Forgets the token of a revoked device.
    void forget_device(std::string_view device_id);
    /// Whether `hash` is the token hash of a live device (memory only: the listener's head check
    /// runs on its I/O thread and must not wait for the database).
    bool knows_token(std::string_view hash) const;

    /// Refused pairing codes: one log line per refusal kind and minute.
    std::shared_ptr<RefusalLog> pairing_refusals = std::make_shared<RefusalLog>();
    /// When each device's last use was last written to the database (seconds since 1970).
    rt::Locked<std::map<std::string, std::uint64_t, std::less<>>> touched;
    server::Presence presence;
    /// Set while the presence refresher runs.
    std::atomic<bool> refresher_running{false};
    /// Photos that carry a live phone observation.
    rt::Locked<std::set<std::string, std::less<>>> observed;
    /// Held by an observation upload while it files one observation.
    rt::Semaphore observation_permit{1};

private:
    rt::Locked<std::optional<Pairing>> pairing_;
    /// Token hash → device id of the live devices.
    rt::Locked<std::map<std::string, std::string, std::less<>>> tokens_;
};

/// The code as shown: an 8-byte code as "XXXX-XXXX"; any other text unchanged.
std::string display_code(std::string_view code);

} // namespace server
