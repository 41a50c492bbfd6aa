// The support desk's web-to-case form: the ticket's fields in the desk's order, the template
// submission's ticket, the one POST that delivers a form, and its two failures.
#pragma once

#include "core/net/http_client.hpp"
#include "desktop/diagnostics/report_files.hpp"
#include "desktop/reports/report_body.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class DesktopServices;
} // namespace platform

namespace server {

class ServerState;

/// One field of a ticket: (form field name, value).
using TicketField = std::pair<std::string, std::string>;
/// A multipart form: the ticket's text parts in order, then its file parts.
using DeskForm = std::vector<net::Part>;

/// Longest ticket description, in characters.
inline constexpr std::size_t DESCRIPTION_CHARS = 3000;
/// The bound of the desk's one request.
inline constexpr std::chrono::seconds DESK_POST_LIMIT{30};
inline constexpr std::string_view DESK_USER_AGENT = "Mozilla/5.0 (Wrenlo bug reporter)";
inline constexpr std::string_view NO_DESK_ADDRESS = "no support desk address in this build";

/// The ticket's fields: the form identifiers, "actionType", "returnURL", "Subject",
/// "Description", "Email", "Contact Name" (`contact_name` when not blank, else the e-mail, else
/// "Wrenlo user"), "Software Name", and "MacOS Version" when `os_version` names a macOS release.
std::vector<TicketField> webtocase_fields(std::string subject, std::string description,
                                          std::string email,
                                          const std::optional<std::string>& contact_name,
                                          const std::optional<std::string>& os_version);

/// The macOS release of a version text ("14.5" -> "14.x Sonoma"); nothing for anything else,
/// every Linux or Windows text included.
std::optional<std::string> macos_release_name(std::string_view os_version);

/// `form_of(webtocase_fields(...))` without contact name.
DeskForm webtocase_form(std::string subject, std::string description, std::string email,
                        const std::optional<std::string>& os_version);

/// One text part per field, in order.
DeskForm form_of(const std::vector<TicketField>& fields);

/// The file part "attachment_<number>".
net::Part file_part(std::size_t number, ReportFile file, std::string content_type);

/// `text` without control characters (below 32, 127 to 159), cut to `max_chars` characters,
/// then trimmed.
std::string one_line(std::string_view text, std::size_t max_chars);

/// `one_line` without the final trim.
std::string without_control_chars(std::string_view text, std::size_t max_chars);

/// `text` and an empty line when it is not empty, then "— Wrenlo <version>", then " · " and
/// the operating-system text when one is given.
std::string report_description_base(std::string_view text,
                                    const std::optional<std::string>& os_version);

/// The author's first and last names (one line, 60 characters each) joined by a blank; else the
/// e-mail; else "Wrenlo user".
std::string template_contact_name(const std::optional<TemplateAuthor>& author,
                                  std::string_view email);

/// The ids (one line, 24 characters) of the items whose "on" is true and "id" a text; none when
/// `items` is not an array.
std::vector<std::string> template_enabled_field_ids(const nlohmann::json& items);

/// The ids (one line, 24 characters) of the items whose "id" is a text.
std::vector<std::string> template_label_ids(const nlohmann::json& items);

/// The summary line of the first file named "*.wrenlo-template.json"; nothing without such a
/// file or when it is not JSON.
std::optional<std::string> template_spec_summary(const std::vector<ReportFile>& files);

/// The ticket of a template submission and its files (the attachments, unchanged).
struct TemplateTicket {
    std::vector<TicketField> fields;
    std::vector<ReportFile> files;
};

/// Subject "[Wrenlo template] <design> — <contact>", the description of the note, design,
/// author, credit and spec lines with the author's confirmation, through the description stem
/// and cut to 3000 characters. Reads only the body's description and author. Never fails.
TemplateTicket template_ticket(const ReportBugBody& body, std::string_view title,
                               std::string_view email, const std::optional<std::string>& os_version,
                               std::vector<ReportFile> attachments);

/// Why one delivery failed: the desk refused the form (a status outside 200–399), or no answer
/// came (the client's text, or the caller's).
class WebToCaseError {
public:
    static WebToCaseError refused(std::uint16_t status);
    static WebToCaseError unreachable(std::string detail);
    /// Unreachable with NO_DESK_ADDRESS: this build names no desk, so no later attempt succeeds.
    static WebToCaseError no_desk();

    bool is_refused() const { return refused_; }
    std::uint16_t status() const { return status_; }
    /// "Zoho returned <status>", or the detail.
    std::string text() const;
    /// {"error":"zoho_refused","ok":false,"status":n} or {"detail":…,"error":"zoho_unreachable",
    /// "ok":false}, with "noDesk":true when the build names no desk.
    nlohmann::json to_json() const;

private:
    bool refused_ = false;
    bool no_desk_ = false;
    std::uint16_t status_ = 0;
    std::string detail_;
};

/// A delivery's outcome.
using DeskOutcome = std::expected<void, WebToCaseError>;

/// The desk's origin without trailing "/": WRENLO_SUPPORT_DESK_URL when set and not blank, else
/// the setting "support_desk_url" of `state` (when given). Nothing when neither names one.
std::optional<std::string> support_desk_origin(const ServerState* state);

/// POSTs `form` to `origin` + "/support/WebToCase" with Referer and Origin, the bug reporter's
/// user agent, no redirects, within 30 s. A status from 200 to 399 is success (the answer is not
/// read). `WebToCaseError::no_desk()` without origin, with a refusal for an origin that is
/// not https, or with the client's text; refused with any other status.
DeskOutcome post_webtocase(const std::optional<std::string>& origin, DeskForm form);

/// "accepted", or "error: " and the failure's text (control characters escaped), for log lines.
std::string desk_outcome_text(const DeskOutcome& outcome);

/// Opens an http(s) address in the user's browser through the one opener; failures dropped.
void open_in_browser(platform::DesktopServices& desktop, std::string_view url);

} // namespace server
