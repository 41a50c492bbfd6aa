// The saved report. The dialog comes first; the log files and the live diagnostics are then
// gathered side by side, each within its own bound, so that a stalled server only makes the
// archive smaller.
#include "desktop/page/save_bug_report.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/diagnostics/bounded_call.hpp"
#include "desktop/diagnostics/system_identity.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/page/save_target.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/reports/report_attachments.hpp"
#include "desktop/reports/report_delivery.hpp"
#include "desktop/reports/report_fallback.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/port.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>
#include <system_error>

namespace server {

namespace {

using server::ReportFile;

// Builds a problem report as a zip and writes it where the user chose. The report and the proposed
// name are checked, the dialog is shown, and only a confirmed path starts the gathering, packing
// and writing. Logs are collected on the calling thread while the live diagnostics are fetched on
// another, and a part that cannot be had is left out instead of failing the save.
constexpr std::chrono::milliseconds OS_TEXT_WAIT{5'000};

// The live diagnostics, asked on a thread of their own; nothing when none can start.
std::future<std::optional<std::string>> start_live_diagnostics(const std::string& base_url,
                                                               const std::string& token) {
    try {
        return std::async(std::launch::async, [base_url, token] {
            return fetch_live_diagnostics(base_url, token);
        });
    } catch (const std::system_error&) {
        // `std::async` throws system_error when no thread can start. An already fulfilled promise
        // gives the caller a future whose get() returns at once, so it needs no special case.
        std::promise<std::optional<std::string>> none;
        none.set_value(std::nullopt);
        return none.get_future();
    }
}

// Puts the report text first, then logs and diagnostics, then attachments. A suggestion skips the
// middle group, so neither logs nor diagnostics are gathered for it.
std::vector<ReportFile> archive_files(const FallbackReport& report,
                                      const std::string& base_url, const std::string& token) {
    const auto os = server::call_within<std::optional<std::string>>(
        OS_TEXT_WAIT, [] { return server::os_version(); });
    // `os` is an optional inside an optional: the outer is empty when the wait ran out, the inner
    // when no version was found. value_or folds both into "no version".
    std::vector<ReportFile> files{
        {"wrenlo-report.txt", report_text(report, os.value_or(std::nullopt))}};
    if (!report.is_suggestion()) {
        auto live = start_live_diagnostics(base_url, token);
        std::vector<ReportFile> gathered = build_archive();
        std::optional<std::string> diagnostics;
        try {
            // get() waits for the fetch and rethrows whatever it threw; the catch turns that into
            // missing diagnostics, so the rest of the archive survives.
            diagnostics = live.get();
        } catch (...) {
            diagnostics.reset();
        }
        if (diagnostics) gathered.emplace_back("wrenlo-diagnostics.json", std::move(*diagnostics));
        // Has to come after the diagnostics are appended, so that the token is removed from them
        // as well as from the logs.
        server::redact_token(gathered, token);
        std::move(gathered.begin(), gathered.end(), std::back_inserter(files));
    }
    auto attachments = decode_attachments_lenient(report.attachments);
    std::move(attachments.begin(), attachments.end(), std::back_inserter(files));
    return files;
}

} // namespace

std::string proposed_zip_name(std::string_view file_name) {
    std::string name(file_name);
    // The test ignores case but the name keeps its own: "Report.ZIP" stays as it is, while
    // "report" becomes "report.zip".
    if (!common::ascii_lower(name).ends_with(".zip")) name += ".zip";
    return name;
}

// Takes the services, address and token as parameters, so it depends on no command call. Each
// early return before the gathering leaves nothing written.
Outcome save_bug_report_with(platform::DesktopServices& desktop,
                                               const std::string& base_url,
                                               const std::string& token,
                                               const nlohmann::json& report_json,
                                               const std::string& file_name) {
    auto report = FallbackReport::from_json(report_json);
    if (!report)
        return std::unexpected(fmt::format(
            "invalid args `report` for command `save_bug_report`: {}", report.error().message));
    if (auto refused = refuse_control_characters(file_name); !refused)
        return reject(refused.error());
    platform::DialogRequest request{platform::DialogKind::save_file,
                                    platform::FileFilter{"Zip", {"zip"}},
                                    proposed_zip_name(file_name)};
    auto chosen = choose_save_path(desktop, request, "zip");
    if (!chosen) {
        // This one dialog error is recognised by its message and replaced with the text meant for
        // the page; others pass through unchanged.
        if (chosen.error().message == platform::NO_GRAPHICAL_SESSION)
            return std::unexpected(std::string(NO_SAVE_DIALOG));
        return reject(chosen.error());
    }
    // Cancelling is no error: the empty string tells the page that no file was saved.
    if (!*chosen) return nlohmann::json("");
    const std::filesystem::path& path = (*chosen)->path;

    const std::vector<ReportFile> files = archive_files(*report, base_url, token);
    auto archive = server::zip_diagnostics(files);
    // A packing error is carried in `written` like a writing error, so one log entry and one
    // rejection below serve both.
    Result<void> written = archive ? write_save_target(**chosen, *archive)
                                   : Result<void>(std::unexpected(archive.error()));
    // Logged before the rejection so failed saves leave a trace too. Escaping control characters
    // keeps line breaks in either text from splitting the entry. The size is read only on success,
    // which implies that the archive exists.
    applog::durable(fmt::format("[report-bug] fallback: saved locally ({}) \u00b7 {}",
                                applog::escape_control(common::trim_unicode(report->failure)),
                                written
                                    ? fmt::format("{} bytes", archive->size())
                                    : "error: " + applog::escape_control(written.error().message)));
    if (!written) return reject(written.error());
    // JSON text must be valid UTF-8, which a file name need not be, so the path is converted for
    // the answer; the file itself was written under the exact path.
    return nlohmann::json(platform::lossy_utf8(path.string()));
}

Outcome save_bug_report(const Call& call) {
    auto report = call.args.value("report");
    if (!report) return reject(report.error());
    auto file_name = call.args.text("fileName");
    if (!file_name) return reject(file_name.error());
    return save_bug_report_with(*server::desktop_services(call.state), base_url(),
                                token(call.state.options().app_support_dir),
                                *report, *file_name);
}

} // namespace server
