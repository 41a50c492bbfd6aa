// The phone link's state: loading at start and the pairing code's life.
#include "desktop/mobile/mobile_state.hpp"

#include "core/common/constant_time.hpp"
#include "core/database/database_migrations.hpp"
#include "desktop/ingest/frame_preset.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/observation_preset.hpp"
#include "desktop/mobile/observed_photos.hpp"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace server {
namespace {

/// One index drawn uniformly in 0..30 from the cryptographic generator (bytes of 248 and above
/// are drawn again, so that every character is equally likely).
std::size_t alphabet_index() {
    for (;;) {
        unsigned char byte = 0;
        // RAND_bytes returns 1 on success; any other result makes the system's random device
        // supply the byte.
        if (RAND_bytes(&byte, 1) != 1) {
            std::random_device device;
            byte = static_cast<unsigned char>(device());
        }
        const std::size_t n = PAIRING_ALPHABET.size();
        // With 31 characters the bound is 256 / 31 * 31 = 248: byte 247 gives index 30, byte 250
        // is drawn again.
        if (byte < 256 / n * n) return byte % n;
    }
}

} // namespace

// These texts serve as the error code sent to the phone and as the key of the refusal log, so
// changing one changes both.
std::string_view redeemed_code(Redeemed outcome) {
    switch (outcome) {
    case Redeemed::accepted:
        return "";
    case Redeemed::pairing_closed:
        return "pairing_closed";
    case Redeemed::code_invalid:
        return "code_invalid";
    case Redeemed::code_expired:
        return "code_expired";
    }
    return "";
}

std::shared_ptr<MobileState> MobileState::load(db::Connection& conn) {
    auto state = std::make_shared<MobileState>();
    // A setting never stored reads as "0", so the link starts switched off.
    state->enabled.store(database_migrations::get_setting(conn, "mobile_enabled", "0") == "1");
    state->observed.set(observed_photos(conn));
    // The head check looks only at this table, so phones paired in earlier runs would be refused
    // if it were not filled here.
    state->tokens_.set(live_device_tokens(conn));
    // The ingest of an observed photo takes the phone's boxes, place and time; it asks through
    // this source, since it does not know the phone link.
    set_frame_preset_source(&observation_preset);
    return state;
}

void MobileState::remember_token(std::string hash, std::string device_id) {
    tokens_.with(
        [&](auto& tokens) { tokens.insert_or_assign(std::move(hash), std::move(device_id)); });
}

void MobileState::forget_device(std::string_view device_id) {
    // The table is keyed by hash, so a device is found by scanning the values; all its tokens go
    // at once.
    tokens_.with([&](auto& tokens) {
        std::erase_if(tokens, [&](const auto& entry) { return entry.second == device_id; });
    });
}

bool MobileState::knows_token(std::string_view hash) const {
    return tokens_.with([&](const auto& tokens) { return tokens.find(hash) != tokens.end(); });
}

Pairing MobileState::new_code(std::uint64_t now) {
    Pairing open;
    open.code.reserve(8);
    for (int i = 0; i < 8; ++i)
        open.code += PAIRING_ALPHABET[alphabet_index()];
    open.expires_at = now + PAIRING_TTL_SECS;
    // This replaces any earlier code, which stops working at once. It stores a copy, because the
    // caller still needs the code.
    pairing_.set(open);
    return open;
}

Redeemed MobileState::redeem(std::string_view input, std::uint64_t now) {
    // Case and separators do not matter: "ab3d-ef7h" is compared as "AB3DEF7H".
    std::string typed;
    for (char c : input) {
        if (c >= 'a' && c <= 'z')
            typed += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            typed += c;
    }
    // Test and reset share one call, so two phones sending the same code cannot both be accepted.
    return pairing_.with([&](std::optional<Pairing>& open) {
        if (!open) return Redeemed::pairing_closed;
        // The expiry second itself is too late: a code opened at 1000 with 300 seconds works at
        // 1299, not at 1300. Later attempts find pairing closed.
        if (now >= open->expires_at) {
            open.reset();
            return Redeemed::code_expired;
        }
        // The comparison's duration does not reveal how many characters matched.
        if (!common::equals_constant_time(typed, open->code)) {
            // The attempt that reaches the limit still answers "code_invalid"; the next one finds
            // pairing closed.
            if (++open->failures >= PAIRING_MAX_FAILURES) open.reset();
            return Redeemed::code_invalid;
        }
        open.reset();
        return Redeemed::accepted;
    });
}

bool MobileState::pairing_open() const {
    return pairing_.with([](const std::optional<Pairing>& open) { return open.has_value(); });
}

void MobileState::close_pairing() {
    pairing_.set(std::nullopt);
}

std::string display_code(std::string_view code) {
    // Only the usual eight characters are split; other lengths come back unchanged.
    if (code.size() != 8) return std::string(code);
    return std::string(code.substr(0, 4)) + "-" + std::string(code.substr(4));
}

} // namespace server
