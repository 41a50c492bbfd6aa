// The installation id.
#include "desktop/server/install_id.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "desktop/server/app_state.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <random>

namespace server {

std::string random_install_id() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    // Version 4 in the high nibble of byte 6, the RFC 4122 variant in the top bits of byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
    }
    return out;
}

std::string install_id(db::Connection& conn) {
    std::string id = database_migrations::get_setting(conn, "install_id", "");
    if (!id.empty()) return id;
    id = random_install_id();
    if (auto stored = database_migrations::set_setting(conn, "install_id", id); !stored) {
        applog::durable("install id not stored: " + stored.error().message);
    }
    return id;
}

std::string install_id_of(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return {};
    {
        auto reader = app->db.read_pool.lock();
        std::string id = database_migrations::get_setting(reader.conn(), "install_id", "");
        if (!id.empty()) return id;
    }
    // First call of an installation: `install_id` reads again under the writer, so two callers
    // racing here obtain the same id.
    auto guard = app->db.writer.lock();
    return install_id(guard.conn());
}

} // namespace server
