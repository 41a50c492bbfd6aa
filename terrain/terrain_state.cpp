// Terrain state: opening the installed packs, the download transitions and the status object.
#include "terrain/terrain_state.hpp"

#include "core/config/config.hpp"
#include "terrain/outlines/warm_outlines.hpp"
#include "terrain/pack/pack.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace terrain {

namespace {

/// Overloaded call operators for std::visit.
template <class... F> struct Overload : F... { using F::operator()...; };

// Guards the pointer only; it is released before the process state is opened.
std::mutex override_mutex;
std::shared_ptr<TerrainState> override_state; ///< guarded by override_mutex

} // namespace

std::string_view download_state_text(DownloadState state) {
    switch (state) {
    case DownloadState::idle:
        return "idle";
    case DownloadState::running:
        return "running";
    case DownloadState::installing:
        return "installing";
    case DownloadState::error:
        return "error";
    case DownloadState::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can warn when a new state is left out.
    return "idle";
}

// Copies the table rows first, so a part that is never installed still reports its name, levels
// and approximate size.
TerrainState::TerrainState(std::filesystem::path folder) : folder_(std::move(folder)) {
    for (std::size_t i = 0; i < PARTS.size(); ++i)
        parts_[i].entry = PARTS[i];
}

std::shared_ptr<TerrainState> TerrainState::open(const std::filesystem::path& folder) {
    // The constructor is private, so std::make_shared could not call it. No other thread can see
    // the state before it is returned, which is why the parts are filled in below without
    // parts_mutex_.
    std::shared_ptr<TerrainState> state(new TerrainState(folder));
    for (PartInfo& part : state->parts_) {
        const std::filesystem::path path = folder / part.entry.file;
        std::error_code ec;
        // A missing file and a failed status query both skip the part silently; it stays listed as
        // not installed.
        if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) continue;
        auto pack = pack::Pack::open(path);
        if (!pack) {
            std::fprintf(stderr, "[terrain] %s: %s\n", path.string().c_str(),
                         pack.error().text().c_str());
            continue;
        }
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        part.installed = true;
        // The pack is already open here, so an unreadable length is recorded as 0 and does not
        // keep the part out of use.
        part.installed_size = ec ? 0 : std::uint64_t(size);
        state->source_.add_pack(std::move(*pack));
    }
    return state;
}

bool TerrainState::is_installed(std::string_view name) const {
    std::shared_lock lock(parts_mutex_);
    for (const PartInfo& part : parts_) {
        if (part.entry.name == name && part.installed) return true;
    }
    return false;
}

bool TerrainState::ready() const {
    // Asks the source, not the installed flags: with the detail part alone (levels 6-7),
    // is_installed("detail") is true but this is false, because no pack holds level 0.
    return source_.max_zoom().has_value();
}

std::uint8_t TerrainState::max_level() const {
    return source_.max_zoom().value_or(0);
}

std::array<PartInfo, 2> TerrainState::parts() const {
    std::shared_lock lock(parts_mutex_);
    // The copy is made before the lock is released, so callers can iterate over it without holding
    // up an installation.
    return parts_;
}

DownloadStatus TerrainState::download_status() const {
    std::lock_guard lock(download_mutex_);
    return download_;
}

void TerrainState::set_download(const DownloadChange& change) {
    std::lock_guard lock(download_mutex_);
    DownloadStatus& s = download_;
    // Overload needs a handler for every alternative of DownloadChange; a new transition without
    // one does not compile.
    std::visit(Overload{
                   [&](const download::Start& c) {
                       s = DownloadStatus{DownloadState::running, c.part, 0, 0, std::nullopt};
                   },
                   [&](const download::Progress& c) {
                       s.done = c.done;
                       s.total = c.total;
                       // The total > 0 test keeps an unknown size in "running": 3000 of 0 bytes
                       // would otherwise count as complete, while 3000 of 3000 moves on to
                       // "installing".
                       s.state = c.total > 0 && c.done >= c.total ? DownloadState::installing
                                                                  : DownloadState::running;
                   },
                   [&](const download::Finished& c) {
                       s.state = DownloadState::idle;
                       s.done = s.total = c.size;
                       s.error.reset();
                   },
                   [&](const download::Failed& c) {
                       s.state = DownloadState::error;
                       s.error = c.error;
                   },
                   [&](const download::Cancelled&) { s.state = DownloadState::cancelled; },
               },
               change);
}

void TerrainState::cancel() {
    // Relaxed order is enough for a flag that only carries the request itself; it makes no other
    // data visible to the reader. The status changes separately, through set_download.
    cancel_.store(true, std::memory_order_relaxed);
}

bool TerrainState::cancel_requested() const {
    return cancel_.load(std::memory_order_relaxed);
}

bool TerrainState::downloading() const {
    return busy_.load();
}

std::string TerrainState::status_json() const {
    return status_object().dump();
}

nlohmann::json TerrainState::status_object() const {
    // nlohmann's objects keep their keys sorted, so every object is written in key order. One
    // lock at a time: the parts, then the download status, then the source (twice).
    nlohmann::json parts = nlohmann::json::array();
    // The loop runs over a copy, so parts_mutex_ is already free when download_status() takes its
    // own mutex.
    for (const PartInfo& part : this->parts()) {
        // nlohmann turns a braced list of pairs that each start with a string into an object, not
        // an array.
        parts.push_back({{"name", part.entry.name},
                         {"minZoom", part.entry.min_zoom},
                         {"maxZoom", part.entry.max_zoom},
                         {"installed", part.installed},
                         {"bytes", part.installed ? part.installed_size : part.entry.approx_size}});
    }
    const DownloadStatus status = download_status();
    nlohmann::json download = {{"part", nullptr},
                               {"done", status.done},
                               {"total", status.total},
                               {"bytes", status.done},
                               {"state", download_state_text(status.state)}};
    // "part" is always present, as null until a download has started, whereas "error" is added
    // only when there is one.
    if (status.part) download["part"] = *status.part;
    if (status.error) download["error"] = *status.error;
    nlohmann::json out = {{"parts", std::move(parts)},
                          {"download", std::move(download)},
                          {"ready", ready()},
                          {"maxLevel", max_level()}};
    return out;
}

std::filesystem::path terrain_dir() {
    const char* value = std::getenv("WRENLO_TERRAIN_DIR");
    if (value && *value) return std::filesystem::path(value);
    return config::terrain_cache_dir();
}

std::shared_ptr<TerrainState> state() {
    {
        // The override is looked up first, so a test that sets one before any other call never
        // opens the real terrain folder.
        std::lock_guard lock(override_mutex);
        if (override_state) return override_state;
    }
    // The language runs this initialiser once and makes concurrent callers wait. Code run inside
    // it must not call state() on the same thread, since re-entering the initialisation is
    // undefined behaviour.
    static const std::shared_ptr<TerrainState> process_state = [] {
        auto opened = TerrainState::open(terrain_dir());
        if (opened->ready()) outlines::warm_outlines();
        return opened;
    }();
    return process_state;
}

void set_state_for_tests(std::shared_ptr<TerrainState> replacement) {
    std::lock_guard lock(override_mutex);
    // States already handed out stay alive through their own shared pointers; only later calls to
    // state() see the change.
    override_state = std::move(replacement);
}

} // namespace terrain
