// The three delivery jobs. A bug report gathers its diagnostics within fixed bounds: late work
// runs to its end on its own thread and is dropped, so a busy back-end never holds a report.
#include "desktop/reports/report_delivery.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/diagnostics/bounded_call.hpp"
#include "desktop/diagnostics/diagnostics_snapshot.hpp"
#include "desktop/diagnostics/report_facts.hpp"
#include "desktop/keywords/audit_report.hpp"
#include "desktop/reports/report_fallback.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>
#include <system_error>

namespace server {

namespace {

using Clock = std::chrono::steady_clock;

long long delivery_ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string trimmed(std::string_view text) {
    return std::string(common::trim_unicode(text));
}

// ("name", `value` as indented JSON); nothing when it cannot be written.
std::optional<ReportFile> json_file(std::string name, const nlohmann::json& value) {
    try {
        // dump() throws on text that is not valid UTF-8; the caller then leaves this one file out
        // and the report goes on.
        return ReportFile{std::move(name), value.dump(2)};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The report log files read on a task of their own while the caller goes on.
std::future<std::vector<ReportFile>> start_log_files() {
    try {
        return std::async(std::launch::async, [] { return read_report_log_files_bounded(); });
    } catch (const std::system_error&) {
        // A future that is already ready with an empty list lets the caller use the same get()
        // whether or not the task could start.
        std::promise<std::vector<ReportFile>> none;
        none.set_value({});
        return none.get_future();
    }
}

// Ends a job: its phase and its result.
DeskOutcome finish(const ReportBugBody& body, DeskOutcome outcome) {
    // Called last by each of the three jobs, after the post and its log line, so a final phase
    // means the job has nothing left to do.
    set_phase(body.report_id, outcome ? Phase::done : Phase::error);
    return outcome;
}

void add_files(DeskForm& form, std::vector<ReportFile> files, std::size_t first,
               std::string (*type_of)(std::string_view name)) {
    std::size_t number = first;
    for (ReportFile& file : files) {
        // The type is read before the file is moved into its part, because the move takes the name
        // along. Numbers run on from `first`: two files from 2 become parts 2 and 3.
        std::string type = type_of(file.first);
        form.push_back(file_part(number++, std::move(file), std::move(type)));
    }
}

std::string octet_stream(std::string_view) {
    return "application/octet-stream";
}

} // namespace

void redact_token(std::vector<ReportFile>& files, std::string_view token) {
    // find() matches an empty text at every position, so without this test the replacement would
    // be inserted again and again.
    if (token.empty()) return;
    for (ReportFile& file : files) {
        std::string& bytes = file.second;
        // The search resumes after the inserted text, so the replacement is never scanned itself
        // and the loop ends even if it contained the token.
        for (auto at = bytes.find(token); at != std::string::npos;
             at = bytes.find(token, at + REDACTED.size()))
            bytes.replace(at, token.size(), REDACTED);
    }
}

GatheredArchive gather_report_archive(const ServerState& state) {
    GatheredArchive archive;
    const auto start = Clock::now();
    // Started before the snapshot so that both run at the same time and the report waits for the
    // slower one, not for their sum.
    auto log_files = start_log_files();
    // The state is captured by copy because a late call runs on after this function has returned.
    auto snapshot = call_within<std::string>(
        REPORT_DIAGNOSTICS_WAIT, [state] { return collect_diagnostics_bounded(state).snapshot; });
    archive.diagnostics_ms = delivery_ms_since(start);
    try {
        archive.files = log_files.get();
    } catch (...) {
        archive.files.clear();
    }
    // This is the extra wait for the log files after the snapshot, not their reading time: with
    // the snapshot back at 300 ms and the files at 500 ms it is 200; files that were ready first
    // give about 0.
    archive.files_ms = std::max(0LL, delivery_ms_since(start) - archive.diagnostics_ms);

    // Stays as it is when no snapshot came in time, so the archive says so instead of lacking the
    // file. parse() is told not to throw: a malformed snapshot becomes a discarded value and its
    // file is left out.
    nlohmann::json diagnostics = {{"timedOut", true}};
    if (snapshot) diagnostics = nlohmann::json::parse(*snapshot, nullptr, false);
    if (!diagnostics.is_discarded())
        if (auto file = json_file("wrenlo-diagnostics.json", diagnostics))
            archive.files.push_back(std::move(*file));
    if (auto audit = try_audit_report(state))
        if (auto file = json_file("wrenlo-count-audit.json", *audit))
            archive.files.push_back(std::move(*file));
    // Has to follow the last added file and precede the zip, as the token could no longer be found
    // in compressed bytes.
    redact_token(archive.files, token(state.options().app_support_dir));
    return archive;
}

std::string bug_report_description(const ReportBugBody& body,
                                   const std::optional<std::string>& os_version) {
    std::string text = report_description_base(trimmed(body.description), os_version);
    // Both page-supplied texts lose their control characters and are cut, to 40 and 160
    // characters; one that ends up empty adds no label.
    if (body.ui_locales)
        if (auto locales = without_control_chars(*body.ui_locales, 40); !locales.empty())
            text += " \u00b7 langues UI : " + locales;
    if (body.ui_state)
        if (auto ui = without_control_chars(*body.ui_state, 160); !ui.empty())
            text += " \u00b7 UI : " + ui;
    if (body.skip_diagnostics) text += " \u00b7 sent WITHOUT logs (Wrenlo was busy)";
    // The limit is applied to the whole text, so an overlong one loses its end first, which is
    // where the notes above stand.
    return std::string(common::first_chars(text, DESCRIPTION_CHARS));
}

std::pair<std::string, std::string>
suggestion_subject_and_description(std::string_view title, std::string_view description,
                                   const std::optional<std::string>& os_version) {
    // Only the description is cut to DESCRIPTION_CHARS; the subject keeps its full length here.
    return {"[Suggestion] " + trimmed(title),
            std::string(common::first_chars(
                report_description_base(trimmed(description), os_version), DESCRIPTION_CHARS))};
}

// The case of the ending counts: "a.png" is image/png, while "a.PNG" falls through to the general
// type.
std::string template_file_type(std::string_view name) {
    if (name.ends_with(".png")) return "image/png";
    if (name.ends_with(".json")) return "application/json";
    return "application/octet-stream";
}

DeskOutcome send_bug_report(ReportDelivery delivery, const ServerState& state) {
    // A reference into `delivery`, which therefore must not be moved as a whole below; only its
    // attachments are moved out.
    const ReportBugBody& body = delivery.body;
    DeskForm form =
        webtocase_form(delivery.title, bug_report_description(body, delivery.os_version),
                       delivery.email, delivery.os_version);
    const auto start = Clock::now();
    set_phase(body.report_id, Phase::collecting);
    GatheredArchive gathered;
    // Without a desk there is nowhere to send the archive: it is not gathered.
    if (!body.skip_diagnostics && delivery.desk_origin) {
        gathered = gather_report_archive(state);
        if (!gathered.files.empty()) {
            // The files move into the call, so a zip that overruns its wait still owns what it
            // reads.
            auto packed = call_within<Result<std::string>>(
                REPORT_ZIP_WAIT,
                [files = std::move(gathered.files)] { return zip_diagnostics(files); });
            // Two levels again: an empty `packed` is a time-out, an error inside it is a failed
            // zip. Either way the report is sent without the archive and the log tells which.
            if (packed && *packed)
                form.push_back(file_part(1, {"wrenlo-diagnostics.zip", std::move(**packed)},
                                         "application/zip"));
            else
                applog::durable("[report-bug] diagnostics zip failed: " +
                                (packed ? applog::escape_control(packed->error().message)
                                        : std::string("timed out")));
        }
    }
    set_phase(body.report_id, Phase::sending);
    // Number 1 belongs to the archive even when there is none, so the user's files start at 2 in
    // every bug report.
    add_files(form, std::move(delivery.attachments), 2, &octet_stream);
    DeskOutcome outcome = post_webtocase(delivery.desk_origin, std::move(form));
    applog::durable(fmt::format(
        "[report-bug] diagnostics {} ms \u00b7 files {} ms \u00b7 total {} ms \u00b7 zoho {}",
        gathered.diagnostics_ms, gathered.files_ms, delivery_ms_since(start),
        desk_outcome_text(outcome)));
    return finish(body, std::move(outcome));
}

DeskOutcome send_suggestion(ReportDelivery delivery) {
    set_phase(delivery.body.report_id, Phase::sending);
    auto [subject, description] = suggestion_subject_and_description(
        delivery.title, delivery.body.description, delivery.os_version);
    DeskForm form = webtocase_form(std::move(subject), std::move(description), delivery.email,
                                   delivery.os_version);
    // No archive goes with a suggestion, so its files are numbered from 1.
    add_files(form, std::move(delivery.attachments), 1, &octet_stream);
    DeskOutcome outcome = post_webtocase(delivery.desk_origin, std::move(form));
    applog::durable("[report-bug] suggestion \u00b7 zoho " + desk_outcome_text(outcome));
    return finish(delivery.body, std::move(outcome));
}

DeskOutcome send_template(ReportDelivery delivery) {
    set_phase(delivery.body.report_id, Phase::sending);
    // Takes the files from delivery.attachments, the decoded ones; the list inside the body was
    // emptied by the route.
    TemplateTicket ticket = template_ticket(delivery.body, delivery.title, delivery.email,
                                            delivery.os_version, std::move(delivery.attachments));
    DeskForm form = form_of(ticket.fields);
    // Types come from the file names here, unlike in the two other jobs, so a template's JSON and
    // PNG files keep a precise type.
    add_files(form, std::move(ticket.files), 1, &template_file_type);
    DeskOutcome outcome = post_webtocase(delivery.desk_origin, std::move(form));
    applog::durable("[report-bug] template \u00b7 zoho " + desk_outcome_text(outcome));
    return finish(delivery.body, std::move(outcome));
}

} // namespace server
