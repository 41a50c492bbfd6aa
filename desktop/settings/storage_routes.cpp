// The storage routes over the configuration file and the resources-folder checks.
#include "desktop/settings/storage_routes.hpp"

#include "core/common/text.hpp"
#include "core/config/config.hpp"
#include "core/config/pending_move.hpp"
#include "core/platform/path_text.hpp"
#include "core/platform/system_fs.hpp"
#include "desktop/platform/thread.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/path_reader.hpp"
#include "desktop/server/request_readers.hpp"
#include "core/config/data_folder_entries.hpp"
#include "desktop/settings/backup_paths.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <variant>

namespace server {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Answers with the storage folders and records changes to them in the configuration file; the
// moves themselves are staged there as pending fields. A POST handler reads the body's path,
// checks it, then takes CONFIG_CHANGE, reads the record again, changes its own fields and writes
// the whole record back. The lock must span that read and write, or a parallel request's field
// would be overwritten. The resources check walks a folder, so it runs on a separate thread before
// the lock is taken. Texts are turned into valid UTF-8 before they enter JSON, because dump()
// throws on invalid bytes.
json text_or_null(const std::optional<std::string>& value) {
    return value ? json(platform::lossy_utf8(*value)) : json(nullptr);
}

// A text of nothing but whitespace counts as blank, so the routes treat "   " like a null path.
bool blank(std::string_view text) {
    return common::trim_unicode(text).empty();
}

std::string trimmed(std::string_view text) {
    return std::string(common::trim_unicode(text));
}

Response answer(int status, const json& body) {
    return Response::json(status, body.dump());
}

// The text may come from the system or from a thread failure and hold bytes that are not UTF-8,
// hence the conversion before dump().
Response failed(int status, std::string text) {
    return answer(status, json{{"ok", false}, {"error", platform::lossy_utf8(text)}});
}

// Fixed text for a failed write: the data and backup routes send it as "error", the resources
// route as "detail" beside the code "config_write".
constexpr const char* SETTINGS_NOT_SAVED = "the settings could not be saved";

// The write's own text names the settings file's path: kept for the log.
void log_config_write(const Error& error) {
    stderr_line(fmt::format("[wrenlo] {}: {}", SETTINGS_NOT_SAVED, error.message));
}

// 1 << 20 is 1,048,576 bytes, the stack given to a folder-walking thread.
constexpr std::size_t WALK_STACK_BYTES = 1 << 20;

/// Serialises the read-change-write of the configuration file, so two requests never lose one
/// another's field.
std::mutex CONFIG_CHANGE;

/// Runs `work` on a thread of its own and waits for it; the thread's failure as a text.
template <class T, class Fn> std::expected<T, std::string> on_thread(Fn&& work) {
    // Filled by the worker through a reference; this holds because run_on_thread returns after the
    // thread has ended.
    std::optional<T> out;
    auto ran = platform::run_on_thread("storage-walk", WALK_STACK_BYTES, [&] { out = work(); });
    if (!ran) return std::unexpected(ran.error().message);
    // Reached only after a successful run, so `out` holds the value that `work` returned.
    return std::move(*out);
}

/// The "path" member of a `{"path": text | null}` body; the rejection when the body is refused.
Read<std::optional<std::string>> read_path(const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    std::optional<std::string> path = fields.text("path");
    // finish() reports what the field reads found wrong, so it must be asked before `path` is
    // used.
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return read_request_path("path", std::move(path));
}

// `need` and `free` are set for "no_space" alone and stay empty for the other codes.
struct RefusalAnswer {
    std::string code;
    std::optional<std::uint64_t> need;
    std::optional<std::uint64_t> free;
};

// Picks the code by the variant's type at compile time. The last branch takes whatever is not
// named above it, so a newly added refusal type would compile and answer "not_writable" until it
// gets a branch of its own.
RefusalAnswer refusal_answer(const resources_dir::Refusal& refusal) {
    using namespace resources_dir::refusal;
    return std::visit(
        [](const auto& r) -> RefusalAnswer {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, TargetUnreachable>)
                return {"not_a_folder", {}, {}};
            else if constexpr (std::is_same_v<R, SameFolder>)
                return {"same_folder", {}, {}};
            else if constexpr (std::is_same_v<R, Nested>)
                return {"nested", {}, {}};
            else if constexpr (std::is_same_v<R, NotEmpty>)
                return {"not_empty", {}, {}};
            else if constexpr (std::is_same_v<R, NoSpace>)
                return {"no_space", r.needed, r.available};
            else
                return {"not_writable", {}, {}};
        },
        refusal);
}

} // namespace

Result<Response> handle_storage_get(ServerState& state, const Request&) {
    const config::WrenloConfig record = config::read();
    const fs::path resources = config::resources_root();
    // The path is captured by value and the walk runs off the request's own stack. A failed walk
    // is not an error here: value_or(0) below reports it as 0, which a reader cannot tell from an
    // empty folder.
    auto bytes =
        on_thread<std::uint64_t>([resources] { return resources_dir::bytes_in(resources); });
    json body{
        {"dataDir", platform::display_text(data_dir(state))},
        {"defaultDataDir", platform::display_text(config::default_data_dir())},
        {"pendingMoveTo", text_or_null(record.pending_move_to)},
        {"backupDir", platform::display_text(backup_dir(state))},
        {"resourcesDir", platform::display_text(resources)},
        {"defaultResourcesDir", platform::display_text(config::app_support_dir())},
        {"resourcesBytes", bytes.value_or(0)},
        {"pendingResourcesMoveTo", text_or_null(record.pending_resources_move_to)},
        {"resourcesMoveError", text_or_null(record.resources_move_error)},
    };
    return answer(200, body);
}

Result<Response> handle_storage_data_dir(ServerState&, const Request& request) {
    auto path = read_path(request);
    if (!path) return path.error().response();
    // The null test must come first, since `**path` reads the inner optional.
    if (!*path || blank(**path)) return failed(400, "path required");
    // The folder checked is the folder stored: the start-up reads the text as it is.
    std::string folder = trimmed(**path);
    if (auto place =
            config::check_data_folder_place(fs::path(folder), &config::program_data_entry);
        !place)
        return failed(400, place.error().message);
    // Taken after the checks, so a refused path never waits for the lock; the record is read under
    // it to include another request's latest change.
    std::lock_guard change(CONFIG_CHANGE);
    config::WrenloConfig record = config::read();
    record.pending_move_to = std::move(folder);
    if (auto written = config::write(record); !written) {
        log_config_write(written.error());
        return failed(500, SETTINGS_NOT_SAVED);
    }
    return answer(200, json{{"ok", true}, {"needsRestart", true}});
}

Result<Response> handle_storage_backup_dir(ServerState&, const Request& request) {
    auto path = read_path(request);
    if (!path) return path.error().response();
    std::lock_guard change(CONFIG_CHANGE);
    config::WrenloConfig record = config::read();
    // A null or blank path is a valid request here and unsets the field, unlike in the data folder
    // route, which answers 400.
    if (!*path || blank(**path)) {
        record.backup_dir.reset();
    } else {
        std::string folder = trimmed(**path);
        // A relative path would depend on the working directory of whichever process reads it
        // later. This and the refusals below return before the write, so the file stays as it was.
        if (!fs::path(folder).is_absolute()) return failed(400, "path must be absolute");
        if (platform::on_system_file_system(folder))
            return failed(400, "the path lies on a system file system (/proc, /sys, /dev)");
        // The error_code overloads report failures without throwing. A folder that does not exist
        // yet is accepted; an existing file is refused.
        std::error_code ec;
        if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
            return failed(400, "the path is not a folder");
        record.backup_dir = std::move(folder);
    }
    if (auto written = config::write(record); !written) {
        log_config_write(written.error());
        return failed(500, SETTINGS_NOT_SAVED);
    }
    return answer(200, json{{"ok", true}});
}

Response resources_move_answer(const fs::path& current, const std::optional<std::string>& path,
                               const fs::path& default_dir, const resources_dir::FreeFn& free_fn) {
    // The folder the resources are in, named as it is, is that folder (a picked folder gets its
    // "Wrenlo Resources" sub-folder).
    const auto target_of = [&](const fs::path& asked) {
        return asked == current ? current : resources_dir::target_for_pick(asked);
    };
    // A blank pick means the default folder exactly as given, without the sub-folder step of
    // target_of.
    const fs::path target =
        path && !blank(*path) ? target_of(fs::path(trimmed(*path))) : default_dir;
    // Carries the size and the verdict out of the worker together; an empty `refusal` means the
    // target is accepted.
    struct Checked {
        std::uint64_t bytes = 0;
        std::optional<resources_dir::Refusal> refusal;
    };
    auto checked = on_thread<Checked>([&] {
        Checked out;
        out.bytes = resources_dir::bytes_in(current);
        // The target may not exist yet, so free space is asked of its parent: for
        // "/mnt/disk/Wrenlo Resources" that is "/mnt/disk". A bare relative name has no parent and
        // is asked about itself.
        const fs::path disk = target.has_parent_path() ? target.parent_path() : target;
        // Without a `free_fn` the free space is passed on as unknown, not as 0.
        std::optional<std::uint64_t> free = free_fn ? free_fn(disk) : std::nullopt;
        // The folder itself is made by the move at the next start.
        out.refusal = resources_dir::check_target_in_place(current, target, out.bytes, free);
        return out;
    });
    if (!checked) return failed(500, checked.error());
    // Asking for the folder the resources are in takes back a move staged earlier.
    if (checked->refusal &&
        std::holds_alternative<resources_dir::refusal::SameFolder>(*checked->refusal)) {
        std::lock_guard change(CONFIG_CHANGE);
        config::WrenloConfig record = config::read();
        // With no staged move there is nothing to take back, and control falls through to the 409
        // answer with "same_folder".
        if (record.pending_resources_move_to) {
            record.pending_resources_move_to.reset();
            if (auto written = config::write(record); !written) {
                log_config_write(written.error());
                return answer(500, json{{"ok", false},
                                        {"error", "config_write"},
                                        {"detail", SETTINGS_NOT_SAVED}});
            }
            return answer(200, json{{"ok", true},
                                    {"needsRestart", false},
                                    {"target", platform::display_text(current)},
                                    {"bytes", checked->bytes}});
        }
    }
    if (checked->refusal) {
        const RefusalAnswer refused = refusal_answer(*checked->refusal);
        // "need" and "free" are always present and null unless space is short; "needed" is added
        // only with a number.
        json body{{"ok", false},
                  {"error", refused.code},
                  {"need", refused.need ? json(*refused.need) : json(nullptr)},
                  {"free", refused.free ? json(*refused.free) : json(nullptr)}};
        // The page reads "needed"; "need" stays for earlier readers.
        if (refused.need) body["needed"] = *refused.need;
        return answer(409, body);
    }
    // The walk above ran without this lock, so a long count does not hold up other changes to the
    // file. The record is therefore read now, not before the walk.
    std::lock_guard change(CONFIG_CHANGE);
    config::WrenloConfig record = config::read();
    record.pending_resources_move_to = target.string();
    // The error of an earlier move is cleared in the same write, so GET does not show it beside
    // the newly staged one.
    record.resources_move_error.reset();
    if (auto written = config::write(record); !written) {
        log_config_write(written.error());
        return answer(
            500, json{{"ok", false}, {"error", "config_write"}, {"detail", SETTINGS_NOT_SAVED}});
    }
    return answer(200, json{{"ok", true},
                            {"needsRestart", true},
                            {"target", platform::display_text(target)},
                            {"bytes", checked->bytes}});
}

Result<Response> handle_storage_resources_dir(ServerState&, const Request& request) {
    auto path = read_path(request);
    if (!path) return path.error().response();
    return resources_move_answer(config::resources_root(), *path, config::app_support_dir(),
                                 &resources_dir::free_bytes);
}

} // namespace server
