// The files a problem report carries (log tails, crash reports, the request journal) and the
// zip archive they travel in.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server {

/// One file of a report: (plain file name, bytes).
using ReportFile = std::pair<std::string, std::string>;

/// Most bytes kept of one log: a longer file keeps its last 131,072 bytes.
inline constexpr std::size_t REPORT_TAIL_LIMIT = 131'072;

/// The last `limit` bytes of a regular file (the whole file when shorter); nothing when it
/// cannot be opened or read.
std::optional<std::string> read_file_tail(const std::filesystem::path& path,
                                          std::size_t limit = REPORT_TAIL_LIMIT);

/// ("wrenlo-app.log", the application log's tail); nothing without a log path or when the log
/// cannot be read.
std::optional<ReportFile> read_app_log_tail();

/// Where the Lightroom plug-in's log may be, in order: `documents`/wrenlo-plugin.log, then
/// `user_profile`/Documents/… and `user_profile`/OneDrive/Documents/…; adjacent equal candidates
/// are merged.
std::vector<std::filesystem::path>
plugin_log_candidates(const std::optional<std::filesystem::path>& documents,
                      const std::optional<std::filesystem::path>& user_profile);

/// ("wrenlo-plugin.log", its tail) from the first candidate that is a regular file; nothing when
/// none is, or when that first one cannot be read (the later ones are not tried).
std::optional<ReportFile> plugin_log_file(const std::vector<std::filesystem::path>& candidates);

/// Every file of a report, in order: the plug-in log ($HOME/Documents, or under USERPROFILE),
/// the newest Lightroom and Wrenlo crash reports, the application log's tail, the performance
/// log's tail ("wrenlo-perf.log") and the request journal ("wrenlo-requests.log", always). A
/// missing or unreadable file is left out; never fails. Blocks: call it on a blocking thread.
std::vector<ReportFile> report_log_files();

/// A zip archive in memory holding `files` in order: names through `sanitize_attachment_name`
/// (a repeated name gets " (2)", " (3)"… before its extension), deflate, dated 1980-01-01
/// 00:00:00, mode 0644. No files give a valid empty archive. Fails with Errc::io on any archive
/// error; no partial archive is returned.
Result<std::string> zip_diagnostics(const std::vector<ReportFile>& files);

} // namespace server
