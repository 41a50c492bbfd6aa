// The configuration file and the folder rules; every folder is derived afresh from the file and
// the environment, except the application-support folder and the sealed resources root.
#include "core/config/config.hpp"
#include "core/common/json_depth.hpp"
#include "core/common/text.hpp"

#include "core/applog/applog.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/folders.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace config {

namespace {

using json = nlohmann::json;

// Turns the configuration file into a record and back, and derives the program's folders from that
// record, the environment and the home folder. parse and serialize walk the same field table,
// while read and write add the file access around them. resolve_data_dir and resolve_backup_dir
// keep nothing between calls, so an edited file takes effect on the next one. Two answers are
// frozen in static locals: the support folder at its first use, and the resources root at its
// first use after sealing. The start-up lock lies in the support folder, so taking it first
// settles where that folder is.
struct Field {
    const char* key;
    // A pointer to member lets one loop read or set whichever text belongs to the key.
    std::optional<std::string> WrenloConfig::*member;
    // Decides what an unset value becomes in the file: null when true, no key at all when false.
    bool always_written;
};

// The order of this table is the order of the keys in the file.
constexpr Field fields[] = {
    {"data_dir", &WrenloConfig::data_dir, true},
    {"backup_dir", &WrenloConfig::backup_dir, true},
    {"pending_move_to", &WrenloConfig::pending_move_to, true},
    {"resources_dir", &WrenloConfig::resources_dir, false},
    {"pending_resources_move_to", &WrenloConfig::pending_resources_move_to, false},
    {"resources_move_error", &WrenloConfig::resources_move_error, false},
};

std::string trim(std::string_view text) { return std::string(common::trim_ascii(text)); }

// Unlike data_dir and backup_dir, which are used as written, this value loses its outer white
// space: " /srv/r " gives "/srv/r".
std::filesystem::path resources_rule() {
    auto record = read();
    if (record.resources_dir) {
        auto trimmed = trim(*record.resources_dir);
        if (!trimmed.empty()) return trimmed;
    }
    return app_support_dir();
}

// Set by seal_resources_root and read by resources_root; nothing sets it back to false.
std::atomic<bool> resources_sealed{false};

} // namespace

// All or nothing: one bad known key discards the fields already read, so callers never see half a
// record. Unknown keys are ignored.
WrenloConfig parse(std::string_view text) {
    // Top-level keys are tracked so that a repeated one can reject the whole file; the
    // library itself would silently keep the last value.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty()) open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            // The depth test limits the check to the outermost object. For
            // {"data_dir":"/a","data_dir":"/b"} the second insert reports false and sets the flag;
            // in {"x":{"a":1,"a":2}} two sets are open when "a" arrives, so the repeat is let
            // through.
            if (open_objects.size() == 1 &&
                !open_objects.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        default: break;
        }
        // Returning false would drop the value from the parsed document.
        return true;
    };
    if (!common::json_depth_within(text)) return {};
    // With exceptions off, malformed text comes back as a discarded value, which the next test
    // catches.
    json doc = json::parse(text.begin(), text.end(), track, /*allow_exceptions=*/false);
    if (doc.is_discarded() || duplicate || !doc.is_object()) return {};

    WrenloConfig record;
    for (const auto& field : fields) {
        auto it = doc.find(field.key);
        // Null and a missing key mean the same, which matches serialize writing null for some
        // unset fields.
        if (it == doc.end() || it->is_null()) continue;
        if (!it->is_string()) return {};
        record.*field.member = it->get<std::string>();
    }
    return record;
}

// The object is put together by hand because the library's default object type sorts its keys, and
// the table order would be lost.
Result<std::string> serialize(const WrenloConfig& record) {
    std::string out = "{";
    bool first = true;
    for (const auto& field : fields) {
        const auto& value = record.*field.member;
        if (!value && !field.always_written) continue;
        out += first ? "\n  \"" : ",\n  \"";
        first = false;
        out += field.key;
        out += "\": ";
        if (!value) {
            out += "null";
            continue;
        }
        try {
            // Dumping a single string supplies the quotes and escapes. It throws on invalid UTF-8,
            // which is turned into an error result here.
            out += json(*value).dump();
        } catch (const json::exception&) {
            return fail(Errc::invalid_argument,
                        std::string("configuration value of ") + field.key + " is not valid UTF-8");
        }
    }
    out += "\n}";
    return out;
}

WrenloConfig read() {
    std::ifstream in(config_path(), std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    return parse(text);
}

// Serializing comes first, so a bad text returns before the file is touched. The whole file is
// replaced: start from a record obtained with read, or the other settings are lost. Keys outside
// the table do not survive.
Result<void> write(const WrenloConfig& record) {
    auto text = serialize(record);
    if (!text) return std::unexpected(text.error());
    return platform::write_file_atomic(config_path(), *text);
}

std::filesystem::path home() { return platform::home_dir(); }
std::filesystem::path config_path() { return home() / ".wrenlo-config.json"; }
std::filesystem::path legacy_data_dir() { return home() / ".wrenlo"; }
std::filesystem::path default_data_dir() { return home() / "Pictures" / "Wrenlo"; }

std::optional<std::filesystem::path> dev_data_dir_override() {
    const char* dev = std::getenv("WRENLO_DEV");
    if (!dev || std::string_view(dev) != "1") return std::nullopt;
    const char* dir = std::getenv("WRENLO_DATA_DIR");
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> explicit_data_dir(const WrenloConfig& record) {
    if (!record.data_dir || record.data_dir->empty()) return std::nullopt;
    return std::filesystem::path(*record.data_dir);
}

std::filesystem::path resolve_data_dir_from(
    const WrenloConfig& record, const std::filesystem::path& legacy,
    const std::filesystem::path& fallback,
    const std::function<bool(const std::filesystem::path&)>& exists) {
    if (auto chosen = explicit_data_dir(record)) return *chosen;
    // The database file is tested, not the folder, so an empty legacy folder does not win over the
    // fallback.
    if (exists(legacy / "wrenlo.duckdb")) return legacy;
    return fallback;
}

std::filesystem::path resolve_data_dir() {
    if (auto dev = dev_data_dir_override()) return *dev;
    return resolve_data_dir_from(read(), legacy_data_dir(), default_data_dir(),
                                 [](const std::filesystem::path& p) {
                                     // The error code keeps the test from throwing; a path that
                                     // cannot be examined counts as absent.
                                     std::error_code ec;
                                     return std::filesystem::exists(p, ec);
                                 });
}

std::filesystem::path app_support_dir_for(const std::string& name) {
    return platform::data_base_dir() / name;
}

std::filesystem::path resolve_support_dir(const std::filesystem::path& new_dir,
                                          const std::filesystem::path& old_dir) {
    std::error_code ec;
    // When both folders exist the new one wins and the old one is left alone; nothing is merged.
    if (std::filesystem::exists(new_dir, ec)) return new_dir;
    if (!std::filesystem::exists(old_dir, ec)) return new_dir;
    // A rename does not create missing parents. An error here is overwritten by the rename, whose
    // outcome alone decides what follows.
    if (new_dir.has_parent_path()) std::filesystem::create_directories(new_dir.parent_path(), ec);
    std::filesystem::rename(old_dir, new_dir, ec);
    const auto old_text = applog::escape_control(old_dir.string());
    std::string note;
    if (!ec) {
        note = "[wrenlo] migrated app support " + old_text + " → " +
               applog::escape_control(new_dir.string()) + "\n";
    } else {
        note = "[wrenlo] could not migrate app support (" + ec.message() + ") — staying on " +
               old_text + "\n";
    }
    std::fputs(note.c_str(), stderr);
    return ec ? old_dir : new_dir;
}

std::filesystem::path app_support_dir() {
    // A static local is initialised once even with several threads, so the migration runs at most
    // once per process and later calls cannot see the folder change.
    static const std::filesystem::path dir =
        resolve_support_dir(app_support_dir_for("io.vuda.Wrenlo"), app_support_dir_for("app.wrenlo"));
    return dir;
}

std::filesystem::path resources_root() {
    if (!resources_sealed.load()) return resources_rule();
    // Reached only after sealing. Without the early return above, a call made during start-up
    // would freeze the value too soon.
    static const std::filesystem::path sealed = resources_rule();
    return sealed;
}

void seal_resources_root() { resources_sealed.exchange(true); }

std::filesystem::path models_cache_dir() { return resources_root() / "models"; }
std::filesystem::path terrain_cache_dir() { return resources_root() / "terrain"; }

std::filesystem::path resolve_backup_dir(const std::filesystem::path& data_dir) {
    auto record = read();
    if (record.backup_dir && !record.backup_dir->empty()) return *record.backup_dir;
    return data_dir / "backups";
}

std::filesystem::path first_run_sentinel() { return app_support_dir() / ".factory-reset"; }

bool first_run_forced() {
    std::error_code ec;
    return std::filesystem::exists(first_run_sentinel(), ec);
}

std::optional<platform::LockFile> startup_lock_in(const std::filesystem::path& folder,
                                                  const std::function<void()>& on_wait) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;
    auto file = platform::LockFile::open(folder / "startup.lock");
    if (!file) return std::nullopt;
    // Trying first shows whether anyone else holds the lock, so on_wait runs only when there is a
    // real wait. The outer result reports failure, the inner bool whether the lock was obtained.
    auto taken = file->try_lock();
    if (!taken) return std::nullopt;
    if (!*taken) {
        if (on_wait) on_wait();
        if (!file->lock()) return std::nullopt;
    }
    // Moving the file out hands the held lock to the caller; discarding the result gives it up at
    // once.
    return std::move(*file);
}

std::optional<platform::LockFile> startup_lock() {
    return startup_lock_in(app_support_dir(), [] {
        applog::durable("[startup] another Wrenlo is starting (moving its folders?) — waiting for it");
    });
}

} // namespace config
