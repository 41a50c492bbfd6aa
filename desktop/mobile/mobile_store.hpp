// Keeping a phone's upload as a loose file and queueing its ordinary ingest.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace server {
class ServerState;

/// "Mobile/YYYY-MM" (UTC) under `data_dir` for the time `now`; a time before 1970 counts as
/// January 1970.
std::filesystem::path month_folder(const std::filesystem::path& data_dir,
                                   std::chrono::system_clock::time_point now);

/// Keeps `bytes` as "<month folder>/<first 20 hex digits of BLAKE3>.<ext>": an existing file
/// of that name is the result as is; otherwise it is written under a unique temporary name,
/// synced and renamed. The kept path, or the failing step's text ("create …", "write: …",
/// "rename: …").
std::expected<std::filesystem::path, std::string>
keep_original(const ServerState& state, std::string_view bytes, std::string_view ext);

/// Keeps the upload and, when its loose-file id is new, queues an "independent" job for it:
/// {"photoId", "status": "queued" | "known"}, or an error text.
std::expected<nlohmann::json, std::string> store_upload(const ServerState& state,
                                                        std::string_view bytes,
                                                        std::string_view ext);

} // namespace server
