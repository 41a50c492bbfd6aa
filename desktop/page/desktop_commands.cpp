// The desktop command dispatcher: finds a call's row by its exact name, runs its body inline or
// as a task, and turns argument and body failures into the rejection of that call.
#include "desktop/page/desktop_commands.hpp"

#include "core/applog/applog.hpp"
#include "desktop/page/app_commands.hpp"
#include "desktop/page/file_commands.hpp"
#include "desktop/page/lightroom_commands.hpp"
#include "desktop/page/menu_commands.hpp"
#include "desktop/page/reference_commands.hpp"
#include "desktop/page/save_bug_report.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/run_events.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace server {

namespace {

/// How a value that does not fit is named in a reason.
std::string describe(const nlohmann::json& value) {
    // The wording feeds the reasons sent to the page. Scalars show their value, while arrays and
    // objects are named by kind only, so a large argument is not copied into the error.
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
        // dump() adds the quotes and escapes, so the text abc reads: string "abc".
        return "string " + value.dump();
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    default:
        return "bytes";
    }
}

// For the number 5 where a text is wanted this gives "invalid type: integer `5`, expected a
// string".
std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// ---- Bodies -----------------------------------------------------------------------------------

// The page asked the user and the user chose to quit although an analysis runs.
Outcome confirm_quit_command(const Call& call) {
    server::confirm_quit(call.app);
    return nlohmann::json(nullptr);
}

// The restart flag goes up before the force flag: the exit path, let through by the second,
// must already see the first to start the program again.
Outcome restart_app(const Call& call) {
    applog::durable("restart requested from the UI");
    server::UPDATE_RESTART.exchange(true);
    server::FORCE_QUIT.exchange(true);
    call.app.request_restart();
    // An empty Outcome makes run_body send no reply. For a call made through answer_call, the
    // promise breaks once the last copy of the reply is gone, and the page then reads "the command
    // ended without an answer".
    return std::nullopt;
}

Outcome local_api_token(const Call& call) {
    return nlohmann::json(token(call.state.options().app_support_dir));
}

// A command of the page that is not listed here is answered "Command {} not found".
constexpr Command table[] = {
    {"push_lr_action", Runs::inline_call, &push_lr_action},
    {"get_version", Runs::inline_call, &get_version},
    {"confirm_quit", Runs::inline_call, &confirm_quit_command},
    {"system_text_scale", Runs::inline_call, &system_text_scale},
    {"install_lr_plugin", Runs::task, &install_lr_plugin_command},
    {"installed_plugin_outdated", Runs::inline_call,
     &installed_plugin_outdated_command},
    {"bundled_plugin_version_cmd", Runs::inline_call,
     &bundled_plugin_version_cmd},
    {"lr_plugin_installed", Runs::inline_call, &lr_plugin_installed_command},
    {"lr_plugin_path", Runs::inline_call, &lr_plugin_path_command},
    {"reveal_in_finder", Runs::inline_call, &reveal_in_finder},
    {"local_api_token", Runs::inline_call, &local_api_token},
    {"pick_lrcat", Runs::task, &pick_lrcat_command},
    {"pick_thesaurus_file", Runs::task, &pick_thesaurus_file},
    {"pick_folder", Runs::task, &pick_folder},
    {"grant_access", Runs::task, &grant_access},
    {"app_edition", Runs::inline_call, &app_edition},
    {"pick_bug_attachments", Runs::task, &pick_bug_attachments},
    {"open_bug_report_email", Runs::inline_call, &open_bug_report_email},
    {"support_email", Runs::inline_call, &support_email},
    {"log_bug_report_failure", Runs::inline_call, &log_bug_report_failure},
    {"lr_running", Runs::inline_call, &lr_running},
    {"launch_lr", Runs::inline_call, &launch_lr},
    {"restart_lr", Runs::task, &restart_lr_command},
    {"restart_app", Runs::inline_call, &restart_app},
    {"set_window_subtitle", Runs::inline_call, &set_window_subtitle},
    {"system_accent_color", Runs::task, &system_accent_color},
    {"save_share_png", Runs::task, &save_share_png},
    {"save_share_file", Runs::task, &save_share_file},
    {"save_report_csv", Runs::task, &save_report_csv},
    {"save_bug_report", Runs::task, &save_bug_report},
    {"open_html_external", Runs::inline_call, &open_html_external},
    {"share_image", Runs::inline_call, &share_image},
    {"share_files", Runs::inline_call, &share_files},
    {"pick_directory", Runs::task, &pick_directory},
    {"write_png", Runs::task, &write_png},
    {"open_ref_window", Runs::inline_call, &open_ref_window},
    {"open_documentation", Runs::inline_call, &open_documentation},
    {"open_bundled_page", Runs::inline_call, &open_bundled_page},
    {"apple_photo_access", Runs::task, &apple_photo_access},
    {"open_privacy_settings", Runs::inline_call, &open_privacy_settings},
    {"check_update", Runs::task, &check_update},
    {"set_ref_source", Runs::inline_call, &set_ref_source},
    {"set_menu_language", Runs::inline_call, &set_menu_language},
    {"show_app_menu", Runs::inline_call, &show_app_menu},
    // The page draws the menu, so the choice comes back as a command.
    {"menu_item_chosen", Runs::inline_call, &menu_item_chosen},
};

/// Runs one body and answers its outcome; a body that throws is answered with the exception's
/// text, so that no call is left without an answer.
void run_body(const Command& command, shell::Shell& app, const server::ServerState& state,
              const nlohmann::json& args, const shell::CommandReply& reply) {
    // Starts empty and is filled either by the body or by the handler below, so the code after the
    // try block has a single place to reply from.
    Outcome outcome;
    try {
        const Args reader(command.name, args);
        outcome = command.body(Call{app, state, reader});
    } catch (const std::exception& e) {
        outcome = std::unexpected(fmt::format("command {} failed: {}", command.name, e.what()));
    }
    // The reply stays outside the try block: an exception thrown while replying must not be taken
    // for a failure of the body and lead to a second answer. An empty outcome, as from
    // restart_app, sends nothing.
    if (outcome) reply(std::move(*outcome));
}

// The thread is detached and nothing joins it, so the work must own or outlive what it uses. An
// exception leaving a thread's function would end the process, which is one more reason for the
// catch in run_body.
Result<void> start_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return {};
    } catch (const std::system_error& e) {
        // std::thread throws when the system cannot give it a thread. Turned into an error, this
        // lets dispatch answer the call instead of failing in the caller.
        return fail(Errc::unavailable,
                    fmt::format("cannot start the command's task: {}", e.what()));
    }
}

} // namespace

// ---- Argument readers -------------------------------------------------------------------------

Args::Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

// null_is_absent separates the two families of readers. Required ones pass false, so a null
// reaches their type check and is reported as "invalid type: null"; optional ones pass true and
// treat it like a key that is not there. The pointer refers into args_ and is good only as long as
// that value is.
const nlohmann::json* Args::find(std::string_view key, bool null_is_absent) const {
    // Arguments that are not an object, such as an array, count as holding no keys: required
    // readers then report the key as missing.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    if (it == args_.end()) return nullptr;
    if (null_is_absent && it->is_null()) return nullptr;
    return &*it;
}

Error Args::missing(std::string_view key) const {
    return Error{Errc::invalid_argument,
                 fmt::format("command {} missing required key {}", command_, key)};
}

// Wraps a reason with its key and command, for example: invalid args `path` for command
// `reveal_in_finder`: invalid type: integer `5`, expected a string.
Error Args::invalid(std::string_view key, const std::string& reason) const {
    return Error{Errc::invalid_argument,
                 fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason)};
}

// An empty text passes; a command that needs content must test for it, as reveal_in_finder does.
Result<std::string> Args::text(std::string_view key) const {
    const nlohmann::json* value = find(key, false);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_string()) return std::unexpected(invalid(key, wrong_type(*value, "a string")));
    return value->get<std::string>();
}

// No conversion takes place: 1 and "true" are both refused.
Result<bool> Args::boolean(std::string_view key) const {
    const nlohmann::json* value = find(key, false);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_boolean()) return std::unexpected(invalid(key, wrong_type(*value, "a boolean")));
    return value->get<bool>();
}

// Integers and floating-point values both pass and come back as double, so an integer beyond 2^53
// may lose its last digits.
Result<double> Args::number(std::string_view key) const {
    const nlohmann::json* value = find(key, false);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_number()) return std::unexpected(invalid(key, wrong_type(*value, "a number")));
    return value->get<double>();
}

// Two levels to read: a failed Result means a value of the wrong type, an empty optional inside a
// good Result means absent or null. Testing only the Result, as grant_access does, checks the type
// and not the presence.
Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    const nlohmann::json* value = find(key, true);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(invalid(key, wrong_type(*value, "a string")));
    return value->get<std::string>();
}

// Absent, null and false all give false, so a caller cannot tell whether the page sent the flag.
Result<bool> Args::optional_boolean(std::string_view key) const {
    const nlohmann::json* value = find(key, true);
    if (!value) return false;
    if (!value->is_boolean()) return std::unexpected(invalid(key, wrong_type(*value, "a boolean")));
    return value->get<bool>();
}

// Takes two forms: the binary value that post_shell_save_file builds from a raw body, and a JSON
// array of numbers from post_shell_invoke. [0, 255] gives two bytes; [0, 256] fails with "integer
// `256` at index 1". A text is refused, whatever its encoding.
Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    const nlohmann::json* value = find(key, false);
    if (!value) return std::unexpected(missing(key));
    // Bytes that came as a request's raw body; a JSON text can never hold this form.
    if (value->is_binary()) return std::vector<std::uint8_t>(value->get_binary());
    if (!value->is_array())
        return std::unexpected(invalid(key, wrong_type(*value, "a sequence of bytes")));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        const nlohmann::json& item = (*value)[i];
        // The JSON library keeps unsigned and signed integers apart, and both are accepted within
        // 0 to 255. -1 fails the lower bound, and 1.0 is refused because it is stored as a
        // floating-point number.
        const bool fits = (item.is_number_unsigned() && item.get<std::uint64_t>() <= 255) ||
                          (item.is_number_integer() && item.get<std::int64_t>() >= 0 &&
                           item.get<std::int64_t>() <= 255);
        // One bad item refuses the whole argument; the bytes gathered so far are dropped. The
        // index counts from 0.
        if (!fits)
            return std::unexpected(invalid(
                key, fmt::format("invalid value: {} at index {}, expected an integer from 0 to 255",
                                 describe(item), i)));
        // The range check above makes this narrowing lossless.
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return bytes;
}

// Only absence is an error here. A null is handed on as a value, so the caller must be ready for
// any JSON type.
Result<nlohmann::json> Args::value(std::string_view key) const {
    const nlohmann::json* value = find(key, false);
    if (!value) return std::unexpected(missing(key));
    return *value;
}

// The item check returns an empty text for "fits" and a reason otherwise. The first refused item
// ends the loop, and the reason does not say at which index it stood. An empty array passes, since
// no item is there to refuse.
Result<nlohmann::json> Args::array_of(std::string_view key, std::string_view expected,
                                      std::string (*item)(const nlohmann::json& value)) const {
    const nlohmann::json* value = find(key, false);
    if (!value) return std::unexpected(missing(key));
    if (!value->is_array()) return std::unexpected(invalid(key, wrong_type(*value, expected)));
    for (const nlohmann::json& one : *value)
        if (std::string reason = item(one); !reason.empty())
            return std::unexpected(invalid(key, reason));
    return *value;
}

Result<nlohmann::json>
Args::optional_array_of(std::string_view key, std::string_view expected,
                        std::string (*item)(const nlohmann::json& value)) const {
    // Absent and null both come back as a JSON null, not as an empty array. Callers must test
    // is_null() before they look at the size, as read_anchor does.
    if (!find(key, true)) return nlohmann::json(nullptr);
    return array_of(key, expected, item);
}

// Gives other files the wording of describe, which is local to this one, so that their item checks
// read like the reasons made here.
std::string describe_value(const nlohmann::json& value) {
    return describe(value);
}

// ---- Dispatch ---------------------------------------------------------------------------------

shell::CommandAnswer reject(const Error& error) {
    // Only the message reaches the page; the error code is lost at this point.
    return std::unexpected(error.message);
}

std::span<const Command> commands() {
    // The table has static storage, so a row's address stays good for a task that runs on after
    // dispatch has returned.
    return table;
}

// Returns whether the name is known, not whether the command succeeded. On false nothing was
// replied and the caller has to answer. A started task reaches its row and the shell through a
// pointer and a reference, so rows and app must outlive it; start_task decides where the work
// runs.
bool dispatch(std::span<const Command> rows, shell::Shell& app, const server::ServerState& state,
              std::string_view name, const nlohmann::json& args, const shell::CommandReply& reply,
              const TaskStarter& start_task) {
    const Command* command = nullptr;
    // The comparison is exact, letter case included. If two rows shared a name, the first would
    // win.
    for (const Command& row : rows) {
        if (row.name == name) {
            command = &row;
            break;
        }
    }
    if (!command) return false;

    // An inline body runs on the calling thread, and its reply, if it gives one, is made before
    // dispatch returns. A body that blocks holds up the caller, which is what the task rows avoid.
    if (command->runs == Runs::inline_call) {
        run_body(*command, app, state, args, reply);
        return true;
    }
    // The task owns copies of everything it reads: the caller's arguments end with this call.
    auto started = start_task(
        [command, &app, state, args, reply] { run_body(*command, app, state, args, reply); });
    // A starter that reports failure must not have run the work, or the call would be answered
    // twice. The result is still true: the command exists and has had its answer.
    if (!started) reply(reject(started.error()));
    return true;
}

// The handler keeps its own ServerState, moved in from the parameter, but only a reference to the
// shell, which must therefore live as long as the handler can be called.
void install(shell::Shell& app, server::ServerState state) {
    app.on_command([&app, state = std::move(state)](std::string_view name,
                                                    const nlohmann::json& args,
                                                    shell::CommandReply reply) {
        // A false for an unknown name goes back to the shell untouched. Tasks started from here
        // run on detached threads through start_thread, so their replies come from another thread
        // than the call.
        return dispatch(commands(), app, state, name, args, reply, &start_thread);
    });
}

} // namespace server
