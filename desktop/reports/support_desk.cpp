// The support desk's form and its delivery. The form identifiers and the thank-you address are
// the desk's placeholders; the desk's address is never built in (reports carry logs and paths).
#include "desktop/reports/support_desk.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/platform/http_opener.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace server {

namespace {

constexpr const char* DESK_FORM_ID = "wrnlo00000000000000000000000000000000";
constexpr const char* DESK_FORM_KEY =
    "wrnlo0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* DESK_RETURN_URL = "https://wrenlo.app/support/thanks";
constexpr const char* TEMPLATE_FILE_SUFFIX = ".wrenlo-template.json";
constexpr const char* TEMPLATE_CONSENT =
    "The author confirmed they created this design and allow VUDA to include it in Wrenlo, "
    "credited as above.";

// Whether the UTF-8 character `c` is a C0 or C1 control character or DEL.
bool is_control(std::string_view c) {
    const auto lead = static_cast<unsigned char>(c[0]);
    if (c.size() == 1) return lead < 32 || lead == 127;
    return c.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(c[1]) <= 0x9F;
}

std::string trimmed(std::string_view text) {
    return std::string(common::trim_unicode(text));
}

// The value of `key` in `object` as one line of `max_chars`, or "?".
std::string text_or_unknown(const nlohmann::json& object, const char* key, std::size_t max_chars) {
    if (!object.is_object()) return "?";
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return "?";
    return one_line(it->get_ref<const std::string&>(), max_chars);
}

// The one-line ids of the items whose "id" is a text and, with `enabled_only`, whose "on" is true.
std::vector<std::string> template_ids(const nlohmann::json& items, bool enabled_only) {
    std::vector<std::string> ids;
    if (!items.is_array()) return ids;
    for (const nlohmann::json& item : items) {
        if (!item.is_object()) continue;
        if (enabled_only) {
            auto on = item.find("on");
            if (on == item.end() || !on->is_boolean() || !on->get<bool>()) continue;
        }
        auto id = item.find("id");
        if (id != item.end() && id->is_string())
            ids.push_back(one_line(id->get_ref<const std::string&>(), 24));
    }
    return ids;
}

std::string joined(const std::vector<std::string>& items) {
    return fmt::format("{}", fmt::join(items, ", "));
}

} // namespace

std::optional<std::string> macos_release_name(std::string_view os_version) {
    const std::string_view text = common::trim_unicode(os_version);
    const auto dot = text.find('.');
    const std::string_view first = text.substr(0, dot);
    // Empty without a second number, which then names no release.
    const std::string_view second =
        dot == std::string_view::npos
            ? std::string_view()
            : text.substr(dot + 1, text.find('.', dot + 1) - dot - 1);
    if (first.size() != 2) return std::nullopt;
    if (first == "10") {
        if (second == "14") return "10.14 Mojave";
        if (second == "15") return "10.15 Catalina";
        return std::nullopt;
    }
    static const std::pair<std::string_view, std::string_view> releases[] = {
        {"11", "11.x Big Sur"}, {"12", "12.x Monterey"}, {"13", "13.x Ventura"},
        {"14", "14.x Sonoma"},  {"15", "15.x Sequoia"},  {"26", "Tahoe 26.x"}};
    for (const auto& [major, name] : releases)
        if (first == major) return std::string(name);
    return std::nullopt;
}

std::vector<TicketField> webtocase_fields(std::string subject, std::string description,
                                          std::string email,
                                          const std::optional<std::string>& contact_name,
                                          const std::optional<std::string>& os_version) {
    std::string contact;
    if (contact_name && !common::trim_unicode(*contact_name).empty())
        contact = *contact_name;
    else
        contact = email.empty() ? std::string("Wrenlo user") : email;
    std::vector<TicketField> fields{{"xnQsjsdp", DESK_FORM_ID},
                                    {"xmIwtLD", DESK_FORM_KEY},
                                    {"xJdfEaS", ""},
                                    {"actionType", "Q2FzZXM="},
                                    {"returnURL", DESK_RETURN_URL},
                                    {"Subject", std::move(subject)},
                                    {"Description", std::move(description)},
                                    {"Email", std::move(email)},
                                    {"Contact Name", std::move(contact)},
                                    {"Software Name", "Wrenlo"}};
    if (os_version)
        if (auto release = macos_release_name(*os_version))
            fields.emplace_back("MacOS Version", std::move(*release));
    return fields;
}

DeskForm form_of(const std::vector<TicketField>& fields) {
    DeskForm form;
    form.reserve(fields.size());
    for (const auto& [name, value] : fields)
        form.push_back(net::Part{name, value, {}, {}});
    return form;
}

DeskForm webtocase_form(std::string subject, std::string description, std::string email,
                        const std::optional<std::string>& os_version) {
    return form_of(webtocase_fields(std::move(subject), std::move(description), std::move(email),
                                    std::nullopt, os_version));
}

net::Part file_part(std::size_t number, ReportFile file, std::string content_type) {
    return net::Part{fmt::format("attachment_{}", number), std::move(file.second),
                     std::move(file.first), std::move(content_type)};
}

std::string without_control_chars(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
        std::size_t end = i + 1;
        while (end < text.size() && !common::char_boundary(text, end))
            ++end;
        const std::string_view c = text.substr(i, end - i);
        if (!is_control(c)) {
            out.append(c);
            ++kept;
        }
        i = end;
    }
    return out;
}

std::string one_line(std::string_view text, std::size_t max_chars) {
    return trimmed(without_control_chars(text, max_chars));
}

std::string report_description_base(std::string_view text,
                                    const std::optional<std::string>& os_version) {
    std::string out;
    if (!text.empty()) out.append(text).append("\n\n");
    out.append("\u2014 Wrenlo ").append(WRENLO_VERSION);
    if (os_version) out.append(" \u00b7 ").append(*os_version);
    return out;
}

std::string template_contact_name(const std::optional<TemplateAuthor>& author,
                                  std::string_view email) {
    const TemplateAuthor names = author.value_or(TemplateAuthor{});
    std::string contact = trimmed(one_line(names.first, 60) + " " + one_line(names.last, 60));
    if (!contact.empty()) return contact;
    if (!email.empty()) return std::string(email);
    return "Wrenlo user";
}

std::vector<std::string> template_enabled_field_ids(const nlohmann::json& items) {
    return template_ids(items, true);
}

std::vector<std::string> template_label_ids(const nlohmann::json& items) {
    return template_ids(items, false);
}

std::optional<std::string> template_spec_summary(const std::vector<ReportFile>& files) {
    const ReportFile* file = nullptr;
    for (const ReportFile& candidate : files)
        if (candidate.first.ends_with(TEMPLATE_FILE_SUFFIX)) {
            file = &candidate;
            break;
        }
    if (!file) return std::nullopt;
    const nlohmann::json document = nlohmann::json::parse(file->second, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    nlohmann::json spec;
    if (document.is_object())
        if (auto it = document.find("spec"); it != document.end()) spec = *it;
    std::uint64_t version = 0;
    nlohmann::json fields_list;
    nlohmann::json labels_list;
    if (spec.is_object()) {
        if (auto v = spec.find("v"); v != spec.end() && v->is_number_unsigned())
            version = v->get<std::uint64_t>();
        if (auto it = spec.find("fields"); it != spec.end()) fields_list = *it;
        if (auto it = spec.find("labels"); it != spec.end()) labels_list = *it;
    }
    const auto fields = template_enabled_field_ids(fields_list);
    const auto labels = template_label_ids(labels_list);
    return fmt::format(
        "template {} \u00b7 format {} \u00b7 font {} \u00b7 accent {} \u00b7 spec v{} \u00b7 "
        "fields: {} \u00b7 labels: {}",
        text_or_unknown(spec, "template", 40), text_or_unknown(spec, "format", 40),
        text_or_unknown(spec, "font", 40), text_or_unknown(spec, "accent", 40), version,
        fields.empty() ? std::string("none") : joined(fields),
        labels.empty() ? std::string("none")
                       : fmt::format("{} ({})", labels.size(), joined(labels)));
}

TemplateTicket template_ticket(const ReportBugBody& body, std::string_view title,
                               std::string_view email, const std::optional<std::string>& os_version,
                               std::vector<ReportFile> attachments) {
    const std::optional<std::string> summary = template_spec_summary(attachments);
    const std::string contact = template_contact_name(body.author, email);
    const std::string design = one_line(title, 80);
    std::string subject = fmt::format("[Wrenlo template] {} \u2014 {}", design, contact);
    std::string text;
    if (const std::string note = trimmed(body.description); !note.empty())
        text.append(note).append("\n\n");
    const std::string credit = body.author ? one_line(body.author->copyright, 120) : "";
    text += fmt::format("Design: {}\n", design);
    text += fmt::format("Author: {}\n", contact);
    text += fmt::format("Credit as: {}\n", credit.empty() ? contact : credit);
    if (summary) text += fmt::format("Spec: {}\n", *summary);
    text += TEMPLATE_CONSENT;
    std::string description(
        common::first_chars(report_description_base(text, os_version), DESCRIPTION_CHARS));
    return TemplateTicket{webtocase_fields(std::move(subject), std::move(description),
                                           std::string(email), contact, os_version),
                          std::move(attachments)};
}

WebToCaseError WebToCaseError::refused(std::uint16_t status) {
    WebToCaseError error;
    error.refused_ = true;
    error.status_ = status;
    return error;
}

WebToCaseError WebToCaseError::unreachable(std::string detail) {
    WebToCaseError error;
    error.detail_ = std::move(detail);
    return error;
}

WebToCaseError WebToCaseError::no_desk() {
    WebToCaseError error = unreachable(std::string(NO_DESK_ADDRESS));
    error.no_desk_ = true;
    return error;
}

std::string WebToCaseError::text() const {
    return refused_ ? fmt::format("Zoho returned {}", status_) : detail_;
}

nlohmann::json WebToCaseError::to_json() const {
    if (refused_) return {{"error", "zoho_refused"}, {"ok", false}, {"status", status_}};
    nlohmann::json body = {{"detail", detail_}, {"error", "zoho_unreachable"}, {"ok", false}};
    // Its own key, so that the page need not read the detail's words to offer the saved report.
    if (no_desk_) body["noDesk"] = true;
    return body;
}

std::optional<std::string> support_desk_origin(const ServerState* state) {
    std::string origin;
    if (const char* value = std::getenv("WRENLO_SUPPORT_DESK_URL")) origin = trimmed(value);
    if (origin.empty() && state && state->hooks().get_setting)
        if (auto stored = state->hooks().get_setting("support_desk_url", ""))
            origin = trimmed(*stored);
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    if (origin.empty()) return std::nullopt;
    return origin;
}

DeskOutcome post_webtocase(const std::optional<std::string>& origin, DeskForm form) {
    if (!origin) return std::unexpected(WebToCaseError::no_desk());
    if (!origin->starts_with("https://"))
        return std::unexpected(WebToCaseError::unreachable(
            fmt::format("the support desk address {} is not an https:// address", *origin)));
    auto client = net::HttpClient::create(DESK_POST_LIMIT);
    if (!client) return std::unexpected(WebToCaseError::unreachable(client.error().message));
    client->set_user_agent(std::string(DESK_USER_AGENT));
    net::Request request;
    request.method = "POST";
    request.url = *origin + "/support/WebToCase";
    request.headers = {{"Referer", *origin + "/"}, {"Origin", *origin}};
    request.multipart = std::move(form);
    request.follow_redirects = false;
    request.timeout = DESK_POST_LIMIT;
    auto answer = client->send(request);
    if (!answer) return std::unexpected(WebToCaseError::unreachable(answer.error().message));
    if (answer->status < 200 || answer->status > 399)
        return std::unexpected(WebToCaseError::refused(static_cast<std::uint16_t>(answer->status)));
    return {};
}

std::string desk_outcome_text(const DeskOutcome& outcome) {
    return outcome ? std::string("accepted")
                   : "error: " + applog::escape_control(outcome.error().text());
}

void open_in_browser(platform::DesktopServices& desktop, std::string_view url) {
    (void)platform::ouvrir_url_http(desktop, url);
}

} // namespace server
