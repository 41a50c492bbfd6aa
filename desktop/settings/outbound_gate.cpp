// The outbound gate, the client identity and the POST of one signal.
#include "desktop/settings/outbound_gate.hpp"

#include "core/common/text.hpp"
#include "desktop/server/port.hpp"
#include "desktop/server/update_channel.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

namespace server {
namespace {

// This build has no development flavour: the gate's first step always passes.
constexpr bool RELEASE_BUILD = true;

struct InstanceSlot {
    std::mutex mutex;
    Instance replacement;
    std::string stored_address;
};

InstanceSlot& gate_slot() {
    static InstanceSlot instance;
    return instance;
}

std::optional<std::string> configured_address() {
    std::string address;
    if (const char* env = std::getenv("WRENLO_STATS_URL"); env && *env) {
        address = env;
    } else {
        std::lock_guard lock(gate_slot().mutex);
        address = gate_slot().stored_address;
    }
    if (!address.starts_with("https://") || address.size() <= 8) return std::nullopt;
    return address;
}

} // namespace

std::string Skip::text() const {
    switch (kind) {
    case Kind::development_build:
        return "debug build";
    case Kind::isolated_instance:
        return fmt::format("isolated instance on port {}", port);
    case Kind::other_channel:
        return fmt::format("{} channel", channel);
    case Kind::no_address:
        return "no statistics address";
    }
    return {};
}

std::optional<Skip> gate(bool release, std::uint16_t port, std::string_view channel) {
    if (!release) return Skip{Skip::Kind::development_build, 0, {}};
    if (port != DEFAULT_PORT) return Skip{Skip::Kind::isolated_instance, port, {}};
    if (channel == "prod" || channel == "beta") return std::nullopt;
    return Skip{Skip::Kind::other_channel, 0, std::string(channel)};
}

std::string user_agent() {
    return "Wrenlo/" WRENLO_VERSION " (linux)";
}

std::string language_code(std::optional<std::string_view> tag) {
    if (!tag) return "en";
    std::string code(common::trim_unicode(*tag).substr(0, 2));
    if (code.size() < 2) return "en";
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view known : {"en", "fr", "de", "es", "it", "ja"})
        if (code == known) return code;
    return "en";
}

Instance instance() {
    Instance out;
    {
        std::lock_guard lock(gate_slot().mutex);
        out = gate_slot().replacement;
    }
    if (!out.port) out.port = [] { return port(); };
    if (!out.channel) out.channel = [] { return update_channel(); };
    if (!out.address) out.address = configured_address;
    return out;
}

void set_instance(Instance replacement) {
    std::lock_guard lock(gate_slot().mutex);
    gate_slot().replacement = std::move(replacement);
}

void remember_stored_address(std::string address) {
    std::lock_guard lock(gate_slot().mutex);
    gate_slot().stored_address = std::move(address);
}

std::variant<std::string, Skip> open() {
    const Instance current = instance();
    if (auto skip = gate(RELEASE_BUILD, current.port(), current.channel())) return *skip;
    auto address = current.address();
    if (!address) return Skip{Skip::Kind::no_address, 0, {}};
    return *address;
}

Result<net::HttpClient> signal_client(std::chrono::seconds timeout) {
    auto client = net::HttpClient::create(timeout);
    if (client) client->set_user_agent(user_agent());
    return client;
}

Result<void> post_signal(net::HttpClient& client, const std::string& root, std::string_view path,
                         const std::string& json_body) {
    std::string url = root;
    while (url.ends_with("/"))
        url.pop_back();
    url += path;
    auto answer = client.post(url, "application/json", json_body);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status >= 400)
        return fail(Errc::unavailable, fmt::format("status {}", answer->status));
    return {};
}

} // namespace server
