// The check, the question, the install task and the swap of the program folder.
#include "desktop/updater/update_check.hpp"

#include "core/common/text.hpp"
#include "core/download/install.hpp"
#include "core/net/http_client.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/startup_guard/dialogs.hpp"
#include "desktop/updater/minisign.hpp"
#include "desktop/updater/update_messages.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace updater {

namespace fs = std::filesystem;

namespace {

// Carries an update from the check through the user's consent to a replaced program folder and a
// restart request. The check runs on the caller's thread, and the question and the installation on
// a thread started through the environment. Installing downloads to a temporary file, verifies its
// signature and only then unpacks and swaps folders, so unverified content never reaches the
// program folder. Dialogs, settings, sleeping, threads and paths come from an `Environment` value,
// while progress goes out as events on the shell. The shared state here is the installed setting
// reader, guarded by a mutex.
constexpr std::string_view CHECK_TITLE = "Check for Updates";
constexpr int MAX_ATTEMPTS = 3;

// Guards `installed_settings`, which is replaced by `use_settings` and copied by the reader in
// `default_environment`.
std::mutex settings_mutex;
SettingReader installed_settings;

// A dialog object supplied by the environment is shared; without one, each call makes its own,
// which lives as long as the returned pointer.
std::shared_ptr<startup_guard::Dialogs> dialogs_of(const Environment& env) {
    if (env.dialogs) return env.dialogs;
    return std::shared_ptr<startup_guard::Dialogs>(startup_guard::make_dialogs());
}

// A blocking information message with one button.
void tell(const Environment& env, std::string_view title, const std::string& message) {
    (void)dialogs_of(env)->choose(title, message, {"OK"});
}

// A blocking error message.
void tell_error(const Environment& env, std::string_view title, const std::string& message) {
    dialogs_of(env)->show_error(title, message);
}

std::string question_text(const Release& release) {
    std::string text = fmt::format("Wrenlo {} is available.", release.version);
    if (release.notes)
        if (auto notes = common::trim_unicode(*release.notes); !notes.empty())
            text += "\n\n" + std::string(notes);
    return text + "\n\nDownload and install now? The app will restart.";
}

void progress_event(shell::Shell& app, nlohmann::json payload) {
    app.emit("update://progress", payload);
}

// One download attempt into `file`. Errors are worded so that the caller can tell a transfer
// that stopped midway (retried) from a refusal (not retried).
Result<void> download_once(shell::Shell& app, const Release& release, const Environment& env,
                           const fs::path& file) {
    auto client = net::HttpClient::create(std::chrono::seconds(0));
    if (!client) return std::unexpected(client.error());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(Errc::io,
                    fmt::format("cannot write {}: {}", file.string(), std::strerror(errno)));
    net::Request request;
    request.url = release.url;
    request.connect_timeout = std::chrono::seconds(30);
    request.idle_limit = env.idle_limit;

    // The two callbacks below fill these locals by reference, and the checks after the transfer
    // read them to work out how it ended.
    bool head_seen = false;
    long status = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> last_percent;
    std::optional<std::string> write_error;
    auto streamed = client->stream(
        request,
        [&](const net::Answer& head, std::optional<std::uint64_t> length) {
            head_seen = true;
            status = head.status;
            total = length;
            // The body of an answer outside 2xx is not requested for reading, so an error page is
            // not meant to end up in the archive file.
            return head.status >= 200 && head.status < 300 ? net::BodyUse::read
                                                           : net::BodyUse::skip;
        },
        [&](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            if (!out) {
                // The message is built at once, while `errno` still belongs to the failed write.
                write_error =
                    fmt::format("cannot write {}: {}", file.string(), std::strerror(errno));
                return false;
            }
            received += piece.size();
            if (total && *total > 0) {
                // Progress is sent once per whole percent when the length is known. With a total
                // of 1000, reaching 10 bytes sends an event for 1%, reaching 15 sends none, and
                // reaching 20 sends the next. Without a length, or with a length of zero, each
                // piece sends one.
                const std::uint64_t percent = received * 100 / *total;
                if (last_percent == percent) return true;
                last_percent = percent;
            }
            progress_event(app, {{"phase", "downloading"},
                                 {"downloaded", received},
                                 {"total", total && *total > 0 ? nlohmann::json(*total)
                                                               : nlohmann::json(nullptr)}});
            return true;
        });
    // Closing flushes the last buffered bytes, and a failure there marks the stream, which the
    // final `!out` test picks up.
    out.close();
    // The write error is tested before the transfer's result, so a full disk is reported as such
    // and not as a broken connection.
    if (write_error) return fail(Errc::io, *write_error);
    if (!streamed) {
        const Error& error = streamed.error();
        if (error.code == Errc::timeout)
            return fail(Errc::timeout, "operation timed out (" + error.message + ")");
        // No head means the request never got an answer; with a head, the failure came during the
        // body and is worded differently.
        if (!head_seen)
            return fail(Errc::unavailable, fmt::format("error sending request for url ({}): {}",
                                                       release.url, error.message));
        return fail(Errc::unavailable, "error decoding response body: " + error.message);
    }
    if (status < 200 || status >= 300)
        return fail(Errc::unavailable, net::status_error(status, release.url));
    // A transfer can end without an error and still be short; the announced length exposes that
    // before the signature is checked.
    if (total && received < *total)
        return fail(Errc::unavailable, "error decoding response body: unexpected end of file");
    if (!out) return fail(Errc::io, "cannot write " + file.string());
    return {};
}

// The content arrived whole: its signature decides.
Result<void> verify_download(const Release& release, const Environment& env, const fs::path& file) {
    auto config = feed_config(env.setting);
    if (!config) return std::unexpected(config.error());
    auto key = minisign::parse_public_key(config->public_key);
    if (!key) return std::unexpected(key.error());
    auto signature = minisign::parse_signature(release.signature);
    if (!signature) return std::unexpected(signature.error());
    return minisign::verify_file(*key, *signature, file);
}

// Deletes the downloaded archive whichever way the installation ends. The error-code overload
// keeps the destructor from throwing on a file error, and a file that was never created is no
// problem.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// The event is sent before the dialog, which may block, so the window can leave its progress state
// without waiting for the user.
void report_failure(shell::Shell& app, const Environment& env, const std::string& error) {
    progress_event(app, {{"phase", "failed"}});
    auto dialogs = dialogs_of(env);
    const int lang = static_cast<int>(dialogs->ui_lang());
    dialogs->show_error("Update Failed", update_failure_message(error, lang));
}

// Gives, for example, "cannot create /opt/wrenlo.new: Permission denied (os error 13)".
std::string io_text(const std::string& what, const std::error_code& ec) {
    return fmt::format("{}: {} (os error {})", what, ec.message(), ec.value());
}

} // namespace

void use_settings(SettingReader setting) {
    std::lock_guard lock(settings_mutex);
    installed_settings = std::move(setting);
}

Environment default_environment() {
    Environment env;
    // The reader is looked up on each call, so one installed later through `use_settings` also
    // serves environments made earlier.
    env.setting = [](std::string_view key) -> std::optional<std::string> {
        SettingReader reader;
        {
            std::lock_guard lock(settings_mutex);
            // Copied under the lock and called after it is released, so a slow reader does not
            // block `use_settings`, and a reader may call it without deadlock.
            reader = installed_settings;
        }
        return reader ? reader(key) : std::nullopt;
    };
    env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    env.spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    env.current_version = WRENLO_VERSION;
    // Stays unset when the executable's path is unknown; `install_update` then reports a failure
    // instead of swapping.
    if (auto exe = platform::current_exe()) env.program_folder = exe->parent_path();
    std::error_code ec;
    env.download_dir = fs::temp_directory_path(ec);
    if (ec) env.download_dir = "/tmp";
    return env;
}

void perform_update_check(shell::Shell& app, bool manual) {
    perform_update_check(app, manual, default_environment());
}

void perform_update_check(shell::Shell& app, bool manual, const Environment& env) {
    // A manual check answers with a dialog, an automatic one writes to stderr. Likewise only a
    // manual check says that nothing newer exists, but a found release brings up the question in
    // both cases.
    auto failed = [&](const std::string& error) {
        if (manual)
            tell_error(env, CHECK_TITLE, "Couldn't check for updates: " + error);
        else
            std::fputs(fmt::format("[wrenlo] silent update check failed: {}\n", error).c_str(),
                       stderr);
    };
    auto config = feed_config(env.setting);
    if (!config) return failed(config.error().message);
    auto found = check_update(*config, env.current_version);
    if (!found) return failed(found.error().message);
    if (!*found) {
        if (manual) tell(env, CHECK_TITLE, "You're already on the latest version of Wrenlo.");
        return;
    }
    // The question waits on its own thread; the check ends once it is up.
    env.spawn([&app, env, release = std::move(**found)] {
        auto answer = dialogs_of(env)->choose("Update Available", question_text(release),
                                              {"Install and Restart", "Later"});
        // Index 0 is the install button; "Later" and an empty answer both leave the program as it
        // is.
        if (answer == std::optional<std::size_t>(0)) install_update(app, release, env);
    });
}

void install_update(shell::Shell& app, const Release& release, const Environment& env) {
    const fs::path file =
        env.download_dir / fmt::format("wrenlo-update-{}-{}.zip", ::getpid(), release.version);
    // Declared before the first attempt, so it covers every return below, including success.
    RemoveOnExit cleanup{file};
    for (int attempt = 1;; ++attempt) {
        auto downloaded = download_once(app, release, env, file);
        if (downloaded) {
            progress_event(app, {{"phase", "installing"}});
            // The result goes back into `downloaded`, but a failed verification returns at once:
            // only transfers are retried, not content that was refused.
            downloaded = verify_download(release, env, file);
            if (!downloaded) return report_failure(app, env, downloaded.error().message);
            break;
        }
        const std::string& error = downloaded.error().message;
        // At most three downloads are made, with pauses of 2 and then 5 seconds. Each one
        // truncates the file and starts from the beginning, and an error not recognised as an
        // interruption ends the loop at once.
        if (attempt < MAX_ATTEMPTS && update_transfer_was_interrupted(common::ascii_lower(error))) {
            progress_event(app,
                           {{"phase", "retrying"}, {"attempt", attempt + 1}, {"of", MAX_ATTEMPTS}});
            env.sleep(std::chrono::seconds(attempt == 1 ? 2 : 5));
            continue;
        }
        return report_failure(app, env, error);
    }
    if (!env.program_folder) return report_failure(app, env, "the program's folder is unknown");
    if (auto swapped = swap_program_folder(file, *env.program_folder); !swapped)
        return report_failure(app, env, swapped.error().message);
    // The restart flag goes up before the force flag: the exit path, let through by the second,
    // must already see the first to start the program again.
    server::UPDATE_RESTART.store(true);
    server::FORCE_QUIT.store(true);
    app.request_restart();
}

// Unpacks beside the program folder and then swaps by two renames: "/opt/wrenlo" moves to
// "/opt/wrenlo.old" and "/opt/wrenlo.new" takes its place. Until the first rename the installed
// program is untouched, so an unpacking failure costs only the new folder. The old copy stays
// after success and is left for `remove_previous_program`.
Result<void> swap_program_folder(const fs::path& archive, const fs::path& folder) {
    const fs::path fresh = fs::path(folder.string() + ".new");
    const fs::path old = fs::path(folder.string() + ".old");
    std::error_code ec;
    // Leftovers of an earlier attempt must go first, or their files would mix with the new
    // version's.
    fs::remove_all(fresh, ec);
    fs::create_directories(fresh, ec);
    if (ec) return fail(Errc::io, io_text("cannot create " + fresh.string(), ec));
    const std::uint64_t size = fs::file_size(archive, ec);
    // The limit passed to the extraction is four times the archive's size, but at least 64 MiB: 10
    // MiB gives 64 MiB, 100 MiB gives 400 MiB.
    const std::uint64_t cap = std::max<std::uint64_t>(size * 4, 64ull << 20);
    if (auto unpacked = download::extract_zip(archive, fresh, cap); !unpacked) {
        fs::remove_all(fresh, ec);
        return std::unexpected(unpacked.error());
    }
    // An earlier ".old" folder is cleared because a directory cannot be renamed onto one that
    // still has content.
    fs::remove_all(old, ec);
    fs::rename(folder, old, ec);
    if (ec) {
        // The text is made before the cleanup, which reuses `ec` and would overwrite the reason.
        const std::string text = io_text("cannot move " + folder.string() + " aside", ec);
        fs::remove_all(fresh, ec);
        return fail(Errc::io, text);
    }
    fs::rename(fresh, folder, ec);
    if (ec) {
        const std::string text = io_text("cannot move the new version into place", ec);
        std::error_code back;
        // At this point no folder stands under the program's name, so the old one is moved back
        // before the unpacked one is deleted. A separate error code keeps these steps apart from
        // the reported failure.
        fs::rename(old, folder, back);
        fs::remove_all(fresh, back);
        return fail(Errc::io, text);
    }
    return {};
}

// For "/opt/wrenlo/wrenlo" this looks at "/opt/wrenlo.old" and deletes it only if it contains a
// regular file called "wrenlo", so a folder that merely has that name is kept. Errors are ignored,
// and the folder then stays.
void remove_previous_program(const fs::path& program) {
    const fs::path old = fs::path(program.parent_path().string() + ".old");
    std::error_code ec;
    if (fs::is_regular_file(old / program.filename(), ec)) fs::remove_all(old, ec);
}

} // namespace updater
