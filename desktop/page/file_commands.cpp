// Bodies of the file commands over the desktop session's dialogs. A cancelled dialog answers
// the empty text (an empty list for attachments); every write goes through a flushed temporary
// file and a rename, and replaces only a file the user confirmed in a dialog.
#include "desktop/page/file_commands.hpp"

#include "core/applog/applog.hpp"
#include "core/common/base64.hpp"
#include "core/common/text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/page/save_target.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/reports/loopback_request.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/port.hpp"
#include "desktop/shell/export_image_name.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

namespace server {

namespace {

using platform::DialogKind;
using platform::DialogRequest;
using platform::FileFilter;

// Text for answers, messages and log lines only. On POSIX a path may hold bytes that are not
// UTF-8, while nlohmann's dump throws on such text by default, so each path goes through here
// before it enters a JSON answer. Keep using the path itself for file access, since the text need
// not name the same file.
std::string path_text(const std::filesystem::path& path) {
    return platform::lossy_utf8(path.string());
}

/// The first chosen item as a path; nothing when the user cancelled.
Result<std::optional<std::filesystem::path>> choose_one(platform::DesktopServices& desktop,
                                                        const DialogRequest& request) {
    // Three results must stay distinct for the callers: an error when the dialog or the conversion
    // of its item fails, an empty optional when the user chose nothing, and a path otherwise. An
    // empty list counts as a cancel too, which also keeps front() below from being called on an
    // empty vector.
    auto answer = desktop.file_dialog(request);
    if (!answer) return std::unexpected(answer.error());
    if (!*answer || (*answer)->empty()) return std::optional<std::filesystem::path>();
    auto path = platform::dialog_item_path((*answer)->front());
    if (!path) return std::unexpected(path.error());
    return std::optional<std::filesystem::path>(*path);
}

// Shared by the pickers that only report a path. It records nothing, so a folder chosen through it
// does not become one that write_png_into accepts; pick_directory is the command that does that.
Outcome pick_with(const Call& call, DialogRequest request) {
    auto chosen = choose_one(*server::desktop_services(call.state), request);
    if (!chosen) return reject(chosen.error());
    return nlohmann::json(*chosen ? path_text(**chosen) : std::string());
}

// Takes an errno value; the generic category is the one that maps POSIX error numbers to text.
std::string system_text(int error) {
    return std::generic_category().message(error);
}

// The folders that write_png_into may write to. Both was_picked and remember_picked_dir hold the
// mutex while they touch the set, because commands may run on different threads.
struct PickedDirs {
    std::mutex mutex;
    std::set<std::filesystem::path> dirs;
};

// A function-local static is built once, on first use, even when several threads arrive together.
// The set lasts as long as the process and is not saved, so a folder has to be chosen again after
// a restart.
PickedDirs& picked_dirs() {
    static PickedDirs picked;
    return picked;
}

// Compares paths as text, without looking at the disk: "/a/x/../b" matches a remembered "/a/b",
// but a symbolic link to that folder does not. The match is exact, so a subfolder of a chosen
// folder is refused. Normalise here in the same way as in remember_picked_dir, or the lookups
// miss.
bool was_picked(const std::filesystem::path& dir) {
    PickedDirs& picked = picked_dirs();
    std::lock_guard lock(picked.mutex);
    return picked.dirs.contains(dir.lexically_normal());
}

// For paths that came from a save dialog. Names made up by write_png_into use
// write_new_file_atomic instead, because those must not replace a file.
Result<void> write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    return platform::write_file_atomic(path, bytes);
}

// A view over the same bytes, not a copy: the data must outlive each use of the result. Reading
// bytes through a char pointer is allowed by the aliasing rules.
std::string_view as_chars(std::span<const std::uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

} // namespace

// Adding the same folder twice changes nothing, as the set keeps one normalised entry.
void remember_picked_dir(const std::filesystem::path& dir) {
    PickedDirs& picked = picked_dirs();
    std::lock_guard lock(picked.mutex);
    picked.dirs.insert(dir.lexically_normal());
}

// A file outside the size limits is not an error: the record comes back with its name and real
// size but empty data, so the caller can tell it was skipped. Only a failed size query or a failed
// read makes this fail.
Result<PickedAttachment> read_attachment(const std::filesystem::path& path) {
    PickedAttachment record;
    // A path such as "/" has no last component, so a fixed name stands in.
    record.name = path.has_filename() ? path_text(path.filename()) : "attachment";
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return fail(Errc::io, fmt::format("{}: {}", path_text(path), ec.message()));
    record.size = size;
    // This check comes before the buffer is allocated, so memory stays bounded by the limit. With
    // the limit at 20,971,520, a file of exactly that size is read, while one of 20,971,521 bytes
    // or of 0 bytes is returned with its size alone.
    if (size < 1 || size > ATTACHMENT_LIMIT) return record;
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    // Reading fewer bytes than asked sets the stream's fail state, so a file that shrank after the
    // size query is reported as an error rather than sent cut short. Such a short read may leave
    // errno at 0, in which case EIO supplies the message.
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size)))
        return fail(Errc::io,
                    fmt::format("{}: {}", path_text(path), system_text(errno ? errno : EIO)));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    record.size = bytes.size();
    record.data = common::base64_encode(bytes);
    return record;
}

// Both refusals come before the first disk access, so a rejected call leaves nothing behind. With
// `tries` at 0 the loop does not run and the call fails as if no name were free.
Result<std::filesystem::path> write_png_into(const std::filesystem::path& dir,
                                             const std::string& filename,
                                             std::span<const std::uint8_t> data,
                                             std::uint64_t tries) {
    if (auto refused = refuse_control_characters(filename); !refused)
        return std::unexpected(refused.error());
    // The page names the file, never the folder: only a folder the user chose is written to.
    if (!was_picked(dir))
        return fail(
            Errc::forbidden,
            fmt::format("write_png: {} is not a folder chosen in this session", path_text(dir)));
    const shell::ExportName name = shell::export_image_name(filename);
    for (std::uint64_t counter = 1; counter <= tries; ++counter) {
        // The first try has no number and the second is "-2": for the stem "photo" and the
        // extension "png" the names are photo.png, photo-2.png, photo-3.png.
        const std::string file = counter == 1
                                     ? fmt::format("{}.{}", name.stem, name.extension)
                                     : fmt::format("{}-{}.{}", name.stem, counter, name.extension);
        const std::filesystem::path candidate = dir / file;
        // A name seen taken costs no write; one taken meanwhile is refused by the write itself,
        // and one that cannot be looked at is tried, so that its error is the system's own.
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // taken name. The type is none when the query itself failed.
        const auto type = std::filesystem::symlink_status(candidate, ec).type();
        if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none)
            continue;
        auto written = platform::write_new_file_atomic(candidate, as_chars(data));
        if (written) return candidate;
        // Only a name collision moves on to the next number. Another error, such as a full disk,
        // would most likely repeat for each name, so it ends the search at once.
        if (written.error().code != Errc::already_exists) return std::unexpected(written.error());
    }
    return fail(Errc::already_exists,
                fmt::format("write_png: no free name for {}.{} in {} after {} tries; choose "
                            "another name or folder",
                            name.stem, name.extension, path_text(dir), tries));
}

Outcome pick_thesaurus_file(const Call& call) {
    DialogRequest request{DialogKind::open_file, FileFilter{"Keyword thesaurus", {"csv", "txt"}}};
    return pick_with(call, request);
}

Outcome pick_folder(const Call& call) {
    return pick_with(call, DialogRequest{DialogKind::folder});
}

// Differs from pick_folder in two ways: the chosen folder is remembered, which lets write_png
// write into it later, and an answer that cannot be turned into a path gives "" instead of a
// rejection.
Outcome pick_directory(const Call& call) {
    auto chosen =
        choose_one(*server::desktop_services(call.state), DialogRequest{DialogKind::folder});
    if (!chosen) {
        // No display is a refusal; an answer that is no path reads as a cancel.
        if (chosen.error().code == Errc::invalid_argument) return nlohmann::json("");
        return reject(chosen.error());
    }
    if (!*chosen) return nlohmann::json("");
    // Recorded before the answer is returned, so a write_png call the page makes on receiving the
    // path already finds the folder.
    remember_picked_dir(**chosen);
    return nlohmann::json(path_text(**chosen));
}

// All or nothing: one file that cannot be read rejects the whole call, and the records already
// built are dropped. A file that is empty or too large does not reject it; its entry has "data" as
// "" and its true size.
Outcome pick_bug_attachments(const Call& call) {
    DialogRequest request{DialogKind::open_files,
                          FileFilter{"Images & documents",
                                     {"png", "jpg", "jpeg", "gif", "heic", "webp", "pdf", "txt",
                                      "log", "zip", "mov", "mp4"}}};
    auto answer = server::desktop_services(call.state)->file_dialog(request);
    if (!answer) return reject(answer.error());
    nlohmann::json list = nlohmann::json::array();
    if (!*answer) return list;
    for (const std::string& item : **answer) {
        auto path = platform::dialog_item_path(item);
        if (!path) return reject(path.error());
        auto record = read_attachment(*path);
        if (!record) return reject(record.error());
        nlohmann::json one;
        one["name"] = std::move(record->name);
        one["data"] = std::move(record->data);
        one["size"] = record->size;
        list.push_back(std::move(one));
    }
    return list;
}

// Both arguments and the name are checked before the dialog opens, so the user is not asked for a
// place to save something that would be refused anyway.
Outcome save_share_png(const Call& call) {
    auto filename = call.args.text("filename");
    if (!filename) return reject(filename.error());
    auto data = call.args.bytes("data");
    if (!data) return reject(data.error());
    if (auto refused = refuse_control_characters(*filename); !refused)
        return reject(refused.error());
    // The case of the ending is ignored, so "Photo.PNG" is kept as it is, while "photo" becomes
    // "photo.png" and "photo.jpg" becomes "photo.jpg.png".
    const bool has_png = filename->size() >= 4 && common::ascii_lower(*filename).ends_with(".png");
    DialogRequest request{DialogKind::save_file, FileFilter{"PNG Image", {"png"}},
                          has_png ? *filename : *filename + ".png"};
    auto chosen = choose_save_path(*server::desktop_services(call.state), request, "png");
    if (!chosen) return reject(chosen.error());
    if (!*chosen) return nlohmann::json("");
    // Takes the whole target from choose_save_path, not just its path, so the two functions belong
    // together.
    if (auto written = write_save_target(**chosen, as_chars(*data)); !written)
        return reject(written.error());
    return nlohmann::json(path_text((*chosen)->path));
}

Outcome save_share_file(const Call& call) {
    auto filename = call.args.text("filename");
    if (!filename) return reject(filename.error());
    auto data = call.args.bytes("data");
    if (!data) return reject(data.error());
    if (auto refused = refuse_control_characters(*filename); !refused)
        return reject(refused.error());
    // Only the last extension counts, and its dot is dropped: "a.tar.gz" gives "gz" and the filter
    // "gz file". A name like "README" or ".profile" has no extension, and the dialog then opens
    // without a filter.
    std::string extension = std::filesystem::path(*filename).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // Logged before the dialog opens, so the request leaves a trace even when no later step is
    // reached.
    applog::durable(
        fmt::format("[share] save_share_file demandé: {} ({} octets)", *filename, data->size()));
    DialogRequest request{DialogKind::save_file, std::nullopt, *filename};
    if (!extension.empty()) request.filter = FileFilter{extension + " file", {extension}};
    auto answer = server::desktop_services(call.state)->file_dialog(request);
    if (!answer) return reject(answer.error());
    if (!*answer || (*answer)->empty()) {
        applog::durable("[share] enregistrement annulé par l'utilisateur");
        return nlohmann::json("");
    }
    auto path = platform::dialog_item_path((*answer)->front());
    if (!path) {
        applog::durable(fmt::format("[share] chemin choisi illisible: {}", path.error().message));
        return reject(path.error());
    }
    if (auto written = write_bytes(*path, as_chars(*data)); !written) {
        applog::durable(fmt::format("[share] ÉCHEC d'écriture {} ({} octets): {}", path_text(*path),
                                    data->size(), written.error().message));
        return reject(written.error());
    }
    applog::durable(fmt::format("[share] écrit {} ({} octets)", path_text(*path), data->size()));
    return nlohmann::json(path_text(*path));
}

// The desktop, address and token are parameters, so this runs without a server state;
// save_report_csv fills them in from the call.
Outcome save_report_csv_with(platform::DesktopServices& desktop,
                                               const std::string& base_url,
                                               const std::string& token,
                                               const std::string& filename,
                                               const nlohmann::json& body) {
    if (auto refused = refuse_control_characters(filename); !refused)
        return reject(refused.error());
    applog::durable(fmt::format("[share] save_report_csv demandé: {}", filename));
    DialogRequest request{DialogKind::save_file, FileFilter{"csv file", {"csv"}}, filename};
    auto answer = desktop.file_dialog(request);
    if (!answer) return reject(answer.error());
    if (!*answer || (*answer)->empty()) {
        applog::durable("[share] export du rapport annulé par l'utilisateur");
        return nlohmann::json("");
    }
    auto path = platform::dialog_item_path((*answer)->front());
    if (!path) return reject(path.error());
    // The path is chosen before the report is computed; a failing report writes nothing.
    const std::string route = "/source/report.csv";
    auto report = server::loopback_post(base_url, route, body.dump(), token);
    if (!report) {
        applog::durable(fmt::format("[share] rapport CSV injoignable: {}", report.error().message));
        return reject(report.error());
    }
    // Checked before the write: without it, the body of an error response would end up in the
    // user's CSV file.
    if (auto error = server::status_error(report->status, base_url + route))
        return std::unexpected(*error);
    // The response body is written byte for byte, with no parsing or conversion.
    if (auto written = write_bytes(*path, report->body); !written) {
        applog::durable(fmt::format("[share] ÉCHEC d'écriture {} ({} octets): {}", path_text(*path),
                                    report->body.size(), written.error().message));
        return reject(written.error());
    }
    applog::durable(
        fmt::format("[share] rapport écrit {} ({} octets)", path_text(*path), report->body.size()));
    return nlohmann::json(path_text(*path));
}

Outcome save_report_csv(const Call& call) {
    auto filename = call.args.text("filename");
    if (!filename) return reject(filename.error());
    // Any JSON value passes here, null included, and is sent on as it is; only an absent key
    // rejects the call.
    auto body = call.args.value("body");
    if (!body) return reject(body.error());
    return save_report_csv_with(*server::desktop_services(call.state), base_url(),
                                token(call.state.options().app_support_dir),
                                *filename, *body);
}

Outcome write_png(const Call& call) {
    auto dir = call.args.text("dir");
    if (!dir) return reject(dir.error());
    auto filename = call.args.text("filename");
    if (!filename) return reject(filename.error());
    auto data = call.args.bytes("data");
    if (!data) return reject(data.error());
    // Uses the default number of tries. The answer holds the name really used, which may carry a
    // number the page did not ask for.
    auto written = write_png_into(*dir, *filename, *data);
    if (!written) return reject(written.error());
    return nlohmann::json(path_text(*written));
}

} // namespace server
