// Timing-line grammar and the performance aggregates.
#include "desktop/server/perf_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace server {

namespace {

// Bounds only the samples that percentiles are taken from; count, sum, min and max go on covering
// everything recorded since the process started.
constexpr std::size_t PERF_WINDOW = 256;
// Held in floating-point seconds, so it compares directly with steady_clock differences and its
// count() can bound the divisor in rate_per_sec.
constexpr std::chrono::duration<double> DONE_WINDOW{20.0};

/// (stage, key) -> metric key; the contract with every subsystem that writes timing lines.
const std::unordered_map<std::string, std::string>& perf_pairs() {
    // Built on the first call under the language's thread-safe static initialisation and never
    // changed afterwards, so writers on several threads can look pairs up without a lock.
    static const std::unordered_map<std::string, std::string> pairs = [] {
        static const char* const table[][3] = {
            {"geo", "ms", "wrenlo:geocode"},
            {"thumb", "ms", "wrenlo:thumbnail"},
            {"rtdetr", "queue_ms", "wrenlo:queue"},
            {"rtdetr", "decode_ms", "wrenlo:jpeg_decode"},
            {"rtdetr", "infer_ms", "wrenlo:rtdetr_infer"},
            {"persist", "ms", "wrenlo:persist"},
            {"persist", "db_wait_ms", "wrenlo:db_wait"},
            {"bioclip", "decode_ms", "wrenlo:bioclip_decode"},
            {"bioclip", "preprocess_ms", "wrenlo:bioclip_preprocess"},
            {"bioclip", "encode_ms", "wrenlo:bioclip_encode"},
            {"bioclip", "search_ms", "wrenlo:bioclip_search"},
            {"bioclip", "classify_ms", "wrenlo:bioclip_classify"},
            {"bioclip_prep_raw", "ms", "wrenlo:bioclip_prep_raw"},
            {"bioclip_prep_master", "ms", "wrenlo:bioclip_prep_master"},
            {"bioclip_prep_preview", "ms", "wrenlo:bioclip_prep_preview"},
            {"identify", "e2e_ms", "total:e2e"},
            {"source_total", "ms", "total:e2e"},
            {"ingest_pre", "parse_ms", "network:receive"},
            {"ingest_pre", "digest_ms", "wrenlo:preview_digest"},
            {"ingest_wait", "ms", "wrenlo:ingest_backpressure"},
            {"focus_simple", "ms", "wrenlo:focus_score"},
            {"focus_advanced", "eye_detection_ms", "wrenlo:focus_eye_detection"},
            {"focus_advanced", "saliency_ms", "wrenlo:focus_saliency"},
            {"focus_advanced", "mask_ms", "wrenlo:focus_mask"},
            {"focus_advanced", "features_ms", "wrenlo:focus_features"},
            {"focus_advanced", "score_ms", "wrenlo:focus_score_advanced"},
            {"set_location", "ms", "wrenlo:set_location"},
            {"set_location_steps", "reset_wait_ms", "wrenlo:set_location_db_wait"},
            {"set_location_steps", "reset_ms", "wrenlo:set_location_reset"},
            {"set_location_steps", "verdicts_ms", "wrenlo:set_location_verdicts"},
            {"set_location_steps", "journal_ms", "wrenlo:set_location_journal"},
            {"route_metadata", "ms", "wrenlo:route_metadata"},
            {"route_metadata", "queue_ms", "wrenlo:route_metadata_queue"},
            {"lr_export_raw", "ms", "lr:det_raw"},
            {"lr_export_master", "ms", "lr:det_master"},
            {"lr_export_preview", "ms", "lr:det_preview"},
            {"source_acq_file", "ms", "source:acquire_file"},
            {"source_acq_raw", "ms", "source:acquire_raw"},
            {"source_acq_rendered", "ms", "source:acquire_rendered"},
            {"apple_exif", "ms", "source:apple_exif"},
            {"apple_render", "ms", "source:apple_render"},
            {"apple_hires", "ms", "source:apple_hires_download"},
            {"apple_icloud_fetch", "ms", "source:apple_icloud_fetch"},
            {"apple_hires_icloud_fetch", "ms", "source:apple_hires_icloud_fetch"},
        };
        std::unordered_map<std::string, std::string> out;
        // The NUL between stage and key keeps pairs apart that would otherwise join to the same
        // text, as "ab" + "c" and "a" + "bc" would. perf_log must build its lookup key in the same
        // way.
        for (const auto& row : table) out.emplace(std::string(row[0]) + '\0' + row[1], row[2]);
        return out;
    }();
    return pairs;
}

/// Unicode white space (the separators a timing line may carry), as UTF-8 byte sequences.
std::size_t perf_space_len(std::string_view s, std::size_t i) {
    // The caller guarantees i < s.size(). The result is the byte length of the separator at i, or
    // 0 when an ordinary byte stands there.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto starts = [&](std::string_view seq) { return s.substr(i).starts_with(seq); };
    if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
    if (starts("\xe1\x9a\x80") || starts("\xe2\x80\xa8") || starts("\xe2\x80\xa9") ||
        starts("\xe2\x80\xaf") || starts("\xe2\x81\x9f") || starts("\xe3\x80\x80"))
        return 3;
    // The first two bytes are fixed and the third runs from 0x80 to 0x8A, so a range test replaces
    // eleven comparisons; the size check keeps a sequence cut off at the end of the line from
    // being read past it.
    if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) >= 0x80 && static_cast<unsigned char>(s[i + 2]) <= 0x8a)
        return 3; // U+2000..U+200A
    return 0;
}

// The tokens are views into `line` and stay valid only as long as its text does.
std::vector<std::string_view> perf_tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < line.size()) {
        if (const std::size_t n = perf_space_len(line, i)) {
            // Empty tokens are dropped: in "a=1  b=2" the second space is met with i == start ==
            // 4, so nothing is pushed and the next token starts at 5.
            if (i > start) out.push_back(line.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < line.size()) out.push_back(line.substr(start));
    return out;
}

/// A decimal 64-bit float with optional sign, fraction and exponent; nothing otherwise.
std::optional<double> perf_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtod needs a terminating NUL, which a view into the middle of a line does not have.
    const std::string s(text);
    // strtod also reads hexadecimal, "inf" and "nan": accept only the decimal alphabet.
    if (s.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The alphabet check still lets through texts such as "1e", "12-3" or a lone "+"; strtod stops
    // early on them, so anything short of full consumption is refused.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// Has a mutex of its own, apart from the metrics one, so an observer may lock and read the metrics
// while it handles a line.
struct PerfObserverSlot {
    std::mutex mutex;
    std::function<void(std::string_view)> observer;
};

PerfObserverSlot& perf_observer_slot() {
    static PerfObserverSlot slot;
    return slot;
}

// The caller holds the metrics mutex. Both callers take the time after locking, so done_times
// stays in ascending order and expired entries can be trimmed from the front alone.
void note_done(PerfMetrics& m, std::chrono::steady_clock::time_point now) {
    m.done_times.push_back(now);
    while (!m.done_times.empty() && now - m.done_times.front() > DONE_WINDOW)
        m.done_times.pop_front();
}

} // namespace

double StageStat::pct(const StageStat& stat, double p) {
    if (stat.samples.empty()) return 0;
    // Sorting works on a copy because the window itself must keep arrival order for the oldest
    // sample to be dropped first.
    std::vector<double> sorted(stat.samples.begin(), stat.samples.end());
    std::sort(sorted.begin(), sorted.end());
    // Picks the nearest rank without interpolation: with 5 samples, p = 0.5 gives index 2 and p =
    // 0.95 gives 3.8, rounded to index 4. The clamp keeps a p outside 0..1 within the window.
    const double at = std::round(p * static_cast<double>(sorted.size() - 1));
    const auto index = static_cast<std::size_t>(
        std::clamp(at, 0.0, static_cast<double>(sorted.size() - 1)));
    return sorted[index];
}

std::optional<double> PerfMetrics::rate_per_sec(const PerfMetrics& metrics,
                                                std::chrono::steady_clock::time_point now) {
    std::optional<std::chrono::steady_clock::time_point> window_start;
    std::size_t n = 0;
    for (const auto& t : metrics.done_times) {
        // Old entries are trimmed only when another photo finishes, so after a pause the deque can
        // still hold expired times that must be skipped here.
        if (now - t > DONE_WINDOW) continue;
        if (!window_start) window_start = t;
        ++n;
    }
    if (n < 2) return std::nullopt;
    // The divisor runs from the oldest counted photo to now, not over the full window: photos
    // finished 10, 5 and 0 seconds ago give 3 / 10 = 0.3 per second. The lower bound avoids a
    // division by zero when all of them finished at `now`.
    const double seconds = std::clamp(
        std::chrono::duration<double>(now - *window_start).count(), 0.001, DONE_WINDOW.count());
    return static_cast<double>(n) / seconds;
}

// Callers lock the slot's mutex before they touch its metrics; rate_per_sec and pct take no lock
// themselves.
PerfMetricsSlot& perf_metrics() {
    static PerfMetricsSlot slot;
    return slot;
}

bool perf_enabled() {
    static const bool enabled = std::getenv("WRENLO_PERF") != nullptr;
    return enabled;
}

void perf_log(std::string_view line) {
    // The precision argument limits the output to the view's length, since the text need not end
    // in NUL.
    if (perf_enabled()) std::fprintf(stderr, "[wrenlo][perf] %.*s\n", static_cast<int>(line.size()), line.data());
    {
        auto& seam = perf_observer_slot();
        // The observer runs with this mutex held, so it must not call perf_log or
        // set_perf_line_observer, which would lock it again on the same thread. It sees each line
        // before parsing, including lines that yield no sample.
        std::lock_guard lock(seam.mutex);
        if (seam.observer) seam.observer(line);
    }

    std::optional<std::string_view> stage;
    std::optional<std::string_view> lr_id;
    std::vector<std::pair<std::string, double>> samples;
    bool completes = false;
    for (std::string_view token : perf_tokens(line)) {
        const auto eq = token.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = token.substr(0, eq), value = token.substr(eq + 1);
        if (key == "stage") {
            stage = value;
        } else if (key == "lr_id") {
            // The id is accepted before or after the stage, unlike measurements, which count only
            // once a stage has been read.
            lr_id = value;
        } else if (stage) {
            const auto number = perf_number(value);
            if (!number) continue;
            // A measurement belongs to the latest stage before it. In "stage=identify lr_id=7
            // e2e_ms=812" the pair identify and e2e_ms maps to "total:e2e" with 812; unknown pairs
            // and unreadable numbers are skipped without losing the rest of the line.
            const auto it = perf_pairs().find(std::string(*stage) + '\0' + std::string(key));
            if (it == perf_pairs().end()) continue;
            samples.emplace_back(it->second, *number);
            // source_total feeds the same "total:e2e" metric but does not count a finished photo
            // here.
            if (*stage == "identify" && key == "e2e_ms") completes = true;
        }
    }
    // A line without a recognised sample changes nothing, not even last_lr_id, and never takes the
    // metrics lock.
    if (samples.empty()) return;

    auto& slot = perf_metrics();
    std::lock_guard lock(slot.mutex);
    PerfMetrics& m = slot.metrics;
    for (const auto& [metric, v] : samples) {
        m.last_values[metric] = v;
        StageStat& s = m.stages[metric];
        // The first sample seeds both bounds; starting from the default 0 would leave min at 0 for
        // any positive timing.
        if (s.count == 0) {
            s.min = v;
            s.max = v;
        } else {
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
        }
        ++s.count;
        s.sum += v;
        s.samples.push_back(v);
        while (s.samples.size() > PERF_WINDOW) s.samples.pop_front();
    }
    if (lr_id) m.last_lr_id = std::string(*lr_id);
    if (completes) note_done(m, std::chrono::steady_clock::now());
}

void set_perf_line_observer(std::function<void(std::string_view)> observer) {
    auto& seam = perf_observer_slot();
    // Waits for an observer call in progress, so once this returns the previous observer is no
    // longer running and what it refers to can go away.
    std::lock_guard lock(seam.mutex);
    seam.observer = std::move(observer);
}

void perf_mark_photo_done() {
    auto& slot = perf_metrics();
    std::lock_guard lock(slot.mutex);
    note_done(slot.metrics, std::chrono::steady_clock::now());
}

} // namespace server
