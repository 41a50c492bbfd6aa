// The main window's frame across runs: held in memory on every move and resize, written to
// "window-frame.json" once the window rests, and applied again, fitted to the monitors, at start.
#pragma once

#include "core/common/result.hpp"
#include "desktop/rt/sync.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class Window;
} // namespace shell

namespace window_frame {

/// A saved frame, in logical pixels: the outer position (decorations included) and the inner
/// size (client area). When maximised, the numbers are the frame the window had before.
struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;
    bool operator==(const Frame&) const = default;
};

/// A monitor's work area in logical pixels (its device pixels divided by its own scale factor).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

/// Name of the frame file inside the configuration folder.
inline constexpr std::string_view file_name = "window-frame.json";

/// How long the window must rest before a recorded change is written.
inline constexpr std::chrono::milliseconds write_delay{400};

/// Full path of the frame file; unset until `restore` knows the configuration folder, and while
/// unset nothing is written.
inline rt::Locked<std::optional<std::filesystem::path>> PATH;

/// The frame last restored or recorded; absent at start. `flush` holds its lock while writing.
inline rt::Locked<std::optional<Frame>> LAST;

/// Counts recorded changes; a change's generation is the value after its increment.
inline std::atomic<std::uint64_t> GENERATION{0};

/// The generation last written to the file.
inline std::atomic<std::uint64_t> WRITTEN{0};

/// The file's text for `frame`: one compact JSON object with the keys "x", "y", "width",
/// "height" (numbers) and "maximized" (boolean), in that order. Never fails.
std::string to_json(const Frame& frame);

/// Reads the file's text. "x", "y", "width" and "height" must be numbers, "maximized" is
/// optional (false when absent) and must be a boolean when given, other keys are ignored. Fails
/// with Errc::parse when the text is not one JSON object, a required key is missing or of the
/// wrong type, or a key of the object is given twice.
Result<Frame> from_json(std::string_view text);

/// `frame` moved and shrunk so that it lies entirely inside the work area it overlaps most (the
/// later one on equal overlaps, the first one when it overlaps none). Nothing when a number is
/// not finite, `monitors` is empty, or the frame is smaller than 480 x 320.
std::optional<Frame> fit(const Frame& frame, const std::vector<Rect>& monitors);

/// Maximises the restored window, now or when it is first shown.
using MaximizeStep = std::function<void(shell::Window&)>;

/// Sets `PATH` from `config_dir` (once), reads the saved frame, fits it to the window's monitors
/// and applies it: size, then position, then `maximize` when the frame was maximised (an empty
/// step does nothing). The fitted frame becomes `LAST`. With no folder, no readable or valid
/// file, or a frame that does not fit, the window is left as it is. Never fails.
void restore(shell::Window& window, const std::optional<std::filesystem::path>& config_dir,
             const MaximizeStep& maximize = {});

/// Takes the window's current frame into `LAST` and schedules its write `write_delay` later,
/// where only the latest change of a burst is written. Records nothing while the window is
/// minimised or full-screen, when it is maximised before any normal frame is known, when a
/// window query fails, or when the frame did not change. Never fails.
void record(shell::Window& window);

/// Writes `LAST` now when a recorded change was not written yet (at exit). Never fails.
void flush();

/// Writes `frame` to `PATH` through the temporary file "window-frame.json.tmp" and one rename.
/// Does nothing without `PATH`; file-system errors are ignored (the next change writes again).
void write(const Frame& frame);

/// Runs `task` once, `delay` from now, on another thread.
using DelayedRun = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

/// Test-only: puts the process-wide state back as at start (no path, no frame, counters 0) and
/// makes `record` schedule its writes through `run` (an empty `run` restores the detached
/// sleeping thread). A write already pending on a thread is not cancelled.
void reset_for_tests(DelayedRun run = {});

} // namespace window_frame
