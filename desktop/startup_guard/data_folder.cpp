// The data folder at start-up: the guard's decision, and the questions when it reports a problem
// or the folder cannot be written.
#include "desktop/startup_guard/startup_guard.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/platform/path_text.hpp"
#include "core/resources_dir/resources_dir.hpp"

#include <cstdio>
#include <sys/stat.h>

namespace startup_guard {

namespace {

namespace fs = std::filesystem;
using namespace data_dir_guard;

// The same text goes into the dialogs and, through save_data_dir, into the configuration's
// data_dir field. Changing the conversion for the sake of display therefore also changes the path
// that is stored and read back at the next start.
std::string text_of(const Path &p) {
    return platform::display_text(p);
}
std::string msg(Lang lang, Msg key) {
    return std::string(tr(lang, key));
}
// Log lines take the escaped form because a path may contain a newline or another control
// character, which would break one log entry into several. Dialog texts use text_of directly.
std::string log_text(const Path &p) {
    return applog::escape_control(text_of(p));
}

// Keeps the order of `keys`. A caller interprets the index returned by choose() as a position in
// this list, so the order given here decides what each answer means.
std::vector<std::string> labels(Lang lang, std::initializer_list<Msg> keys) {
    std::vector<std::string> out;
    for (Msg k : keys)
        out.emplace_back(tr(lang, k));
    return out;
}

// Writes `data_dir` into the configuration; the error text on failure.
std::optional<std::string> save_data_dir(const Path &folder) {
    // Reads the whole record first and changes one field, so that writing it back keeps the other
    // settings as they were read.
    config::WrenloConfig record = config::read();
    record.data_dir = text_of(folder);
    if (auto written = config::write(record); !written) return written.error().message;
    return std::nullopt;
}

// Existence test handed to holds_database and fresh_dir. stat() follows symbolic links, so a link
// whose target is gone counts as absent. A path that cannot be examined, for instance because a
// parent folder denies access, also gives false.
bool metadata_exists(const Path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Looks no further than the first entry, which is enough to tell whether there is one. The
// iterator skips "." and "..". A folder that cannot be listed, or that does not exist, sets `ec`
// and counts as empty too.
bool folder_is_empty(const Path &folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return ec || it == fs::directory_iterator();
}

// Has no return value: a successful choice lives in the configuration alone, and resolve_or_ask
// finds it there when it reads the record again. Cancelling the picker leaves the configuration
// untouched, so the same problem is then shown again.
void locate(Context &ctx, Lang lang) {
    while (true) {
        auto picked = ctx.dialogs.pick_folder(tr(lang, Msg::pick_data_folder));
        if (!picked) return;
        // Accepts only a folder that already holds a database. A wrong pick is therefore not
        // saved, and the existing data is not replaced by a new start in some other folder.
        if (holds_database(*picked, metadata_exists)) {
            if (auto error = save_data_dir(*picked))
                ctx.dialogs.notify(fill(tr(lang, Msg::save_choice_failed), "error", *error));
            else
                applog::durable("[data-dir] user located the folder at " + log_text(*picked));
            // Leaves the loop whether or not the save worked. After a failed save the caller's
            // next pass still sees the old record and asks its question again.
            return;
        }
        ctx.dialogs.notify(fill(tr(lang, Msg::no_database_here), "path", text_of(*picked)));
    }
}

// Returns the folder only once it has been confirmed, created and saved. Each other outcome gives
// nothing, and resolve_or_ask goes back to the problem dialog.
std::optional<Path> start_empty(Context &ctx, Lang lang) {
    // Computed once, before the question, so the folder named in the confirmation is exactly the
    // one created and saved below.
    const Path target = fresh_dir(ctx.default_dir, metadata_exists);
    auto answer =
        ctx.dialogs.choose(fill(tr(lang, Msg::start_over_confirm), "path", text_of(target)), "",
                           labels(lang, {Msg::btn_cancel, Msg::btn_start_empty}));
    // Index 0 is Cancel and index 1 is Start empty. An empty optional compares unequal to 1, so
    // closing the dialog counts as a refusal. Cancel comes first because choose() makes the first
    // button the default. Reordering the labels above requires changing this number.
    if (answer != 1u) return std::nullopt;
    std::error_code ec;
    fs::create_directories(target, ec);
    // Tests the error code and not the return value, since create_directories also returns false,
    // without an error, when the folder already exists.
    if (ec) {
        ctx.dialogs.notify(fill(fill(tr(lang, Msg::cannot_create_folder), "path", text_of(target)),
                                "error", ec.message()));
        return std::nullopt;
    }
    // Saved after the creation, so that the configuration does not come to name a folder that
    // could not be made. If saving fails, the created folder stays on disk and the user returns to
    // the question.
    if (auto error = save_data_dir(target)) {
        ctx.dialogs.notify(fill(tr(lang, Msg::save_choice_failed), "error", *error));
        return std::nullopt;
    }
    applog::durable("[data-dir] user started EMPTY in " + log_text(target));
    return target;
}

// What choose() needs for one problem, with the buttons still as keys. An answer is an index into
// `keys`, so the switch in resolve_or_ask works on keys and does not depend on the language or on
// a button's position, which differs from problem to problem.
struct ProblemDialog {
    std::string title;
    std::string body;
    std::vector<Msg> keys;
};

// The first key of each list becomes the default button: Locate for a missing folder, Retry for an
// absent disk, the enclosing folder for denied access. Starting over is not offered for denied
// access, where the data is probably still in place.
ProblemDialog problem_dialog(Lang lang, const Problem &problem) {
    if (auto *m = std::get_if<Missing>(&problem))
        return {fill(tr(lang, Msg::data_missing_title), "path", text_of(m->path)),
                msg(lang, Msg::data_missing_body),
                {Msg::btn_locate, Msg::btn_report, Msg::btn_start_over, Msg::btn_quit}};
    if (auto *d = std::get_if<DiskAbsent>(&problem))
        return {fill(tr(lang, Msg::disk_absent_title), "disk", d->disk),
                fill(tr(lang, Msg::disk_absent_body), "path", text_of(d->path)),
                {Msg::btn_retry, Msg::btn_report, Msg::btn_start_over, Msg::btn_quit}};
    // Precondition: the problem is not CannotCreate. std::get throws std::bad_variant_access for
    // an alternative that was not tested above, and resolve_or_ask handles CannotCreate before it
    // calls this function. A new kind of problem needs its own branch here.
    const auto &a = std::get<AccessDenied>(problem);
    return {fill(tr(lang, Msg::access_denied_title), "path", text_of(a.path)),
            fill(tr(lang, Msg::access_denied_body), "error", a.error),
            {Msg::btn_privacy_settings, Msg::btn_retry, Msg::btn_report, Msg::btn_quit}};
}

} // namespace

// Asks the dialogs on the first call and keeps the answer for the life of the context. A start
// that raises no question does not ask at all, and all questions of one start share one language.
Lang Context::language() {
    if (!lang) lang = dialogs.ui_lang();
    return *lang;
}

// The values are matched to the fields of Context by position, so the list must follow their
// declaration order. `dialogs` is held by reference and has to outlive the context.
Context Context::real(Dialogs &dialogs) {
    return Context{dialogs,
                   config::app_support_dir(),
                   config::legacy_data_dir(),
                   config::default_data_dir(),
                   send_startup_report,
                   {},
                   config::seal_resources_root,
                   {},
                   std::nullopt};
}

// Gives either a folder to start with or the exit code to end with. Each pass of the loop judges
// the situation afresh, and an answer either returns directly or changes something the next pass
// will see.
std::variant<Path, ExitRequest> resolve_or_ask(Context &ctx) {
    // The development override goes ahead of everything else: neither the guard nor the write
    // probe runs, and the configuration is left alone. The error code overload keeps a failed
    // creation from throwing, and the folder is returned in either case.
    if (auto dev = config::dev_data_dir_override()) {
        std::error_code ec;
        fs::create_directories(*dev, ec);
        return *dev;
    }
    while (true) {
        // Read inside the loop on purpose. locate() reports its choice only through the
        // configuration, and Retry relies on the state being examined again. Moving these reads
        // above the loop would repeat the same problem for ever.
        const config::WrenloConfig record = config::read();
        const std::optional<Path> last_known = read_last_known(ctx.support_dir);
        const GuardInputs inputs{record, ctx.legacy_dir, ctx.default_dir, last_known};
        auto prepared = prepare_with(inputs, try_exists, ctx.mounted);

        if (auto *ok = std::get_if<Prepared>(&prepared)) {
            // The configuration named no folder and the one remembered from an earlier successful
            // start was taken. It is written to the configuration here. The result of the write is
            // discarded, so this start continues with the folder even if the record could not be
            // saved.
            if (ok->from_last_known) {
                config::WrenloConfig adopted = record;
                adopted.data_dir = text_of(ok->path);
                (void)config::write(adopted);
                applog::durable("[data-dir] config had no folder; adopted the last known one " +
                                log_text(ok->path));
            }
            // A folder accepted by the guard may still refuse writes, so it is probed before it is
            // returned. A refusal leads to the storage question with the probe's own error
            // message.
            auto writable = probe_writable(ok->path);
            if (writable) return ok->path;
            auto asked =
                ask_where_to_store(ctx, ctx.language(), ok->path, writable.error().message);
            if (auto *exit = std::get_if<ExitRequest>(&asked)) return *exit;
            // The optional holds a folder when the user chose a new place, which is then final. It
            // is empty after Retry, and the loop starts again from the configuration.
            if (auto &folder = std::get<std::optional<Path>>(asked)) return *folder;
            continue;
        }

        const Problem &problem = std::get<Problem>(prepared);
        // A folder that cannot be created gets the same question as one that cannot be written,
        // since the remedy is the same: another place, or another try. This branch also keeps
        // CannotCreate away from problem_dialog.
        if (auto *cannot = std::get_if<CannotCreate>(&problem)) {
            auto asked = ask_where_to_store(ctx, ctx.language(), cannot->path, cannot->error);
            if (auto *exit = std::get_if<ExitRequest>(&asked)) return *exit;
            if (auto &folder = std::get<std::optional<Path>>(asked)) return *folder;
            continue;
        }

        // Logged before the dialog opens, so the reason is on record even if the process ends
        // while the question is on screen.
        applog::durable("[data-dir] " + applog::escape_control(debug_string(problem)) +
                        " \u2014 nothing created, asking the user");
        const Lang lang = ctx.language();
        const ProblemDialog dialog = problem_dialog(lang, problem);
        std::vector<std::string> buttons;
        for (Msg k : dialog.keys)
            buttons.emplace_back(tr(lang, k));
        auto answer = ctx.dialogs.choose(dialog.title, dialog.body, buttons);
        // No answer means that the dialog was closed or could not be shown. The whole text is
        // repeated in the error box, which without a display goes to stderr. The exit code is 1
        // here, against 0 when the user chooses Quit.
        if (!answer) {
            ctx.dialogs.show_error("Wrenlo", dialog.title + "\n\n" + dialog.body);
            return ExitRequest{1};
        }
        switch (dialog.keys[*answer]) {
        case Msg::btn_quit:
            applog::durable("[data-dir] user chose Quit");
            return ExitRequest{0};
        // This break leaves only the switch. The surrounding loop then runs the complete check
        // again, which is all that Retry has to do.
        case Msg::btn_retry:
            break;
        case Msg::btn_locate:
            locate(ctx, lang);
            break;
        case Msg::btn_report:
            report(ctx, lang, problem, last_known, ctx.legacy_dir, ctx.default_dir);
            break;
        case Msg::btn_start_over:
            // A folder is returned at once, without another pass. After a cancel or a failure the
            // original problem is shown again.
            if (auto folder = start_empty(ctx, lang)) return *folder;
            break;
        case Msg::btn_privacy_settings: {
            // No system privacy panel here: the folder's parent is where owner and permissions
            // are changed.
            const Path &denied = problem_path(problem);
            // The denied path may be the database file or its folder. Both cases are reduced to
            // the folder first: for /data/w/wrenlo.duckdb and for /data/w alike, `folder` is
            // /data/w and `parent` is /data. A path without a parent, such as the relative name w,
            // is opened itself.
            const Path folder =
                denied.filename() == "wrenlo.duckdb" ? denied.parent_path() : denied;
            const Path parent = folder.has_parent_path() ? folder.parent_path() : folder;
            ctx.dialogs.open_folder(parent);
            applog::durable("[data-dir] user opened the folder's parent " + log_text(parent));
            break;
        }
        default:
            break;
        }
    }
}

// Three results: a folder to use, an empty optional for Retry, or an exit request. Both
// resolve_or_ask and DatabaseQuestions rely on this distinction, the latter turning exit code 0
// into quit and any other code into no_answer.
std::variant<std::optional<Path>, ExitRequest>
ask_where_to_store(Context &ctx, Lang lang, const Path &folder, const std::string &error) {
    applog::durable("[data-dir] cannot write in " + log_text(folder) + " (" +
                    applog::escape_control(error) + ") \u2014 asking where to store the data");
    const Path fallback = fallback_data_dir();
    // When a database already lies in the refused folder, the text gains a note that it stays
    // untouched and that Retry brings it back. Otherwise the user could take the empty new
    // location for lost data.
    const bool had_database = holds_database(folder, metadata_exists);

    std::string body =
        fill(fill(tr(lang, Msg::not_writable_body), "error", error), "fallback", text_of(fallback));
    if (had_database)
        body += "\n\n" +
                fill(tr(lang, Msg::not_writable_existing_note), "retry", tr(lang, Msg::btn_retry));
    body += "\n\n" + msg(lang, Msg::controlled_folder_access_note);
    // The message text has no placeholder for the refused folder, so its path is put on top as a
    // paragraph of its own.
    body = text_of(folder) + "\n\n" + body;
    const std::string title = msg(lang, Msg::not_writable_title);
    const std::vector<Msg> keys{Msg::btn_choose_folder, Msg::btn_use_app_folder, Msg::btn_retry,
                                Msg::btn_report, Msg::btn_quit};
    std::vector<std::string> buttons;
    for (Msg k : keys)
        buttons.emplace_back(tr(lang, k));

    // Title, body and buttons are built once. A report, a cancelled picker and a candidate that
    // fails the probe all come back here and show the same question.
    while (true) {
        auto answer = ctx.dialogs.choose(title, body, buttons);
        if (!answer) {
            ctx.dialogs.show_error("Wrenlo", title + "\n\n" + body);
            return ExitRequest{1};
        }
        Path candidate;
        switch (keys[*answer]) {
        case Msg::btn_quit:
            applog::durable("[data-dir] user chose Quit (folder not writable)");
            return ExitRequest{0};
        case Msg::btn_retry:
            // An empty optional, not an exit: the caller is to examine the folder again.
            return std::optional<Path>{};
        case Msg::btn_report:
            // Only the folder and the error text are known here, so the problem for the report is
            // rebuilt from them as CannotCreate.
            report(ctx, lang, CannotCreate{folder, error}, read_last_known(ctx.support_dir),
                   ctx.legacy_dir, ctx.default_dir);
            continue;
        case Msg::btn_choose_folder: {
            auto picked = ctx.dialogs.pick_folder(tr(lang, Msg::pick_storage_folder));
            if (!picked) continue;
            // The folder to use is derived from the picked one, from whether it holds a database
            // and from whether it is empty. From here on the probe, the save and the log use
            // `candidate`, not the picked path.
            candidate = storage_target(*picked, holds_database(*picked, metadata_exists),
                                       folder_is_empty(*picked));
            break;
        }
        // Of the five keys only the app's own data folder is left for this case. It is the folder
        // named in the body.
        default:
            candidate = fallback;
            break;
        }
        // Probed before saving, so a folder that refuses writes does not reach the configuration.
        if (auto probe = probe_writable(candidate); !probe) {
            ctx.dialogs.notify(
                fill(fill(tr(lang, Msg::not_writable_either), "path", text_of(candidate)), "error",
                     probe.error().message));
            continue;
        }
        // Unlike in start_empty, a failed save does not stop the start: the user is told, and the
        // candidate is used for this run.
        if (auto save_error = save_data_dir(candidate))
            ctx.dialogs.notify(fill(tr(lang, Msg::save_choice_failed), "error", *save_error));
        applog::durable("[data-dir] data folder moved to " + log_text(candidate) +
                        " (could not write in " + log_text(folder) + ")");
        return std::optional<Path>{candidate};
    }
}

// To be called after a successful start, with the support folder from which resolve_or_ask later
// reads the last known folder. A failure is only printed to stderr, because the start itself has
// succeeded.
void record_success(const Path &support_dir, const Path &data_folder) {
    if (auto recorded = record_last_known(support_dir, data_folder); !recorded) {
        std::string line =
            "[wrenlo] could not record the last data folder: " + recorded.error().message + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

// Does not end the process. It logs, tells the user and returns the exit request for the caller to
// act on. `detail` goes to the log alone, while the dialog shows the translated text.
ExitRequest other_instance_exit(Context &ctx, const std::string &detail) {
    const Lang lang = ctx.language();
    applog::durable("FATAL database is held by another instance \u2014 refusing to start (" +
                    applog::escape_control(detail) + ")");
    ctx.dialogs.show_error(tr(lang, Msg::already_running_title),
                           tr(lang, Msg::already_running_body));
    return ExitRequest{1};
}

} // namespace startup_guard
