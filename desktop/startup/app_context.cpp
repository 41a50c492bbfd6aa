// The application context. The update server, the updater key and the cloud sign-in client id
// are build settings (-D on the compiler line); the defaults name no real server.
#include "desktop/startup/app_context.hpp"

#ifndef WRENLO_UPDATE_HOST
#define WRENLO_UPDATE_HOST "https://updates.invalid"
#endif
#ifndef WRENLO_UPDATER_PUBKEY
#define WRENLO_UPDATER_PUBKEY ""
#endif
#ifndef WRENLO_ADOBE_CLIENT_DIGITS
#define WRENLO_ADOBE_CLIENT_DIGITS ""
#endif

namespace startup {

namespace {

bool is_client_digits(std::string_view text) {
    if (text.size() != 40) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

AppContext build_app_context() {
    AppContext context;
    context.product_name = "Wrenlo";
    context.version = WRENLO_VERSION;
    context.identifier = "io.vuda.Wrenlo";
    context.windows = {
        {"main", "index.html", "Wrenlo", 1280, 800, std::nullopt, false},
        {"reference", "about:blank", "Reference", 480, 780, std::pair{360, 480}, true},
    };
    context.deep_link_schemes = {"wrenlo"};
    // The cloud sign-in redirect scheme exists only when the build names its OAuth client.
    if (is_client_digits(WRENLO_ADOBE_CLIENT_DIGITS))
        context.deep_link_schemes.push_back(std::string("adobe+") + WRENLO_ADOBE_CLIENT_DIGITS);
    const std::string host = WRENLO_UPDATE_HOST;
    context.updater = UpdaterConfig{
        {host + "/maj_software/wrenlo/win/latest.json", host + "/maj_software/wrenlo/latest.json"},
        WRENLO_UPDATER_PUBKEY};
    return context;
}

std::optional<std::string> first_updater_endpoint(const AppContext& context) {
    if (!context.updater || context.updater->endpoints.empty()) return std::nullopt;
    return context.updater->endpoints.front();
}

} // namespace startup
