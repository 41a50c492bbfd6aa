// The update feed: its address and key from the environment or the settings, the release
// document it serves, and whether that release is newer than the running one.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";
inline constexpr std::string_view NO_UPDATE_ADDRESS = "No update address in this build.";
inline constexpr std::string_view NO_UPDATE_KEY = "No update signing key in this build.";

/// Reads one setting; nothing when it is unset or unreadable.
using SettingReader = std::function<std::optional<std::string>(std::string_view key)>;

/// Where and how releases are checked.
struct FeedConfig {
    /// The feed documents, asked in order.
    std::vector<std::string> endpoints;
    /// The release signatures' public key, as configured (see `minisign::parse_public_key`).
    std::string public_key;
};

/// The feed documents of this installation: "maj_software/wrenlo/linux/latest.json" then
/// "maj_software/wrenlo/latest.json" under the address from WRENLO_UPDATE_URL, else the setting
/// "update_url" (https only). Fails with NO_UPDATE_ADDRESS or a refused address.
Result<std::vector<std::string>> feed_endpoints(const SettingReader& setting);

/// The feed of this installation: the address from WRENLO_UPDATE_URL, else the setting
/// "update_url" (https only), with "maj_software/wrenlo/linux/latest.json" then
/// "maj_software/wrenlo/latest.json" under it; the key from WRENLO_UPDATE_PUBLIC_KEY, else the
/// setting "update_public_key". Fails with NO_UPDATE_ADDRESS, NO_UPDATE_KEY or a refused address.
Result<FeedConfig> feed_config(const SettingReader& setting);

/// A release newer than the running version.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string pub_date;
    std::string url;
    std::string signature;
};

/// Whether semantic version `a` orders after `b` (a leading "v" ignored; pre-releases before
/// their release). Unreadable versions are never newer.
bool version_newer(std::string_view a, std::string_view b);

/// The release of `document` for `platform` ("platforms" entry, else top-level "url" and
/// "signature"). Fails with Errc::parse when a key is missing or the version is not semantic.
Result<Release> parse_release(const nlohmann::json& document, std::string_view platform);

/// Asks the feed's endpoints in order; the first that answers 200 with a readable release
/// decides. Nothing when that release is not newer than `current_version`; fails with the last
/// endpoint's error.
Result<std::optional<Release>> check_update(const FeedConfig& config,
                                            std::string_view current_version);

} // namespace updater
