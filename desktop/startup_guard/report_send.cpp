// Delivery of the start-up report to the support desk's web form, and the system description.
#include "desktop/startup_guard/startup_guard.hpp"

#include "core/applog/applog.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/diagnostics/report_files.hpp"
#include "desktop/diagnostics/system_identity.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace startup_guard {

namespace {

// Built-in support-desk settings; the origin can be pointed elsewhere with an environment
// variable because this report is sent before any database setting can be read.
constexpr const char* default_desk_origin = "https://support.wrenlo.app";
constexpr const char* desk_form_id = "wrnlo0000000000000000000000000000000";
constexpr const char* desk_form_key =
    "wrnlo0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* desk_return_url = "https://wrenlo.app/support/thanks";
constexpr std::size_t description_limit = 3000;

// The first `limit` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

} // namespace

std::string support_desk_origin() {
    const char* value = std::getenv("WRENLO_SUPPORT_DESK_URL");
    std::string origin = value && *value ? value : default_desk_origin;
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

Result<void> send_startup_report(const std::string& subject, const std::string& email,
                                 const std::string& description, const std::string& report_text) {
    const auto system = server::os_version();
    std::string text;
    if (!description.empty()) text.append(description).append("\n\n");
    text.append("\u2014 Wrenlo ").append(WRENLO_VERSION);
    if (system) text.append(" \u00b7 ").append(*system);
    text.append("\n\n").append(report_text);
    text = first_chars(text, description_limit);

    std::vector<server::ReportFile> files{{"wrenlo-startup-report.txt", report_text}};
    if (auto log = server::read_app_log_tail()) files.push_back(std::move(*log));
    const auto archive = server::zip_diagnostics(files);

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    auto finish = [](Result<void> result) {
        applog::durable(
            std::string("[startup-report] zoho ") +
            (result ? "accepted" : "error: " + applog::escape_control(result.error().message)));
        return result;
    };
    if (!curl) return finish(fail(Errc::io, "cannot create the HTTP client"));
    const std::string origin = support_desk_origin();
    const std::string url = origin + "/support/WebToCase";
    const std::string contact = email.empty() ? std::string("Wrenlo user") : email;

    curl_mime* form = curl_mime_init(curl.get());
    auto field = [&](const char* name, const std::string& value) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, name);
        curl_mime_data(part, value.data(), value.size());
    };
    field("xnQsjsdp", desk_form_id);
    field("xmIwtLD", desk_form_key);
    field("xJdfEaS", "");
    field("actionType", "Q2FzZXM=");
    field("returnURL", desk_return_url);
    field("Subject", subject);
    field("Description", text);
    field("Email", email);
    field("Contact Name", contact);
    field("Software Name", "Wrenlo");
    if (archive) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "attachment_1");
        curl_mime_filename(part, "wrenlo-diagnostics.zip");
        curl_mime_type(part, "application/zip");
        curl_mime_data(part, archive->data(), archive->size());
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Referer: " + origin + "/").c_str());
    headers = curl_slist_append(headers, ("Origin: " + origin).c_str());

    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Mozilla/5.0 (Wrenlo bug reporter)");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard_body);
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_mime_free(form);

    if (code != CURLE_OK)
        return finish(fail(Errc::io, error_text[0] ? error_text : curl_easy_strerror(code)));
    if (status < 200 || status > 399)
        return finish(fail(Errc::io, "Zoho returned " + std::to_string(status)));
    return finish({});
}

} // namespace startup_guard
