// Attachment decoding through the one strict base64 codec; names through the shared cleaner.
#include "desktop/reports/report_attachments.hpp"

#include "core/common/base64.hpp"
#include "desktop/diagnostics/attachment_name.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace server {

namespace {

/// The bytes of `data`; nothing when it is not canonical base64 or holds no byte.
std::optional<std::string> decoded_bytes(const std::string& data) {
    auto bytes = common::base64_decode(data);
    // A valid but empty text is treated like a broken one, so both callers can count on at least
    // one byte.
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

AttachmentRefusal refusal(int status, const nlohmann::json& body) {
    // nlohmann::json sorts object keys by name, so the answer's members come out alphabetically
    // however the callers list them.
    return AttachmentRefusal{status, body.dump()};
}

} // namespace

std::expected<std::vector<ReportFile>, AttachmentRefusal>
decode_user_attachments(const std::vector<ReportBugAttachment>& attachments) {
    // Checked before any decoding, so a list of five costs no base64 work; it also bounds the
    // reserve below to four entries.
    if (attachments.size() > MAX_REPORT_ATTACHMENTS)
        return std::unexpected(refusal(
            400,
            {{"error", "too_many_attachments"}, {"max", MAX_REPORT_ATTACHMENTS}, {"ok", false}}));
    std::vector<ReportFile> out;
    out.reserve(attachments.size());
    for (const ReportBugAttachment& attachment : attachments) {
        auto bytes = decoded_bytes(attachment.data);
        if (!bytes)
            return std::unexpected(refusal(
                400,
                {{"error", "attachment_unreadable"}, {"name", attachment.name}, {"ok", false}}));
        // The limit applies to the decoded bytes, not to the base64 text, which is about a third
        // longer. A file of exactly 20,971,520 bytes passes; one byte more is refused with 413.
        if (bytes->size() > REPORT_ATTACHMENT_BYTES)
            return std::unexpected(refusal(413, {{"error", "attachment_too_large"},
                                                 {"limit", REPORT_ATTACHMENT_BYTES},
                                                 {"name", attachment.name},
                                                 {"ok", false},
                                                 {"size", bytes->size()}}));
        // Only an accepted file gets its cleaned name; the refusals above quote the name as sent,
        // so that the page can recognise it.
        out.emplace_back(sanitize_attachment_name(attachment.name), std::move(*bytes));
    }
    return out;
}

std::vector<ReportFile>
decode_attachments_lenient(const std::vector<ReportBugAttachment>& attachments) {
    std::vector<ReportFile> out;
    // A bad attachment is skipped rather than ending the loop: of three files with an unreadable
    // second one, the first and third are returned.
    for (const ReportBugAttachment& attachment : attachments)
        if (auto bytes = decoded_bytes(attachment.data))
            out.emplace_back(sanitize_attachment_name(attachment.name), std::move(*bytes));
    return out;
}

} // namespace server
