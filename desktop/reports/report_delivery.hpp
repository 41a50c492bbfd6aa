// The delivery jobs of the three kinds of ticket: a bug report with its diagnostics archive, a
// suggestion, a template submission. Each reports its phases and logs its outcome.
#pragma once

#include "desktop/diagnostics/report_files.hpp"
#include "desktop/reports/report_body.hpp"
#include "desktop/reports/support_desk.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

class ServerState;

/// Everything one delivery owns: the checked report, the system text, its decoded files and
/// where the desk is.
struct ReportDelivery {
    ReportBugBody body;
    std::string title; ///< trimmed, not empty
    std::string email; ///< trimmed
    std::optional<std::string> os_version;
    std::vector<ReportFile> attachments;
    std::optional<std::string> desk_origin;
};

/// How long the diagnostics snapshot and the packing of the archive are waited for.
inline constexpr std::chrono::milliseconds REPORT_DIAGNOSTICS_WAIT{9'000};
inline constexpr std::chrono::milliseconds REPORT_ZIP_WAIT{5'000};

/// The text that stands in for the local API token in report files.
inline constexpr std::string_view REDACTED = "[redacted]";

/// Replaces every occurrence of `token` in the files' bytes with "[redacted]" (nothing for an
/// empty token).
void redact_token(std::vector<ReportFile>& files, std::string_view token);

/// A bug report's archive files and how long their parts took.
struct GatheredArchive {
    std::vector<ReportFile> files;
    long long diagnostics_ms = 0;
    long long files_ms = 0;
};

/// The log files (read alongside), then "wrenlo-diagnostics.json" (the snapshot within 9 s,
/// else {"timedOut": true}), then "wrenlo-count-audit.json" when the keyword audit is free and
/// done; the local API token redacted. Never fails.
GatheredArchive gather_report_archive(const ServerState& state);

/// The bug ticket's description: the stem of the trimmed description, the page's languages and
/// state (control characters dropped, 40 and 160 characters), the skip notice, cut to 3000
/// characters.
std::string bug_report_description(const ReportBugBody& body,
                                   const std::optional<std::string>& os_version);

/// ("[Suggestion] <title>", the stem of the trimmed description cut to 3000 characters).
std::pair<std::string, std::string>
suggestion_subject_and_description(std::string_view title, std::string_view description,
                                   const std::optional<std::string>& os_version);

/// The content type of a template submission's file by its name (letter case counting):
/// "image/png", "application/json" or "application/octet-stream".
std::string template_file_type(std::string_view name);

/// Delivers a bug report: phases "collecting", "sending", then "done" or "error"; the archive
/// as "attachment_1" unless skipped, the user's files from "attachment_2".
DeskOutcome send_bug_report(ReportDelivery delivery, const ServerState& state);

/// Delivers a suggestion: no archive, the user's files from "attachment_1".
DeskOutcome send_suggestion(ReportDelivery delivery);

/// Delivers a template submission through `template_ticket`, its files from "attachment_1".
DeskOutcome send_template(ReportDelivery delivery);

} // namespace server
