// Recent crash reports of Lightroom Classic and of this application (".ips": a JSON header line,
// then a JSON body) under ~/Library/Logs/DiagnosticReports, summarised for diagnostics.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

/// Report name prefixes of the two programs.
inline constexpr std::string_view LR_PREFIX = "Adobe Lightroom Classic-";
inline constexpr std::string_view WRENLO_PREFIX = "Wrenlo-";

/// Reports older than this (by modification time) are ignored.
inline constexpr long long CRASH_REPORT_MAX_AGE_SECONDS = 2'592'000;
/// A whole report is attached only up to this size.
inline constexpr std::uintmax_t MAX_ATTACH_BYTES = 5'242'880;

/// The report files of the last 30 days whose names start with `prefix` and end with ".ips", in
/// the report folder and its "Retired" subfolder, newest first. Empty without HOME; unlistable
/// folders and unreadable entries are passed over.
std::vector<std::filesystem::path> recent_ips_files(std::string_view prefix);

/// The summary of one report text (an object with 12 keys in ascending order), or nothing when
/// the text is not a crash report of the expected form.
std::optional<nlohmann::json> parse_ips(std::string_view text, std::string_view file_name);

/// The text and file name of the newest report of `prefix` that is at most 5 MiB, UTF-8 and
/// summarisable; nothing otherwise, or when a candidate's metadata cannot be read.
std::optional<std::pair<std::string, std::string>> newest_crash_report(std::string_view prefix);

/// The summaries of up to 5 of the newest reports of each program, newest first.
std::vector<nlohmann::json> recent_lr_crash_summaries();
std::vector<nlohmann::json> recent_wrenlo_crash_summaries();

/// `newest_crash_report` for each program.
std::optional<std::pair<std::string, std::string>> newest_lr_crash_report_file();
std::optional<std::pair<std::string, std::string>> newest_wrenlo_crash_report_file();

} // namespace server
