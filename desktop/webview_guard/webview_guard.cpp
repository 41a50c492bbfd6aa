// Failure decisions, statistics, log line, notice and crash dumps of the web-view guard.
#include "desktop/webview_guard/webview_guard.hpp"

#include "core/applog/applog.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/shell/app_menu.hpp"
#include "desktop/shell/native_notice.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace webview_guard {

namespace fs = std::filesystem;

namespace {

// Turns a numbered process failure into an action and keeps a trace of it. The decision depends
// only on the guard object's own reload and watch history and on the time its caller passes in.
// The action then goes as an argument to the statistics and the log line, so it has to be decided
// first. The statistics are one process-wide value behind a mutex, shared by all guards. The
// notice and the dump collection use none of this state: the notice picks a text by language, and
// the dumps are read from disk on each call.
constexpr auto RELOAD_WINDOW = std::chrono::seconds(600);
// Reloads allowed inside one window; a fourth failure within it is not answered with a reload.
constexpr std::size_t MAX_RELOADS = 3;
constexpr auto WATCH_WINDOW = std::chrono::seconds(120);
constexpr auto GIVE_UP_SPACING = std::chrono::seconds(600);
// Counted in Unicode characters, not bytes, so a cut never splits one.
constexpr std::size_t DESCRIPTION_CHARS = 200;
constexpr std::size_t DUMP_COUNT = 3;
// 8 MiB, inclusive. Dumps are read whole into memory, so with three of them one call holds at most
// 24 MiB.
constexpr std::uintmax_t DUMP_LARGEST = 8'388'608;

// `count` adds up over the process's life, while the `last_` fields describe the latest failure
// only and are overwritten together.
struct CrashStats {
    std::uint64_t count = 0;
    std::string last_kind;
    std::string last_reason;
    std::optional<std::int32_t> last_exit_code;
    std::string last_action;
    // Seconds since the Unix epoch, by the wall clock.
    std::uint64_t last_at = 0;
};

// Guards STATS; every function that reads or changes it takes this lock.
std::mutex stats_mutex;
// Empty until the first failure, which is how the JSON tells "nothing happened yet" from real
// values.
std::optional<CrashStats> STATS;

// The views point at string literals, which live as long as the program.
struct CrashNotice {
    std::string_view code, title, first, second;
};

// English must stay first, because the look-up falls back to entry 0. The array's size has to
// follow the number of entries: too large a size would leave blank notices at the end.
constexpr std::array<CrashNotice, 6> CRASH_NOTICES{{
    {"en", "The Wrenlo window crashed",
     "The Wrenlo window crashed. The analysis continues in the background.",
     "Quit and relaunch Wrenlo to get the window back; nothing is lost. If it happens again, use "
     "\u201cReport a bug\u201d in Wrenlo."},
    {"fr", "La fenêtre de Wrenlo a planté",
     "La fenêtre de Wrenlo a planté. L'analyse continue en arrière-plan.",
     "Quittez puis relancez Wrenlo pour retrouver la fenêtre ; rien n'est perdu. Si cela se "
     "reproduit, utilisez « Signaler un bug » dans Wrenlo."},
    {"de", "Das Wrenlo-Fenster ist abgestürzt",
     "Das Wrenlo-Fenster ist abgestürzt. Die Analyse läuft im Hintergrund weiter.",
     "Beenden Sie Wrenlo und starten Sie es neu, um das Fenster zurückzubekommen; es geht nichts "
     "verloren. Falls es wieder passiert, nutzen Sie \u201eFehler melden\u201c in Wrenlo."},
    {"es", "La ventana de Wrenlo se ha bloqueado",
     "La ventana de Wrenlo se ha bloqueado. El análisis continúa en segundo plano.",
     "Cierre y vuelva a abrir Wrenlo para recuperar la ventana; no se pierde nada. Si vuelve a "
     "ocurrir, use «Informar de un error» en Wrenlo."},
    {"it", "La finestra di Wrenlo si è bloccata",
     "La finestra di Wrenlo si è bloccata. L'analisi continua in background.",
     "Esci e riapri Wrenlo per ritrovare la finestra; non si perde nulla. Se succede di nuovo, "
     "usa «Segnala un bug» in Wrenlo."},
    {"ja", "Wrenlo のウィンドウがクラッシュしました",
     "Wrenlo のウィンドウがクラッシュしました。解析はバックグラウンドで続行しています。",
     "Wrenlo を終了して再起動するとウィンドウが戻ります。データは失われません。再発する場合は、"
     "Wrenlo の「バグを報告」からお知らせください。"},
}};

// The first `count` Unicode scalar values of UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        // Bytes of the form 10xxxxxx continue a character. For "é" (C3 A9) the step above passes
        // C3 and this loop passes A9, so the two bytes count as one.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

bool has_dmp_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char can hold. "A.DMP" gives ".dmp".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".dmp";
}

} // namespace

// The number is the index into the table: 1 gives "renderExited", 9 gives "other(9)". The order
// must match the numbers that on_failure() switches on.
std::string FailureKind::label() const {
    static constexpr std::array<std::string_view, 7> labels{
        "browserExited", "renderExited",        "renderUnresponsive", "frameRenderExited",
        "utilityExited", "sandboxHelperExited", "gpuExited"};
    if (number < labels.size()) return std::string(labels[number]);
    return fmt::format("other({})", number);
}

std::string FailureReason::label() const {
    static constexpr std::array<std::string_view, 7> labels{
        "unexpected",   "unresponsive", "terminated",    "crashed",
        "launchFailed", "outOfMemory",  "profileDeleted"};
    // No number at all is "unknown", which differs from number 0, "unexpected".
    if (!number) return "unknown";
    if (*number < labels.size()) return std::string(labels[*number]);
    return fmt::format("other({})", *number);
}

std::string_view action_name(Action action) {
    // Without a default case, compilers can warn when a new action has no name here; the return
    // after the switch covers values outside the enum.
    switch (action) {
    case Action::Reload:
        return "Reload";
    case Action::Watch:
        return "Watch";
    case Action::LogOnly:
        return "LogOnly";
    case Action::BrowserGone:
        return "BrowserGone";
    case Action::GiveUp:
        return "GiveUp";
    }
    return "LogOnly";
}

// Expects the caller to have dropped expired reloads already, since it only compares their number
// with the limit.
Action GuardState::reload_or_give_up(Clock::time_point now) {
    if (reloads_.size() < MAX_RELOADS) {
        reloads_.push_back(now);
        // A reload starts the page afresh, so an earlier unresponsive report must not count
        // against it.
        watch_since_.reset();
        return Action::Reload;
    }
    watch_since_.reset();
    // The first give-up always passes. Later ones need more than 600 s since the last, and the
    // time is stored only when GiveUp is returned, so the log-only answers between do not extend
    // the wait.
    if (!last_give_up_ || now - *last_give_up_ > GIVE_UP_SPACING) {
        last_give_up_ = now;
        return Action::GiveUp;
    }
    return Action::LogOnly;
}

// Example with renderer exits: at 0, 10 and 20 s each reloads, at 30 s it gives up, at 40 s it
// only logs. At 605 s the reload from 0 s has expired, so it reloads again.
Action GuardState::on_failure(const FailureKind& kind, Clock::time_point now) {
    // Times are appended in order, so the oldest is in front and the loop can stop at the first
    // one still inside the window. A reload exactly 600 s old still counts.
    while (!reloads_.empty() && now - reloads_.front() > RELOAD_WINDOW)
        reloads_.pop_front();
    switch (kind.number) {
    case 0:
        return Action::BrowserGone;
    case 1:
        return reload_or_give_up(now);
    case 2:
        // Reports at 0 and 100 s take the reload path; reports at 0 and 130 s only start a new
        // watch at 130 s.
        if (watch_since_ && now - *watch_since_ <= WATCH_WINDOW) return reload_or_give_up(now);
        watch_since_ = now;
        return Action::Watch;
    default:
        return Action::LogOnly;
    }
}

void record(const FailureKind& kind, const FailureReason& reason,
            std::optional<std::int32_t> exit_code, Action action) {
    // The wall clock is used because this time is reported to people; the decisions use the steady
    // clock, which does not jump when the system time is changed.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    std::lock_guard lock(stats_mutex);
    if (!STATS) STATS.emplace();
    STATS->count += 1;
    STATS->last_kind = kind.label();
    STATS->last_reason = reason.label();
    STATS->last_exit_code = exit_code;
    STATS->last_action = std::string(action_name(action));
    // A clock set before 1970 gives a negative number, which is stored as 0 instead of wrapping to
    // a huge unsigned value.
    STATS->last_at = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

nlohmann::json stats_json() {
    std::lock_guard lock(stats_mutex);
    // Both branches give the same six keys, so a reader needs no check for missing ones.
    if (!STATS)
        return {{"count", 0},          {"lastAction", nullptr},
                {"lastAt", nullptr},   {"lastExitCode", nullptr},
                {"lastKind", nullptr}, {"lastReason", nullptr}};
    return {{"count", STATS->count},
            {"lastAction", STATS->last_action},
            {"lastAt", STATS->last_at},
            {"lastExitCode", STATS->last_exit_code ? nlohmann::json(*STATS->last_exit_code)
                                                   : nlohmann::json(nullptr)},
            {"lastKind", STATS->last_kind},
            {"lastReason", STATS->last_reason}};
}

void reset_stats_for_tests() {
    // Emptying the optional, not zeroing its fields, brings back the state before any failure,
    // nulls included.
    std::lock_guard lock(stats_mutex);
    STATS.reset();
}

std::string log_line(const FailureKind& kind, const FailureReason& reason,
                     std::optional<std::int32_t> exit_code, std::string_view process,
                     Action action) {
    // The text is cut before it is quoted, so escapes do not use up the 200 characters and none is
    // cut in half. Quoting also turns line breaks into escapes, which keeps the entry on one line.
    const std::string quoted = nlohmann::json(std::string(first_chars(process, DESCRIPTION_CHARS)))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return fmt::format(
        "[webview] process failed: kind={} reason={} exitCode={} process={} \u2192 {}",
        kind.label(), reason.label(), exit_code ? std::to_string(*exit_code) : std::string("?"),
        quoted, action_name(action));
}

std::pair<std::string, std::string> crash_notice(std::string_view lang) {
    // Starts at English and moves only on an exact code match, so "fr" finds French while "fr-FR"
    // would stay English; the caller therefore normalizes the language first.
    const CrashNotice* chosen = &CRASH_NOTICES[0];
    for (const CrashNotice& notice : CRASH_NOTICES)
        if (notice.code == lang) chosen = &notice;
    return {std::string(chosen->title),
            std::string(chosen->first) + "\n\n" + std::string(chosen->second)};
}

void show_notice() {
    const std::string lang(app_menu::normalize_lang(shell::native_notice_lang()));
    auto [title, body] = crash_notice(lang);
    // The thread owns its copies of the texts, since this function returns while the notice may
    // still be open.
    std::thread([title = std::move(title), body = std::move(body)] {
        shell::show_native_error(title, body);
    }).detach();
}

void install(shell::Window&) {
    applog::durable("[webview] guard not installed: the page runs in the user's browser");
}

// Only builds paths and does not look at the disk; folders that do not exist are passed over when
// the dumps are listed.
std::vector<fs::path> crashpad_dirs(const fs::path& base, const std::vector<std::string>& names) {
    std::vector<fs::path> folders;
    for (const std::string& name : names) {
        folders.push_back(base / name / "EBWebView" / "Crashpad" / "reports");
        folders.push_back(base / name / "EBWebView" / "Crashpad" / "completed");
        folders.push_back(base / name / "Crashpad" / "reports");
    }
    return folders;
}

std::vector<fs::path> newest_dumps(const std::vector<fs::path>& folders, std::size_t count,
                                   std::uintmax_t largest) {
    struct Found {
        fs::path path;
        fs::file_time_type written;
    };
    std::vector<Found> found;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        // A folder that cannot be opened sets `ec`, so the loop below never starts and the next
        // folder is tried.
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code entry_ec;
            // Looks at the entry itself without following links, so a symbolic link to a dump is
            // not a regular file and is skipped.
            const fs::file_status status = it->symlink_status(entry_ec);
            if (entry_ec || !fs::is_regular_file(status) || !has_dmp_extension(it->path()))
                continue;
            const std::uintmax_t size = it->file_size(entry_ec);
            if (entry_ec || size > largest) continue;
            // The time is read once and kept, so the sort compares fixed values even if a file
            // changes or disappears meanwhile.
            const auto written = it->last_write_time(entry_ec);
            if (entry_ec) continue;
            found.push_back({it->path(), written});
        }
    }
    // Newest first; files with equal times keep the order in which they were found.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.written > b.written; });
    std::vector<fs::path> newest;
    for (std::size_t i = 0; i < found.size() && i < count; ++i)
        newest.push_back(found[i].path);
    return newest;
}

std::vector<std::pair<std::string, std::string>> webview_crash_dumps() {
    const char* base = std::getenv("LOCALAPPDATA");
    if (base == nullptr) return {};
    std::vector<std::string> names{"io.vuda.Wrenlo"};
    // The program's own file name is tried as a second folder name, if it can be determined.
    if (auto exe = platform::current_exe(); exe && !exe->stem().empty())
        names.push_back(exe->stem().string());
    std::vector<std::pair<std::string, std::string>> dumps;
    for (const fs::path& file :
         newest_dumps(crashpad_dirs(base, names), DUMP_COUNT, DUMP_LARGEST)) {
        std::ifstream in(file, std::ios::binary);
        // A file may have gone or be locked since it was listed. It is skipped without a
        // substitute, so fewer than three dumps can come back.
        if (!in) continue;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Drops a file whose read broke off, so that a partial dump is not passed on as a whole
        // one.
        if (in.bad()) continue;
        dumps.emplace_back("webview2-crash-" + file.filename().string(), std::move(bytes));
    }
    return dumps;
}

} // namespace webview_guard
