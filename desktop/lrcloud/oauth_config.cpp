// Where the cloud sign-in's pieces come from: the environment first, then the settings.
#include "desktop/lrcloud/oauth.hpp"

#include "core/common/text.hpp"
#include "desktop/platform/env.hpp"

#include <boost/url/parse.hpp>

namespace server {
namespace {

std::string setting_or_empty(const SettingLookup& settings, std::string_view key) {
    if (!settings) return {};
    return settings(key).value_or("");
}

// An https root from the variable or the setting, without trailing "/".
std::optional<std::string> https_root(const char* variable, std::string_view key,
                                      const SettingLookup& settings) {
    auto root = env_or(variable, setting_or_empty(settings, key));
    if (!root) return std::nullopt;
    auto parsed = boost::urls::parse_absolute_uri(*root);
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || parsed->encoded_host().empty())
        return std::nullopt;
    while (!root->empty() && root->back() == '/')
        root->pop_back();
    return root;
}

} // namespace

std::optional<std::string> env_or(const char* name, std::string_view fallback) {
    if (auto value = platform::env_text(name)) {
        const auto text = common::trim_ascii(*value);
        if (!text.empty()) return std::string(text);
    }
    const auto text = common::trim_ascii(fallback);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> lrcloud_client_id(const SettingLookup& settings) {
    return env_or("WRENLO_ADOBE_CLIENT_ID", setting_or_empty(settings, "lrcloud_client_id"));
}

std::optional<std::string> redirect_uri(const SettingLookup& settings) {
    std::string fallback;
    const std::string setting = setting_or_empty(settings, "lrcloud_redirect_digits");
    const auto digits = common::trim_ascii(setting);
    if (auto id = lrcloud_client_id(settings); id && !digits.empty())
        fallback = "adobe+" + std::string(digits) + "://adobeid/" + *id;
    return env_or("WRENLO_ADOBE_REDIRECT_URI", fallback);
}

std::optional<std::string> ims_root(const SettingLookup& settings) {
    return https_root("WRENLO_ADOBE_IMS", "lrcloud_ims_url", settings);
}

std::optional<std::string> api_base(const SettingLookup& settings) {
    return https_root("WRENLO_LRCLOUD_API", "lrcloud_api_url", settings);
}

std::optional<std::string> web_root(const SettingLookup& settings) {
    return https_root("WRENLO_LRCLOUD_WEB", "lrcloud_web_url", settings);
}

} // namespace server
