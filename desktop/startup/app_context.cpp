// The application context. The updater's feed follows the configured update address; the
// updater key is a build setting (-D on the compiler line), empty by default.
#include "desktop/startup/app_context.hpp"

#include "desktop/updater/release_feed.hpp"

#ifndef WRENLO_UPDATER_PUBKEY
#define WRENLO_UPDATER_PUBKEY ""
#endif

namespace startup {

namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !(text.size() > 1 && text.front() == '0');
}

std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// The default window icon: a plain 32 x 32 square in the application's colour.
std::vector<std::uint8_t> window_icon() {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(32 * 32 * 4);
    for (int i = 0; i < 32 * 32; ++i)
        rgba.insert(rgba.end(), {0x3a, 0x6b, 0x4f, 0xff});
    return rgba;
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (version.build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (version.pre_release.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = number(text.substr(0, first));
    auto minor = number(text.substr(first + 1, second - first - 1));
    auto patch = number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

AppContext build_app_context(const app_assets::AssetTable& assets) {
    AppContext context;
    context.product_name = "Wrenlo";
    context.version = WRENLO_VERSION;
    context.semver = parse_semver(context.version).value_or(SemVer{});
    context.identifier = "io.vuda.Wrenlo";
    context.windows = {
        {"main", "index.html", "Wrenlo", 1280, 800, std::nullopt, false},
        {"reference", "about:blank", "Reference", 480, 780, std::pair{360, 480}, true},
    };
    // The cloud sign-in's redirect scheme is a setting, joined at start (`redirect_scheme`).
    context.deep_link_schemes = {"wrenlo"};
    // The database is not open yet: only WRENLO_UPDATE_URL can name the feed (and so the
    // update channel) here; without it there is no updater.
    if (auto endpoints = updater::feed_endpoints({}))
        context.updater = UpdaterConfig{std::move(*endpoints), WRENLO_UPDATER_PUBKEY};
    context.dev_url = "http://localhost:1420/";
    context.frontend_dist = "../frontend/dist";
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
    context.window_icon_rgba = window_icon();
    context.grants = shell::grants();
    context.assets = &assets;
    return context;
}

std::optional<std::string> first_updater_endpoint(const AppContext& context) {
    if (!context.updater || context.updater->endpoints.empty()) return std::nullopt;
    return context.updater->endpoints.front();
}

} // namespace startup
