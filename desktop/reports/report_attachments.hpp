// The files a report carries: the strict decoding of the report route, with its limits and its
// error answers, and the lenient one of the saved report.
#pragma once

#include "desktop/diagnostics/report_files.hpp"
#include "desktop/reports/report_body.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace server {

/// Most attachments of one report.
inline constexpr std::size_t MAX_REPORT_ATTACHMENTS = 4;
/// Most decoded bytes of one attachment (20 MiB).
inline constexpr std::size_t REPORT_ATTACHMENT_BYTES = 20'971'520;

/// A refused attachment list: the status and the JSON object (keys in order) to answer with.
struct AttachmentRefusal {
    int status = 400;
    std::string body;
};

/// Each attachment's (cleaned name, bytes), in order. Fails, at the first bad one and dropping
/// what was decoded: 400 "too_many_attachments" (more than 4, before any decoding), 400
/// "attachment_unreadable" (not canonical base64, or no bytes), 413 "attachment_too_large"
/// (more than 20 MiB decoded); the last two name the attachment as sent.
std::expected<std::vector<ReportFile>, AttachmentRefusal>
decode_user_attachments(const std::vector<ReportBugAttachment>& attachments);

/// The attachments that decode to at least one byte, with cleaned names, in order; the others
/// are left out. No limit of count or size. Never fails.
std::vector<ReportFile>
decode_attachments_lenient(const std::vector<ReportBugAttachment>& attachments);

} // namespace server
