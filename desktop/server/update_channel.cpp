// UPDATE_CHANNEL: a set-once pointer to one of four fixed names, so readers need no lock.
#include "desktop/server/update_channel.hpp"

#include <atomic>

namespace server {

namespace {

std::atomic<const char*> UPDATE_CHANNEL{nullptr};

} // namespace

std::string_view channel_of_endpoint(std::string_view endpoint) {
    if (endpoint.find("staging.json") != std::string_view::npos) return "staging";
    if (endpoint.find("beta.json") != std::string_view::npos) return "beta";
    if (endpoint.find("private.json") != std::string_view::npos) return "private";
    return "prod";
}

void set_update_channel_from_endpoint(std::string_view endpoint) {
    // The names are string literals, so the pointer stays valid for the whole process.
    const char* name = channel_of_endpoint(endpoint).data();
    const char* unset = nullptr;
    UPDATE_CHANNEL.compare_exchange_strong(unset, name);
}

std::string update_channel() {
    const char* name = UPDATE_CHANNEL.load();
    return name ? name : "prod";
}

} // namespace server
