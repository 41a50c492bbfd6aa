// The usage event queue and the rules an event and its properties follow.
#include "desktop/server/usage_stats.hpp"

#include "core/database/database_migrations.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <random>
#include <set>

namespace server {
namespace {

// When this many events wait, track_usage drops the new one and keeps the older ones.
constexpr std::size_t QUEUE_LIMIT = 500;
// Upper bound of one take_batch call: 120 waiting events leave as 50, 50 and 20.
constexpr std::size_t BATCH = 50;
constexpr std::size_t MAX_PROPS = 10;
constexpr std::string_view VERSION = "1.1.0";

// The mutex guards all the other fields. It is not recursive, so code holding it must not call
// enabled, track_usage or another function here that locks it.
struct State {
    std::mutex mutex;
    bool enabled = false;
    std::optional<std::string> device;
    std::deque<nlohmann::json> queue;
    // Keys already used by track_once. init_usage_stats clears them, while set_enabled leaves them
    // alone. The transparent comparator allows lookups by string_view.
    std::set<std::string, std::less<>> once_keys;
};

State& state() {
    static State instance;
    return instance;
}

// `min_length` must be at least 1, because front() on an empty name is undefined.
bool name_ok(std::string_view name, std::size_t min_length) {
    if (name.size() < min_length || name.size() > 40) return false;
    if (name.front() < 'a' || name.front() > 'z') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Accepts booleans, finite numbers and short plain text. NaN and infinity are refused since JSON
// cannot express them; null, arrays and objects fail the string test.
bool value_ok(const nlohmann::json& value) {
    if (value.is_boolean()) return true;
    if (value.is_number()) return std::isfinite(value.get<double>());
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 40) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

std::int64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

// Checks the length and the characters, not where the hyphens stand. The cast matters: isxdigit is
// undefined for a negative char.
bool device_id_ok(std::string_view id) {
    if (id.size() != 36) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

} // namespace

std::string new_device() {
    std::random_device random;
    std::array<unsigned char, 16> bytes;
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    // Marks the id as a random (version 4) UUID: the high half of byte 6 becomes 4 and the top two
    // bits of byte 8 become 10. For example 0xab turns into 0x4b in byte 6, and 0xff into 0xbf in
    // byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string out;
    static constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all, the
        // length device_id_ok asks for.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0xf]);
    }
    return out;
}

// Returns an id only when it had to make one, so the caller can store it; nullopt means recording
// is off or the stored id was accepted. Any setting other than "1" counts as off.
std::optional<std::string> init_usage_stats(std::string_view enabled_setting,
                                            std::string_view stored_device) {
    std::lock_guard lock(state().mutex);
    state().enabled = enabled_setting == "1";
    state().queue.clear();
    state().once_keys.clear();
    state().device.reset();
    if (!state().enabled) return std::nullopt;
    if (device_id_ok(stored_device)) {
        state().device = std::string(stored_device);
        return std::nullopt;
    }
    state().device = new_device();
    return state().device;
}

bool enabled() {
    std::lock_guard lock(state().mutex);
    return state().enabled;
}

// The database calls run without the state lock, which is taken only to change the fields.
void set_enabled(db::Connection& conn, bool on) {
    (void)database_migrations::set_setting(conn, "usage_stats_enabled", on ? "1" : "0");
    if (!on) {
        {
            std::lock_guard lock(state().mutex);
            state().enabled = false;
            state().device.reset();
            state().queue.clear();
        }
        (void)database_migrations::set_setting(conn, "usage_stats_device", "");
        return;
    }
    std::string device = database_migrations::get_setting(conn, "usage_stats_device", "");
    if (!device_id_ok(device)) {
        device = new_device();
        (void)database_migrations::set_setting(conn, "usage_stats_device", device);
    }
    // Read under the same lock that sets the flag, so of two calls turning recording on at once,
    // only one sees it off and announces it.
    bool was_on = false;
    {
        std::lock_guard lock(state().mutex);
        was_on = state().enabled;
        state().device = device;
        state().enabled = true;
    }
    // Must come after the block above: track_usage takes the same mutex and drops events while
    // recording is off.
    if (!was_on) track_usage("stats_enabled", props({{"channel", "direct"}}));
}

// Starts as an object so that an empty list gives {} and not null. A repeated name keeps its last
// value.
nlohmann::json props(std::initializer_list<std::pair<std::string_view, nlohmann::json>> pairs) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, value] : pairs)
        out[std::string(name)] = value;
    return out;
}

// A bad event name drops the whole event, a bad property only itself. Checking is done before the
// lock is taken.
void track_usage(std::string_view name, const nlohmann::json& properties) {
    if (!name_ok(name, 2)) return;
    nlohmann::json props = nlohmann::json::object();
    if (properties.is_object()) {
        for (const auto& [key, value] : properties.items()) {
            // Counts accepted properties only. Items come in key order, so of 12 valid ones the
            // first ten by name are kept.
            if (props.size() == MAX_PROPS) break;
            if (name_ok(key, 1) && value_ok(value)) props[key] = value;
        }
    }
    std::lock_guard lock(state().mutex);
    if (!state().enabled || state().queue.size() >= QUEUE_LIMIT) return;
    state().queue.push_back(nlohmann::json{{"device", state().device.value_or("")},
                                           {"ev", name},
                                           {"props", std::move(props)},
                                           {"t", now_ms()},
                                           {"ver", VERSION}});
}

// True means the key was new, not that the event was queued: track_usage can still drop it, and
// the key stays used.
bool track_once(std::string_view once_key, std::string_view name,
                const nlohmann::json& properties) {
    {
        // This lock must be released before track_usage, which takes it again.
        std::lock_guard lock(state().mutex);
        // While recording is off the key is not remembered either.
        if (!state().enabled || !state().once_keys.emplace(once_key).second) return false;
    }
    track_usage(name, properties);
    return true;
}

// Events leave the queue here and belong to the caller; nothing keeps a copy. The result is empty
// when none wait.
std::vector<nlohmann::json> take_batch() {
    std::lock_guard lock(state().mutex);
    std::vector<nlohmann::json> batch;
    while (!state().queue.empty() && batch.size() < BATCH) {
        batch.push_back(std::move(state().queue.front()));
        state().queue.pop_front();
    }
    return batch;
}

std::size_t queued() {
    std::lock_guard lock(state().mutex);
    return state().queue.size();
}

// Upper bounds are inclusive: 60 gives "11-60" and 61 gives "61-600". Zero falls into the first
// bucket.
std::string_view seconds_bucket(std::uint64_t seconds) {
    if (seconds <= 10) return "1-10";
    if (seconds <= 60) return "11-60";
    if (seconds <= 600) return "61-600";
    if (seconds <= 3600) return "601-3600";
    return "3600+";
}

std::string_view photos_bucket(std::uint64_t photos) {
    if (photos == 0) return "0";
    if (photos <= 50) return "1-50";
    if (photos <= 500) return "51-500";
    if (photos <= 5000) return "501-5000";
    return "5000+";
}

namespace {
// Follows one batch at a time, told apart by its start value. Zero in `current` means none seen
// yet, which works because watch_batch ignores a start of 0.
struct BatchWatch {
    std::mutex mutex;
    std::uint64_t current = 0;
    bool reported = false;
};
BatchWatch& batch_watch() {
    static BatchWatch instance;
    return instance;
}
} // namespace

// Reports a batch once, and only if an earlier call saw it running. With start 100, a running call
// and then a done call at 175 queue one event with seconds "61-600"; further done calls do
// nothing.
void watch_batch(std::uint64_t started_at, bool running, bool done, std::string_view kind,
                 std::uint64_t photos_done, std::uint64_t now) {
    if (started_at == 0 || !enabled()) return;
    BatchWatch& watch = batch_watch();
    std::lock_guard lock(watch.mutex);
    if (running) {
        if (started_at != watch.current) {
            watch.current = started_at;
            watch.reported = false;
        }
        return;
    }
    if (!done || started_at != watch.current || watch.reported) return;
    watch.reported = true;
    // track_usage would leave out a kind that fails value_ok, so such a kind, for example one with
    // a space, is sent as "other".
    const std::string kind_text = value_ok(nlohmann::json(kind)) ? std::string(kind) : "other";
    // The state lock is taken here while the watch lock is held; keep that order everywhere to
    // avoid a deadlock. A `now` before the start counts as 0 seconds, since the unsigned
    // difference would wrap.
    track_usage(
        "analysis_done",
        nlohmann::json{{"kind", kind_text},
                       {"photos", photos_bucket(photos_done)},
                       {"seconds", seconds_bucket(now > started_at ? now - started_at : 0)}});
}

} // namespace server
