// The start-up questions about the data and resources folders, asked before the database opens:
// which folder to use, where to store when it is not writable, the resources check, the problem
// report, and the exit when another instance holds the database.
#pragma once

#include "core/common/result.hpp"
#include "core/data_dir_guard/data_dir_guard.hpp"
#include "desktop/startup_guard/dialogs.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace startup_guard {

using Path = std::filesystem::path;

/// The process is to end with this exit code (the caller ends it).
struct ExitRequest {
    int code;
    bool operator==(const ExitRequest &) const = default;
};

/// Sends the start-up report: (subject, e-mail, description, report text) -> success or the
/// failure text.
using ReportSender = std::function<Result<void>(const std::string &, const std::string &,
                                                const std::string &, const std::string &)>;

/// What the guards work with; `real` fills it for this process.
struct Context {
    Dialogs &dialogs;
    Path support_dir;
    Path legacy_dir;
    Path default_dir;
    ReportSender send_report;
    /// Whether something is mounted at a folder (empty: the mount table).
    data_dir_guard::MountedFn mounted;
    /// Fixes the resources root once it is settled.
    std::function<void()> seal_resources;
    /// Carries out a staged resources move (empty: the real one).
    std::function<void()> apply_resources_move;

    /// The folders, the report sender and the seal of this process.
    static Context real(Dialogs &dialogs);

    /// The interface language, asked at most once per context.
    Lang language();
    std::optional<Lang> lang;
};

/// The data folder to use: the guard's decision, or what the user answers to the questions.
/// ExitRequest when the user quits (0) or a question got no answer (1).
std::variant<Path, ExitRequest> resolve_or_ask(Context &context);

/// Asks where to store the data after `folder` failed with `error`. A new folder (recorded in the
/// configuration), nothing (try the same folder again), or ExitRequest.
std::variant<std::optional<Path>, ExitRequest>
ask_where_to_store(Context &context, Lang lang, const Path &folder, const std::string &error);

/// Remembers the folder of a successful start; a failure is written to stderr only.
void record_success(const Path &support_dir, const Path &data_folder);

/// Another instance holds the database: logs, shows "already running"; exit code 1.
ExitRequest other_instance_exit(Context &context, const std::string &detail);

/// Carries out a staged resources move (with a progress note) and makes sure the resources root
/// can be reached, asking the user when it cannot; seals the root. ExitRequest when the user quits
/// or a question got no answer.
std::optional<ExitRequest> resources_ready_or_ask(Context &context);

/// Whether an e-mail address (already trimmed) looks valid.
bool email_looks_valid(std::string_view address);

/// Asks for an e-mail address and a description, then sends the problem report and shows the
/// outcome. Cancelling either question sends nothing.
void report(Context &context, Lang lang, const data_dir_guard::Problem &problem,
            const std::optional<Path> &last_known, const Path &legacy_dir, const Path &default_dir);

/// The report's facts from this machine (configuration, disks, candidates, log tail...).
data_dir_guard::ReportFacts gather_report_facts(const data_dir_guard::Problem &problem,
                                                const std::optional<Path> &last_known,
                                                const Path &legacy_dir, const Path &default_dir);

/// Posts the report to the support desk's form (30 s bound, no redirects) at
/// WRENLO_SUPPORT_DESK_URL. Fails with the transport error text, "no support desk address in
/// this build" without that variable, or "Zoho returned <status>" when the desk refuses it.
Result<void> send_startup_report(const std::string &subject, const std::string &email,
                                 const std::string &description, const std::string &report_text);

} // namespace startup_guard
