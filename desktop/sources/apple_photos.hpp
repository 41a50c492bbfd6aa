// Apple Photos sources on this platform: the library cannot be read here, so rescans refuse,
// periods are only checked, and every Apple source counts as online.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// {"ok": false, "error": "apple_only_macos"}: an Apple rescan (whole library, stored scope or a
/// selection) touches nothing here.
nlohmann::json apple_rescan();

/// "period:<start>:<end>" when both are 10-byte YYYY-MM-DD days that exist and start is not
/// after end (equal days allowed); nothing otherwise. The caller trims the texts.
std::optional<std::string> apple_period_token(std::string_view start, std::string_view end);

/// Up to 24 photo ids of `catalog` beginning "ap:"; a failed statement gives an empty list and
/// unreadable rows are skipped.
std::vector<std::string> apple_online_sample(db::Connection& conn, std::string_view catalog);

/// Whether the Apple Photos source of this sample answers: always true here (no probe exists).
bool apple_source_online(const std::vector<std::string>& sample);

} // namespace server
