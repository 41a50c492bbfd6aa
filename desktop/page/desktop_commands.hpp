// The native side of the page's command bridge: the one dispatcher of the desktop commands, the
// readers of their named arguments, and the table of commands this build answers.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/shell/shell.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Reads the named arguments of one call (a JSON object; any other value has no keys). Every
/// reader fails with Errc::invalid_argument whose message is the rejection text of the call:
/// "command {} missing required key {}" (command, key) when a required key is absent, and
/// "invalid args `{}` for command `{}`: {}" (key, command, reason) when a value has the wrong type.
/// A required key holding null has the wrong type; an optional one holding null is absent.
class Args {
public:
    /// `args` must outlive the readers.
    Args(std::string_view command, const nlohmann::json& args);

    /// A JSON string.
    Result<std::string> text(std::string_view key) const;
    /// A JSON boolean.
    Result<bool> boolean(std::string_view key) const;
    /// Any JSON number, integer or not.
    Result<double> number(std::string_view key) const;
    /// A JSON string, or nothing when the key is absent or null.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    /// A JSON boolean; false when the key is absent or null.
    Result<bool> optional_boolean(std::string_view key) const;
    /// A JSON array of integers from 0 to 255, or JSON binary (a raw body handed on).
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    /// Any JSON value, null included; only an absent key fails.
    Result<nlohmann::json> value(std::string_view key) const;
    /// A JSON array whose items `item` accepts (it gives the reason of a refused item);
    /// returns the array.
    Result<nlohmann::json> array_of(std::string_view key, std::string_view expected,
                                    std::string (*item)(const nlohmann::json& value)) const;
    /// Like `array_of`, but absent or null is fine (gives null).
    Result<nlohmann::json>
    optional_array_of(std::string_view key, std::string_view expected,
                      std::string (*item)(const nlohmann::json& value)) const;

private:
    /// The value under `key`; null when absent. With `null_is_absent`, a JSON null too.
    const nlohmann::json* find(std::string_view key, bool null_is_absent) const;
    Error missing(std::string_view key) const;
    Error invalid(std::string_view key, const std::string& reason) const;

    std::string command_;
    const nlohmann::json& args_;
};

/// What a command's body is given. `args` has not been read yet: a body reads every argument
/// it declares before it acts, so that an ill-typed one rejects the call with nothing done.
struct Call {
    shell::Shell& app;
    const server::ServerState& state;
    const Args& args;
};

/// A body's outcome: the answer of the call (a JSON value, or a rejection text), or nothing for
/// a body that ends the process without answering.
using Outcome = std::optional<shell::CommandAnswer>;

/// The body of one command.
using Body = Outcome (*)(const Call& call);

/// Where a command runs: inline on the thread that delivers the call (answered before the
/// dispatcher returns), or as a task that answers later while the dispatcher returns at once.
enum class Runs { inline_call, task };

/// One row of a command table.
struct Command {
    std::string_view name;
    Runs runs;
    Body body;
};

/// Starts `work` away from the calling thread and returns at once. Fails with the text to reject
/// the call with when the work cannot be started (the work is then dropped).
using TaskStarter = std::function<Result<void>(std::function<void()> work)>;

/// The rejection of a call for a failed read or step: its message, unchanged.
shell::CommandAnswer reject(const Error& error);

/// How a JSON value is named in the reason of an argument error ("map", "string \"x\"").
std::string describe_value(const nlohmann::json& value);

/// The commands this build answers, in table order. A command of the page that is not listed
/// here is declined, so the shell answers "Command {} not found".
std::span<const Command> commands();

/// Dispatches one call against `table`. Returns false, touching nothing, when no row has exactly
/// `name` (letter case counts). Otherwise answers through `reply` exactly once (or never, for a
/// body that ends the process): inline rows before returning, task rows from `start_task`'s
/// work, with a copy of `args`; a task that cannot be started is rejected with the starter's text.
/// `table` and `app` must outlive the work of its task rows.
bool dispatch(std::span<const Command> table, shell::Shell& app, const server::ServerState& state,
              std::string_view name, const nlohmann::json& args, const shell::CommandReply& reply,
              const TaskStarter& start_task);

/// Registers the dispatcher of `commands()` with `app.on_command`, replacing any previous
/// handler; each task command runs on a thread of its own. `app` must outlive its handler.
void install(shell::Shell& app, server::ServerState state);

} // namespace server
