// Delivery of the start-up report through the support desk's form and post. It is sent before
// any database setting can be read: the desk's address comes from the environment only.
#include "desktop/startup_guard/startup_guard.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/diagnostics/report_files.hpp"
#include "desktop/diagnostics/system_identity.hpp"
#include "desktop/reports/support_desk.hpp"

#include <utility>
#include <vector>

namespace startup_guard {

Result<void> send_startup_report(const std::string& subject, const std::string& email,
                                 const std::string& description, const std::string& report_text) {
    const auto system = server::os_version();
    const std::string text =
        server::report_description_base(description, system) + "\n\n" + report_text;
    server::DeskForm form = server::webtocase_form(
        subject, std::string(common::first_chars(text, server::DESCRIPTION_CHARS)), email, system);

    std::vector<server::ReportFile> files{{"wrenlo-startup-report.txt", report_text}};
    if (auto log = server::read_app_log_tail()) files.push_back(std::move(*log));
    if (auto archive = server::zip_diagnostics(files))
        form.push_back(server::file_part(1, {"wrenlo-diagnostics.zip", std::move(*archive)},
                                         "application/zip"));

    const server::DeskOutcome outcome =
        server::post_webtocase(server::support_desk_origin(nullptr), std::move(form));
    applog::durable("[startup-report] zoho " + server::desk_outcome_text(outcome));
    if (!outcome) return fail(Errc::io, outcome.error().text());
    return {};
}

} // namespace startup_guard
