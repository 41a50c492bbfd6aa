// What the page posts to "/report-bug": the report record, its attachment and author records,
// their readers, and the two kind predicates that pick the ticket a report becomes.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace server {

/// One file as the page sends it: the name its system gave (maybe with a folder path) and the
/// bytes in base64.
struct ReportBugAttachment {
    std::string name;
    std::string data;
};

/// The author of a template submission; a missing part is "".
struct TemplateAuthor {
    std::string first;
    std::string last;
    std::string copyright;
};

/// The body of POST "/report-bug".
struct ReportBugBody {
    std::string title;
    std::string description;
    std::string email;
    std::vector<ReportBugAttachment> attachments;
    std::optional<std::string> ui_locales;
    std::optional<std::string> ui_state;
    std::optional<std::string> kind;
    std::optional<std::string> report_id;
    bool skip_diagnostics = false;
    std::optional<TemplateAuthor> author;
};

/// Reads the list of attachment records under `key` of `fields` (absent or null: none). A list
/// that is not one of {"name": text, "data": text} objects is the 422 of the JSON reader.
Read<std::vector<ReportBugAttachment>> read_attachment_list(JsonFields& fields,
                                                            std::string_view key);

/// Reads the report body: the JSON body reader's 400/415/422, and 422 when "title" is missing
/// or a member has the wrong type. Unknown members are ignored.
Read<ReportBugBody> read_report_bug_body(const Request& request);

/// Whether `kind`, trimmed, is "template" in any ASCII letter case; false for none.
bool is_template_kind(const std::optional<std::string>& kind);

/// Whether `kind`, trimmed, is "suggestion" in any ASCII letter case; false for none.
bool is_suggestion_kind(const std::optional<std::string>& kind);

/// The kind's label in log lines: "template", "suggestion" or "bug".
std::string_view report_kind_label(const std::optional<std::string>& kind);

} // namespace server
