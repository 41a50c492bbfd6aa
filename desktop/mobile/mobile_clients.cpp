// The device registry of the phone link and the helpers its routes share.
#include "desktop/mobile/mobile_clients.hpp"

#include "core/common/base64.hpp"
#include "core/common/text.hpp"
#include "core/hash/sha256.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/v1/api_error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <random>

namespace server {
namespace {

// Fills the whole buffer, from OpenSSL if it can. The fallback draws one device value per byte and
// keeps its low eight bits, so the caller gets a filled buffer on either path and needs no error
// check.
void random_fill(std::span<std::uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
    // OpenSSL fails only when it cannot seed itself; the kernel generator is read directly.
    std::random_device device;
    for (auto& b : out)
        b = static_cast<std::uint8_t>(device());
}

/// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
    // The tests run from the highest lead downwards, because a four-byte lead such as 0xF0 would
    // also pass the lower bounds. A continuation byte (0x80 to 0xBF) falls through to 1.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

/// The code point of the sequence at `text[at]` of `length` bytes.
std::uint32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
    // Reads relative to `at` without a bounds check, so the caller must pass a `length` that stays
    // inside `text`.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
    case 2:
        // The lead byte gives its low five bits and the next byte its low six. For U+0085, stored
        // as C2 85, that is (2 << 6) | 5 = 0x85, which is_control then recognises.
        return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    case 3:
        return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    case 4:
        return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
               (byte(3) & 0x3Fu);
    default:
        return byte(0);
    }
}

bool is_control(std::uint32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

} // namespace

// Walks the text by UTF-8 sequence, so the cut never splits a character. Control characters are
// dropped without counting towards `limit`, and trimming comes last, so the result can be shorter
// than the limit: with limit 3, a tab followed by "ab cd" keeps "ab " and returns "ab".
std::optional<std::string> clean_label(const std::optional<std::string>& text, std::size_t limit) {
    if (!text) return std::nullopt;
    std::string kept;
    std::size_t count = 0;
    const std::string_view in = *text;
    for (std::size_t at = 0; at < in.size() && count < limit;) {
        // A lead byte near the end can promise more bytes than remain. The clamp keeps code_point
        // and substr inside the text, and the length is at least 1, so the loop always advances.
        std::size_t length =
            std::min(utf8_length(static_cast<unsigned char>(in[at])), in.size() - at);
        if (!is_control(code_point(in, at, length))) {
            kept.append(in.substr(at, length));
            ++count;
        }
        at += length;
    }
    std::string trimmed(common::trim_unicode(kept));
    // Text made up only of control characters or white space counts as absent, just like a missing
    // value.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string server_name() {
    // The array starts zeroed and gethostname is offered one byte less than its size, so the last
    // byte stays zero and the name is terminated even if it was cut.
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return "Wrenlo";
    std::string text(name.data());
    if (text.empty()) return "Wrenlo";
    try {
        // A name that is not valid UTF-8 cannot travel in JSON or the pairing link.
        (void)nlohmann::json(text).dump();
    } catch (...) {
        return "Wrenlo";
    }
    return text;
}

// Hashes the full token, prefix included. Registration and lookup both go through here, so
// changing the input or the digest would make stored devices unrecognisable.
std::string token_hash(std::string_view token) {
    return hash::sha256_hex(token);
}

Result<NewClient> create_client(db::Connection& conn, std::string_view name,
                                const std::optional<std::string>& platform, std::uint64_t now) {
    std::array<std::uint8_t, 8> id_bytes{};
    random_fill(id_bytes);
    static constexpr char HEX[] = "0123456789abcdef";
    NewClient client;
    client.id = "dev_";
    // Each byte becomes two digits, high half first: 0xAF gives "af". Eight bytes give the 16
    // digits after "dev_".
    for (std::uint8_t b : id_bytes) {
        client.id += HEX[b >> 4];
        client.id += HEX[b & 15];
    }
    std::array<std::uint8_t, 32> token_bytes{};
    random_fill(token_bytes);
    // The plain token exists only in the returned value. The row below receives its hash, so the
    // token cannot be read back from the database later.
    client.token = std::string(TOKEN_PREFIX) + common::base64url_encode(token_bytes);
    auto inserted = conn.execute(
        "INSERT INTO api_clients (id, kind, name, platform, token_hash, created_at) "
        "VALUES (?, 'mobile', ?, ?, ?, ?)",
        {client.id, name, platform, token_hash(client.token), static_cast<std::int64_t>(now)});
    if (!inserted) return std::unexpected(inserted.error());
    return client;
}

// Looks the token up by its hash. Revocation takes effect on the next call, because the query
// itself demands a null `revoked_at`.
std::optional<Device> client_for_token(db::Connection& conn, std::string_view token) {
    auto rows = conn.execute("SELECT id, name FROM api_clients "
                             "WHERE token_hash = ? AND kind = 'mobile' AND revoked_at IS NULL",
                             {token_hash(token)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto id = rows->get_text(0, 0);
    auto name = rows->get_text(0, 1);
    if (!id || !name) return std::nullopt;
    return Device{std::move(*id), std::move(*name)};
}

std::map<std::string, std::string, std::less<>> live_device_tokens(db::Connection& conn) {
    std::map<std::string, std::string, std::less<>> tokens;
    auto rows = conn.query(
        "SELECT token_hash, id FROM api_clients WHERE kind = 'mobile' AND revoked_at IS NULL");
    if (!rows) return tokens;
    // Rows without a readable hash or id are skipped. On a repeated hash, emplace keeps the entry
    // found first.
    for (std::size_t i = 0; i < rows->row_count(); ++i) {
        auto hash = rows->get_text(i, 0);
        auto id = rows->get_text(i, 1);
        if (hash && id) tokens.emplace(std::move(*hash), std::move(*id));
    }
    return tokens;
}

void touch(const ServerState& state, std::string_view device_id,
           const std::optional<std::string>& peer, std::uint64_t now) {
    AppState* app = state.app();
    if (!app || !app->mobile) return;
    // Check and update happen in one step on the shared map, so two requests of one device in the
    // same interval cannot both come out as due. The time is noted before the database write, so a
    // failed write is not retried until the interval has passed.
    const bool due = app->mobile->touched.with([&](auto& touched) {
        auto it = touched.find(device_id);
        // With a last use at 1000, a call at 1059 is dropped and one at 1060 is due. Adding to the
        // old time, not subtracting from `now`, avoids unsigned wraparound if the clock has gone
        // back.
        if (it != touched.end() && now < it->second + TOUCH_INTERVAL_SECS) return false;
        touched.insert_or_assign(std::string(device_id), now);
        return true;
    });
    if (!due) return;
    auto guard = app->db.writer.lock();
    (void)guard->execute("UPDATE api_clients SET last_seen_at = ?, last_ip = ? WHERE id = ?",
                         {static_cast<std::int64_t>(now), peer, device_id});
}

// The null test in the statement keeps the time of the first revocation: a second call changes no
// row and yields false.
Result<bool> revoke_statement(db::Connection& conn, std::string_view device_id, std::uint64_t now) {
    auto done =
        conn.execute("UPDATE api_clients SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
                     {static_cast<std::int64_t>(now), device_id});
    if (!done) return std::unexpected(done.error());
    return done->rows_changed() > 0;
}

bool revoke_client(db::Connection& conn, std::string_view device_id, std::uint64_t now) {
    return revoke_statement(conn, device_id, now).value_or(false);
}

// The sort puts false before true, hence live devices first. A device that has never been used is
// ranked by its creation time.
nlohmann::json list_clients(db::Connection& conn) {
    nlohmann::json out = nlohmann::json::array();
    auto rows =
        conn.query("SELECT id, name, platform, created_at, last_seen_at, last_ip, revoked_at "
                   "FROM api_clients WHERE kind = 'mobile' "
                   "ORDER BY revoked_at IS NOT NULL, COALESCE(last_seen_at, created_at) DESC");
    if (!rows) return out;
    // Column numbers here and below follow the order of the SELECT list, so the two must be
    // changed together.
    auto text_or_null = [&](std::size_t r, std::size_t c) -> nlohmann::json {
        if (auto v = rows->get_text(r, c)) return *v;
        return nullptr;
    };
    auto int_or_null = [&](std::size_t r, std::size_t c) -> nlohmann::json {
        if (auto v = rows->get_int64(r, c)) return *v;
        return nullptr;
    };
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto name = rows->get_text(r, 1);
        auto created = rows->get_int64(r, 3);
        // Id, name and creation time are required; the other columns may be empty and then appear
        // as null.
        if (!id || !name || !created) continue;
        out.push_back({{"id", *id},
                       {"name", *name},
                       {"platform", text_or_null(r, 2)},
                       {"createdAt", *created},
                       {"lastSeenAt", int_or_null(r, 4)},
                       {"lastIp", text_or_null(r, 5)},
                       {"revokedAt", int_or_null(r, 6)}});
    }
    return out;
}

Response err(int status, std::string_view code, std::string_view message) {
    return api_error(status, code, message);
}

Response internal_err(std::string_view code, std::string_view sentence, std::string_view detail) {
    stderr_line(fmt::format("[mobile] {}: {}", sentence, detail));
    return api_error(500, code, sentence);
}

Response mobile_unauthorized(std::string_view code, std::string_view message) {
    Response res = err(401, code, message);
    res.set_header("www-authenticate", "Bearer");
    return res;
}

// The two fact names must match those read in device_of, which reports no device unless both are
// present.
void attach_device(Request& request, const Device& device) {
    request.attached.emplace_back("mobile.device_id", device.id);
    request.attached.emplace_back("mobile.device_name", device.name);
}

std::optional<Device> device_of(const Request& request) {
    auto id = request.fact("mobile.device_id");
    auto name = request.fact("mobile.device_name");
    if (!id || !name) return std::nullopt;
    return Device{std::string(*id), std::string(*name)};
}

} // namespace server
