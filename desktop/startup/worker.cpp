// Worker steps. Steps whose parts are not in this build yet say so where they belong; each
// keeps its place in the order so those parts slot in without reshuffling the start.
#include "desktop/startup/worker.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/config/pending_move.hpp"
#include "core/database/database.hpp"
#include "core/database/index_repair.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/path_text.hpp"
#include "core/platform/private_files.hpp"
#include "desktop/page/desktop_commands.hpp"
#include "desktop/page/menu_commands.hpp"
#include "desktop/platform/env.hpp"
#include "desktop/platform/page_opener.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/platform/stop_signals.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/port.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/server/update_channel.hpp"
#include "core/config/data_folder_entries.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/startup/setup_hook.hpp"
#include "desktop/startup/single_instance.hpp"
#include "desktop/startup_guard/database_questions.hpp"
#include "desktop/startup_guard/startup_guard.hpp"
#include "desktop/updater/update_check.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace startup {

namespace {

// Where stop signals go: nowhere yet (the process ends) until the event loop runs.
std::mutex stop_mutex;
std::weak_ptr<shell::Shell> stop_target;

void on_stop_signal(int sig) {
    std::lock_guard lock(stop_mutex);
    if (auto target = stop_target.lock()) {
        server::on_stop_signal(sig, *target);
        return;
    }
    std::_Exit(128 + sig);
}

} // namespace

WorkerStart::WorkerStart(const AppContext& context, std::vector<std::string> args)
    : context_(context), args_(std::move(args)),
      questions_(std::make_unique<database::NoDisplayQuestions>()) {}

void WorkerStart::set_startup_questions(std::unique_ptr<database::StartupQuestions> questions) {
    if (!questions) return;
    questions_ = std::move(questions);
    questions_chosen_ = true;
}

void WorkerStart::leave_worker_role() {
    ::unsetenv("WRENLO_WORKER");
}

void WorkerStart::watch_stop_requests() {
    if (auto watching = platform::watch_stop_signals(on_stop_signal); !watching)
        applog::durable("[startup] " + watching.error().message);
}

bool WorkerStart::hand_over_to_running_instance() {
    // An isolated instance on another port never hands over, nor takes over.
    if (server::is_isolated()) return false;
    const auto port = server::port();
    auto token = server::load_or_create(config::app_support_dir());
    if (!token) return false;
    auto exe = platform::current_exe();
    std::vector<std::string> arguments{exe ? exe->string() : std::string("wrenlo")};
    arguments.insert(arguments.end(), args_.begin(), args_.end());
    switch (startup::hand_over_to_running_instance(port, *token, arguments)) {
    case HandOver::handed_over:
        applog::durable(fmt::format(
            "[single-instance] the instance on port {} took this start's arguments", port));
        return true;
    case HandOver::refused:
        applog::durable(fmt::format("[single-instance] port {} answers but did not take this "
                                    "start's arguments — starting normally",
                                    port));
        return false;
    case HandOver::no_instance:
        return false;
    }
    return false;
}

void WorkerStart::take_startup_lock() {
    startup_lock_ = config::startup_lock();
}

void WorkerStart::settle_data_folder() {
    config::apply_pending_move(&config::program_data_entry);
    dialogs_ = startup_guard::make_dialogs();
    guard_.emplace(startup_guard::Context::real(*dialogs_));
    if (!questions_chosen_)
        questions_ = std::make_unique<startup_guard::DatabaseQuestions>(*guard_);
    auto resolved = startup_guard::resolve_or_ask(*guard_);
    if (auto* exit = std::get_if<startup_guard::ExitRequest>(&resolved)) std::exit(exit->code);
    data_dir_ = std::get<std::filesystem::path>(resolved);
    if (auto exit = startup_guard::resources_ready_or_ask(*guard_)) std::exit(exit->code);
}

std::optional<int> WorkerStart::open_database() {
    auto outcome = database::open_loop(data_dir_, *questions_);
    if (auto* end = std::get_if<database::EndStart>(&outcome)) return end->exit_code;
    auto& opened = std::get<database::OpenedDatabase>(outcome);
    data_dir_ = std::move(opened.data_dir);
    database_ = std::move(opened.conn);
    return std::nullopt;
}

void WorkerStart::release_startup_lock() {
    startup_lock_.reset();
}

void WorkerStart::build_server_state() {
    // Indexes damaged by a fatal error of the previous run are rebuilt before anything else
    // uses the database.
    if (!database_) return;
    // Temporaries of writes a crash of the last run cut short are removed before new writes.
    const auto pending_writes = data_dir_ / "pending-writes";
    platform::remove_abandoned_temporaries(pending_writes);
    platform::record_temporaries_in(pending_writes);
    db::repair_indexes_if_marked(*database_, data_dir_);
    auto handles = db::build_database_handles(std::move(*database_));
    database_.reset();
    if (!handles) applog::panic(handles.error().message);
    auto replacement = open_replacement_taxonomy(data_dir_);
    auto thumbs = create_thumbnails_dir(data_dir_);
    narrow_private_folders(data_dir_);
    server::ServerOptions options;
    options.app_support_dir = config::app_support_dir();
    if (!context_.version.empty()) options.version = context_.version;
    options.channel = server::update_channel();
    if (auto exe = platform::current_exe()) options.app_path = exe->string();
    options.browser_shell = browser_shell_;
    // The front-end's development server origins are admitted only under WRENLO_DEV=1.
    options.dev_mode = platform::env_text("WRENLO_DEV") == "1";
    // Page events reach the shell once it exists; before that they are dropped.
    auto sink = [this](std::string_view name, const nlohmann::json& payload) {
        if (auto target = shell_) target->emit(name, payload);
    };
    server::CreateArgs args{std::move(*handles),
                            std::move(replacement),
                            std::move(thumbs),
                            std::move(options),
                            sink,
                            {}};
    auto created = server::ServerState::create(std::move(args));
    state_.emplace(std::move(created.state));
    ui_events_.emplace(std::move(created.events));
}

db::DatabaseHandles* WorkerStart::database_handles() {
    if (!state_ || state_->app() == nullptr) return nullptr;
    return &state_->app()->db;
}

void WorkerStart::set_up_application() {
    if (!state_ || !shell_ || !ui_events_) return;
    // The cloud sign-in comes back on its redirect's scheme, a setting: a changed value counts
    // from the next start.
    if (auto scheme = server::redirect_scheme(*state_))
        if (auto* basic = dynamic_cast<shell::BasicShell*>(shell_.get()))
            basic->add_deep_link_scheme(*scheme);
    server::install(*shell_, *state_);
    server::install_menu(*shell_);
    updater::use_settings([get = state_->hooks().get_setting](std::string_view key)
                              -> std::optional<std::string> {
        if (!get) return std::nullopt;
        auto stored = get(key, "");
        if (!stored) return std::nullopt;
        return *stored;
    });
    if (auto exe = platform::current_exe()) updater::remove_previous_program(*exe);
    auto events = std::move(*ui_events_);
    ui_events_.reset();
    setup_hook(*shell_, *state_, data_dir_, std::move(events));
}

std::optional<taxonomy::TaxonomyDb>
open_replacement_taxonomy(const std::filesystem::path& data_dir) {
    const auto path = data_dir / "taxonomy.duckdb";
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(path, ec)) return std::nullopt;
    auto opened = taxonomy::TaxonomyDb::open(path);
    if (!opened) {
        applog::durable(fmt::format("[taxonomy] ÉCARTÉE : {} illisible ({}) — repli sur la "
                                    "base livrée avec l'application.",
                                    path.string(), opened.error().message));
        return std::nullopt;
    }
    auto missing = opened->missing_required_tables();
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        applog::durable(fmt::format(
            "[taxonomy] ÉCARTÉE : {} ne porte pas {} — repli sur la base livrée avec "
            "l'application. Ce fichier est probablement antérieur à cette version ; il n'est "
            "pas modifié.",
            path.string(), names));
        return std::nullopt;
    }
    applog::durable(fmt::format("[taxonomy] chargée depuis {}", path.string()));
    return std::move(*opened);
}

void narrow_private_folders(const std::filesystem::path& data_dir) {
    // The data folder may hold the user's own files too: only the program's entries narrow.
    std::vector<std::pair<std::filesystem::path, platform::OwnEntry>> folders = {
        {data_dir, &config::program_data_entry}, {data_dir / "thumbnails", {}}};
    if (auto log = applog::log_path()) folders.emplace_back(log->parent_path(), nullptr);
    std::size_t narrowed = 0;
    auto count = [&](const Result<std::size_t>& done) {
        if (done)
            narrowed += *done;
        else
            applog::durable("[security] " + done.error().message);
    };
    for (const auto& [folder, ours] : folders) {
        std::error_code ec;
        if (!std::filesystem::exists(folder, ec)) continue;
        count(platform::make_private(folder, ours));
    }
    const std::filesystem::path backups = config::resolve_backup_dir(data_dir);
    count(database::narrow_backup_folder(backups, platform::same_components(
                                                      backups, database::backups_dir(data_dir / "wrenlo.duckdb"))));
    if (narrowed > 0)
        applog::durable(fmt::format("[security] {} entries of the data folder, thumbnails and "
                                    "logs were readable by other users: now owner-only",
                                    narrowed));
}

std::filesystem::path create_thumbnails_dir(const std::filesystem::path& data_dir) {
    auto thumbs = data_dir / "thumbnails";
    std::error_code ec;
    std::filesystem::create_directories(thumbs, ec);
    if (!ec && !std::filesystem::is_directory(thumbs, ec)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) applog::panic("create ~/.wrenlo/thumbnails: " + ec.message());
    return thumbs;
}

void WorkerStart::build_shell() {
    auto exe = platform::current_exe();
    shell::BrowserShell::Options options;
    // Resources installed with the program lie beside the executable.
    if (exe) options.resource_dir = exe->parent_path();
    options.args = args_;
    options.schemes = context_.deep_link_schemes;
    if (exe) options.program = exe->string();
    options.config_dir = config::app_support_dir();
    // Without a page on screen, page events are shown on standard error for whoever watches.
    options.page_event_sink = [](std::string_view event, const std::string& payload) {
        std::fputs(fmt::format("[shell] page event {} {}\n", event, payload).c_str(), stderr);
    };
    options.name = context_.product_name;
    options.version = context_.version;
    options.identifier = context_.identifier;
    options.assets = context_.assets;
    options.port = server::port();
    options.generate_code = &server::generate;
    // The address carries a one-time code: it goes to the user's terminal or a private file,
    // never to a command line or the log.
    options.open_page = [support = config::app_support_dir()](const std::string& url) {
        platform::open_page(url, platform::page_opener_env(support), [](const std::string& line) {
            std::fputs((line + "\n").c_str(), stdout);
            std::fflush(stdout);
        });
    };
    auto [resync, payload] = server::page_event(server::DataChanged{});
    options.resync_event = resync;
    options.resync_payload = payload.dump();
    if (exe) {
        options.register_schemes = [this, executable = *exe]() -> Result<void> {
            // The files and xdg-mime take a while under load; the start does not wait for them.
            std::thread([identifier = context_.identifier, name = context_.product_name,
                         schemes = browser_shell_->deep_link_schemes(), executable] {
                auto entry = platform::write_desktop_entry(identifier, name, executable, schemes);
                auto set = entry ? platform::set_default_scheme_handler(*entry, schemes)
                                 : Result<void>(std::unexpected(entry.error()));
                if (!set) applog::durable("[deep-link] " + set.error().message);
            }).detach();
            return {};
        };
    }
    browser_shell_ = std::make_shared<shell::BrowserShell>(std::move(options));
    shell_ = browser_shell_;
}

int WorkerStart::run_event_loop() {
    {
        std::lock_guard lock(stop_mutex);
        stop_target = shell_;
    }
    // Said once, as the event loop starts (stop requests reach the shell from here on): the
    // headless shell answers window operations without any window.
    if (dynamic_cast<shell::HeadlessShell*>(shell_.get()) != nullptr)
        applog::durable("[shell] no window is available in this build: running without one");
    else
        applog::durable("[shell] running: the window is a page in the browser");
    if (state_) {
        server::ProcessEnvironment environment;
        if (auto exe = platform::current_exe()) environment.executable = *exe;
        environment.args = args_;
        // From here the process ends through the shutdown, which never returns.
        return shell_->run(
            [state = *state_, environment](shell::Shell& shell, shell::RunEvent& event) {
                if (event.kind() == shell::RunEventKind::exit && shell.restart_requested())
                    server::UPDATE_RESTART.store(true);
                server::on_run_event(state, shell, event, environment);
            });
    }
    const int code = shell_->run([](shell::Shell&, shell::RunEvent&) {});
    if (shell_->restart_requested()) {
        if (auto exe = platform::current_exe()) (void)platform::spawn_detached(*exe, args_);
    }
    return code;
}

int run_worker(const AppContext& context, const std::vector<std::string>& args) {
    WorkerStart start(context, args);
    start.leave_worker_role();
    start.watch_stop_requests();
    // Before the start-up lock: a second start would otherwise wait there and then die at the
    // database the first one holds, and its deep link would be lost.
    if (start.hand_over_to_running_instance()) return 0;
    start.take_startup_lock();
    start.settle_data_folder();
    if (auto end = start.open_database()) return *end;
    start.release_startup_lock();
    start.build_shell();
    start.build_server_state();
    start.set_up_application();
    return start.run_event_loop();
}

} // namespace startup
