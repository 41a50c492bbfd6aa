// Window frame memory: the file format, the fit to the monitors present, and the debounced
// writes of recorded changes.
#include "desktop/shell/window_frame.hpp"

#include "core/common/json_depth.hpp"
#include "desktop/shell/window.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

namespace window_frame {

namespace {

// Smallest frame `fit` accepts, in logical pixels. A saved frame of exactly 480 x 320 passes; one
// of 479 x 320 is refused, and `restore` then leaves the window as it is.
constexpr double min_width = 480;
constexpr double min_height = 320;

/// Serialises whole writes, so that the timer thread and the exit's flush never interleave on
/// the one temporary file.
std::mutex write_mutex;

// The default way to delay a write. The thread is detached and nothing joins it, so `task` must
// own everything it uses; `record` therefore captures its frame by value. Each recorded change
// starts a thread of its own.
void sleep_then_run(std::chrono::milliseconds delay, std::function<void()> task) {
    try {
        std::thread([delay, task = std::move(task)] {
            std::this_thread::sleep_for(delay);
            task();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the change stays unwritten until the next one or the exit's flush.
    }
}

rt::Locked<DelayedRun> delayed_run{DelayedRun(sleep_then_run)};

// Each monitor is divided by its own scale, so neighbours can drift apart: one 3840 wide at scale
// 2 covers 0 to 1920, while the next, at x 3840 with scale 1, still starts at 3840. A frame lying
// wholly in such a gap overlaps neither.
Rect work_area(const shell::Monitor& monitor) {
    const double scale = monitor.scale_factor;
    return {monitor.position.x / scale, monitor.position.y / scale, monitor.size.width / scale,
            monitor.size.height / scale};
}

/// The primary monitor's work area first, then every monitor's in the system's order, each
/// area listed once; a failing query adds nothing.
std::vector<Rect> monitor_rects(const shell::Window& window) {
    std::vector<Rect> rects;
    auto add = [&rects](const shell::Monitor& monitor) {
        const Rect rect = work_area(monitor);
        // Keeps the primary monitor from appearing twice when the full list names it again. It
        // stays at the front, which `fit` uses as its fallback.
        if (std::find(rects.begin(), rects.end(), rect) == rects.end()) rects.push_back(rect);
    };
    if (auto primary = window.primary_monitor(); primary && *primary) add(**primary);
    if (auto all = window.available_monitors())
        for (const auto& monitor : *all)
            add(monitor);
    return rects;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file gives an empty string here, not a failure; `from_json` then refuses it as
    // invalid JSON.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

} // namespace

std::string to_json(const Frame& frame) {
    // The ordered type keeps the keys as inserted; the plain `json` type would sort them by name.
    nlohmann::ordered_json object;
    object["x"] = frame.x;
    object["y"] = frame.y;
    object["width"] = frame.width;
    object["height"] = frame.height;
    object["maximized"] = frame.maximized;
    return object.dump();
}

Result<Frame> from_json(std::string_view text) {
    // The parser keeps the last of two equal keys without a word, so the keys of the object are
    // checked for repeats while it is read.
    std::set<std::string> keys;
    bool repeated = false;
    // Depth 1 is the outermost object, so a key repeated inside a nested value is not counted.
    // Returning true keeps each parsed element; false would drop it from the result.
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
            !keys.insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    if (!common::json_depth_within(text)) return fail(Errc::parse, "the window frame is nested too deep");
    // The last argument turns exceptions off: a syntax error comes back as a discarded value,
    // which the next test catches.
    const auto json = nlohmann::json::parse(text, watch, false);
    if (json.is_discarded()) return fail(Errc::parse, "the window frame is not valid JSON");
    if (!json.is_object()) return fail(Errc::parse, "the window frame is not a JSON object");
    if (repeated) return fail(Errc::parse, "the window frame gives a key twice");

    Frame frame;
    // Pairs each key with the field it fills, so one loop both checks and stores. Whole numbers
    // count too: 10 is read as 10.0.
    const std::pair<const char*, double*> numbers[] = {
        {"x", &frame.x}, {"y", &frame.y}, {"width", &frame.width}, {"height", &frame.height}};
    for (const auto& [key, field] : numbers) {
        auto found = json.find(key);
        if (found == json.end() || !found->is_number())
            return fail(Errc::parse, std::string("the window frame has no number \"") + key + "\"");
        *field = found->get<double>();
    }
    if (auto found = json.find("maximized"); found != json.end()) {
        if (!found->is_boolean())
            return fail(Errc::parse, "the window frame's \"maximized\" is not a boolean");
        frame.maximized = found->get<bool>();
    }
    return frame;
}

std::optional<Frame> fit(const Frame& frame, const std::vector<Rect>& monitors) {
    const double x = frame.x, y = frame.y, w = frame.width, h = frame.height;
    // This must come before the size test: every comparison with NaN is false, so a NaN width
    // would pass `w < min_width`.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        return std::nullopt;
    if (monitors.empty() || w < min_width || h < min_height) return std::nullopt;

    // The largest overlap wins, the later monitor on a tie; on no overlap at all, the first.
    const Rect* best = &monitors.front();
    double best_area = 0;
    for (const Rect& m : monitors) {
        // A frame at x 1800 and 800 wide overlaps a monitor spanning 0 to 1920 by 120 and one
        // spanning 1920 to 3840 by 680. With equal heights the second wins, and x is then clamped
        // to 1920.
        const double overlap_w = std::min(x + w, m.x + m.width) - std::max(x, m.x);
        const double overlap_h = std::min(y + h, m.y + m.height) - std::max(y, m.y);
        const double area = overlap_w > 0 && overlap_h > 0 ? overlap_w * overlap_h : 0;
        // `>=` gives a tie to the later monitor, but it also moves `best` along while every area
        // is still 0, which the test after the loop undoes.
        if (area >= best_area) {
            best = &m;
            best_area = area;
        }
    }
    if (best_area <= 0) best = &monitors.front();

    const Rect& m = *best;
    Frame fitted;
    // The size is cut first because the position limits below depend on it.
    fitted.width = std::min(w, m.width);
    fitted.height = std::min(h, m.height);
    // On a monitor spanning 0 to 1920, a frame 1000 wide at x 1500 moves to 920, and one at x -200
    // moves to 0. A frame cut to the monitor's full width can only start at `m.x`.
    fitted.x = std::min(std::max(m.x, x), m.x + m.width - fitted.width);
    fitted.y = std::min(std::max(m.y, y), m.y + m.height - fitted.height);
    fitted.maximized = frame.maximized;
    return fitted;
}

void restore(shell::Window& window, const std::optional<std::filesystem::path>& config_dir,
             const MaximizeStep& maximize) {
    if (!config_dir) return;
    // The path is set before the file is read, so a first run without a file can still write one
    // later. A path already set is kept, even if `config_dir` differs.
    const auto path = PATH.with([&](std::optional<std::filesystem::path>& current) {
        if (!current) current = *config_dir / file_name;
        return *current;
    });
    const auto text = read_text(path);
    if (!text) return;
    const auto saved = from_json(*text);
    if (!saved) return;
    const auto fitted = fit(*saved, monitor_rects(window));
    if (!fitted) return;

    (void)window.set_size({fitted->width, fitted->height});
    (void)window.set_position({fitted->x, fitted->y});
    // Maximising comes last, after the normal size and position have been requested.
    if (fitted->maximized && maximize) maximize(window);
    // Gives `record` its starting point: an event reporting these same numbers is no change, and a
    // window maximised from the start already has a normal frame to keep.
    LAST.set(*fitted);
}

void record(shell::Window& window) {
    // A failed query counts as "no" here, as for full-screen and maximised below; only the scale,
    // position and size queries stop the recording.
    if (auto minimized = window.is_minimized(); minimized && *minimized) return;
    if (auto fullscreen = window.is_fullscreen(); fullscreen && *fullscreen) return;
    const auto maximized = window.is_maximized();
    const bool is_maximized = maximized && *maximized;

    // Comparing and replacing happen under one lock, so two calls cannot both record the same
    // change.
    const auto candidate = LAST.with([&](std::optional<Frame>& last) -> std::optional<Frame> {
        Frame next;
        if (is_maximized) {
            // The maximised geometry itself is never kept: only the normal frame it came from.
            if (!last) return std::nullopt;
            next = *last;
            next.maximized = true;
        } else {
            const auto scale = window.scale_factor();
            const auto position = window.outer_position();
            const auto size = window.inner_size();
            if (!scale || !position || !size) return std::nullopt;
            next = {position->x / *scale, position->y / *scale, size->width / *scale,
                    size->height / *scale, false};
        }
        // An unchanged frame leaves the generation alone, so it does not postpone a write already
        // waiting.
        if (last && *last == next) return std::nullopt;
        last = next;
        return next;
    });
    if (!candidate) return;

    // `fetch_add` returns the old value, hence the + 1.
    const std::uint64_t generation = GENERATION.fetch_add(1) + 1;
    const auto run = delayed_run.get();
    run(write_delay, [frame = *candidate, generation] {
        // Changes at 0, 100 and 200 ms get generations 1, 2 and 3. The tasks due at 400 and 500 ms
        // find 3 and return; the one due at 600 ms writes.
        if (GENERATION.load() != generation) return;
        write(frame);
        WRITTEN.store(generation);
    });
}

void flush() {
    // Read before the write, so a change counted meanwhile stays ahead of `WRITTEN`.
    const std::uint64_t generation = GENERATION.load();
    if (generation == WRITTEN.load()) return;
    // Takes the lock of `LAST` first and, inside `write`, `write_mutex`. Code holding
    // `write_mutex` must therefore not wait for `LAST`, or the two could deadlock.
    LAST.with([generation](const std::optional<Frame>& last) {
        if (last) write(*last);
        WRITTEN.store(generation);
    });
}

void write(const Frame& frame) {
    const auto path = PATH.get();
    if (!path) return;
    std::lock_guard lock(write_mutex);
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);

    auto temp = *path;
    temp.replace_extension("json.tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << to_json(frame);
        // Closing pushes out the buffered bytes, so a full disk shows in the stream state tested
        // next. It also releases the file before the rename.
        out.close();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    // The temporary file sits in the same folder, so the rename swaps whole files and a write that
    // failed earlier leaves the previous frame file untouched.
    std::filesystem::rename(temp, *path, ec);
    if (ec) std::filesystem::remove(temp, ec);
}

void reset_for_tests(DelayedRun run) {
    PATH.set(std::nullopt);
    LAST.set(std::nullopt);
    GENERATION.store(0);
    WRITTEN.store(0);
    delayed_run.set(run ? std::move(run) : DelayedRun(sleep_then_run));
}

} // namespace window_frame
