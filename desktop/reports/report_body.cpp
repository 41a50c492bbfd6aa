// Reading the report body and naming its kind.
#include "desktop/reports/report_body.hpp"

#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

bool kind_is(const std::optional<std::string>& kind, std::string_view word) {
    // An absent kind stops at the first test, before it is dereferenced.
    return kind && common::equals_ascii_nocase(common::trim_unicode(*kind), word);
}

} // namespace

Read<std::vector<ReportBugAttachment>> read_attachment_list(JsonFields& fields,
                                                            std::string_view key) {
    std::vector<ReportBugAttachment> out;
    auto items = fields.object_list(key);
    // No list gives an empty result, not an error. The caller must still call finish() on
    // `fields`, as read_report_bug_body does, for a problem with the member itself to come out.
    if (!items) return out;
    for (const nlohmann::json& item : *items) {
        JsonFields record(item);
        // Braces fix the evaluation order, so "name" is read before "data". The values count only
        // once finish() has succeeded.
        ReportBugAttachment attachment{record.required_text("name"), record.required_text("data")};
        if (auto done = record.finish(); !done) return std::unexpected(done.error());
        out.push_back(std::move(attachment));
    }
    return out;
}

Read<ReportBugBody> read_report_bug_body(const Request& request) {
    auto json = read_json_body(request);
    if (!json) return std::unexpected(json.error());
    JsonFields fields(*json);
    ReportBugBody body;
    // The readers return plain values even when a member is missing or wrong; the error waits in
    // `fields` until finish() is called at the end.
    body.title = fields.required_text("title");
    body.description = fields.text("description").value_or("");
    body.email = fields.text("email").value_or("");
    body.ui_locales = fields.text("ui_locales");
    body.ui_state = fields.text("ui_state");
    body.kind = fields.text("kind");
    body.report_id = fields.text("report_id");
    body.skip_diagnostics = fields.boolean("skip_diagnostics").value_or(false);
    auto attachments = read_attachment_list(fields, "attachments");
    // Errors in attachment or author records return at once, so they win over a top-level one:
    // with no title and an attachment without "data", the answer is about the attachment.
    if (!attachments) return std::unexpected(attachments.error());
    body.attachments = std::move(*attachments);
    // `author` stays empty when the object is absent, which check_template_submission tells apart
    // from an author with blank names only by testing it first.
    if (auto author = fields.object("author")) {
        JsonFields names(*author);
        body.author =
            TemplateAuthor{names.text("first").value_or(""), names.text("last").value_or(""),
                           names.text("copyright").value_or("")};
        if (auto done = names.finish(); !done) return std::unexpected(done.error());
    }
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return body;
}

bool is_template_kind(const std::optional<std::string>& kind) {
    return kind_is(kind, "template");
}

bool is_suggestion_kind(const std::optional<std::string>& kind) {
    return kind_is(kind, "suggestion");
}

// Also decides the handling, not just the log text: handle_report_bug passes this label to the
// delivery. " Template " gives "template"; an absent or unknown kind, such as "idea", gives "bug".
std::string_view report_kind_label(const std::optional<std::string>& kind) {
    if (is_template_kind(kind)) return "template";
    if (is_suggestion_kind(kind)) return "suggestion";
    return "bug";
}

} // namespace server
