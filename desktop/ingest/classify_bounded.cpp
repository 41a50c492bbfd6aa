// The bounded encoder call: a thread per box, a bounded wait, and the hang breaker.
#include "desktop/ingest/classify_bounded.hpp"

#include "core/applog/applog.hpp"
#include "desktop/platform/thread.hpp"
#include "desktop/ingest/hang_breaker.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

namespace server {

namespace {

// Runs one encoder call on a detached thread and waits a limited time for its answer through a
// channel both sides share. An answer in time is returned as a profile or an error; silence adds
// to a process-wide count of timeouts. When that count reaches this limit, one caller opens the
// breaker and runs the reload on its own thread before returning. While the breaker is open, new
// calls are refused before any thread starts.
constexpr std::uint64_t HANGS_TO_OPEN = 3;

/// One result handed from the encoder thread to the waiting caller. The thread keeps its own
/// reference, so a late result after the caller gave up lands here and is dropped.
struct ClassifyChannel {
    std::mutex mutex;
    std::condition_variable ready;
    // Index 0 holds the profile, index 1 the error message. Still empty once closed is set means
    // the call threw.
    std::optional<std::variant<bioclip::IdentifyProfile, std::string>> value;
    bool closed = false;
};

ClassifyFail classify_fail(ClassifyFail::Kind kind, std::string message) {
    return ClassifyFail{kind, std::move(message)};
}

/// `Transient` while a reload runs or the breaker closed again, `Off` otherwise.
ClassifyFail::Kind kind_while_open() {
    // The breaker may have closed since the caller looked at it, so it is read again here.
    if (CLASSIFY_RECOVERING.load() || !CLASSIFY_BREAKER_OPEN.load())
        return ClassifyFail::Kind::Transient;
    return ClassifyFail::Kind::Off;
}

} // namespace

std::string classify_box_label(const inference::Detection& d, std::uint32_t width,
                               std::uint32_t height) {
    // Prints the top left corner, then the size: corners 0.1,0.2 and 0.4,0.6 give "box 0.100,0.200
    // 0.300x0.400".
    return fmt::format("box {:.3f},{:.3f} {:.3f}x{:.3f} on a {}x{} frame, class={}", d.x1, d.y1,
                       d.x2 - d.x1, d.y2 - d.y1, width, height, d.class_name);
}

ClassifyOutcome classify_bounded_call(std::function<Result<bioclip::IdentifyProfile>()> call,
                                      const std::string& label, const CpuReload& reload,
                                      std::chrono::milliseconds wait) {
    if (CLASSIFY_BREAKER_OPEN.load())
        return std::unexpected(classify_fail(kind_while_open(), "bioclip disabled after repeated hangs"));

    auto channel = std::make_shared<ClassifyChannel>();
    try {
        // The thread may outlive this function, so it owns all it uses: its channel reference and
        // the moved call.
        std::thread worker([channel, call = std::move(call)]() mutable {
            platform::name_current_thread("wrenlo-classify");
            std::optional<std::variant<bioclip::IdentifyProfile, std::string>> value;
            try {
                auto result = call();
                if (result)
                    value.emplace(std::in_place_index<0>, std::move(*result));
                else
                    value.emplace(std::in_place_index<1>, std::move(result.error().message));
            } catch (...) {
                // Ends without sending: the caller counts it like a call that never returned.
            }
            // Value and closed change under one lock, so the waiter never sees closed without the
            // value that belongs to it.
            std::lock_guard lock(channel->mutex);
            channel->value = std::move(value);
            channel->closed = true;
            channel->ready.notify_all();
        });
        // Joining would wait as long as a hung call does, and destroying a joinable thread would
        // end the process.
        worker.detach();
    } catch (const std::system_error& e) {
        // No call was made here, so the timeout count stays as it is.
        return std::unexpected(classify_fail(ClassifyFail::Kind::Off,
                                             fmt::format("could not spawn classify thread: {}", e.what())));
    }

    {
        std::unique_lock lock(channel->mutex);
        // The predicate covers spurious wakeups and a worker that finished before the wait began.
        channel->ready.wait_for(lock, wait, [&] { return channel->closed; });
        // The value is checked rather than the wait's result, so an answer landing right at the
        // deadline still counts.
        if (channel->value) {
            auto value = std::move(*channel->value);
            channel->value.reset();
            if (value.index() == 0) {
                // Only a profile clears the count; an error answer leaves it unchanged.
                CLASSIFY_TIMEOUTS.store(0);
                return std::move(std::get<0>(value));
            }
            return std::unexpected(classify_fail(ClassifyFail::Kind::Error, std::move(std::get<1>(value))));
        }
    }

    // Whole seconds print as "30"; the short waits of tests keep their fraction.
    const double seconds = std::chrono::duration<double>(wait).count();
    // fetch_add returns the old count, so with 2 earlier timeouts n is 3 and the breaker opens
    // below.
    const std::uint64_t n = CLASSIFY_TIMEOUTS.fetch_add(1) + 1;
    applog::durable(fmt::format("CLASSIFY HUNG >{}s ({}/{}) — {}", seconds, n, HANGS_TO_OPEN, label));
    bool was_open = false;
    // If two callers reach 3 and 4 together, the exchange lets just one of them flip the flag and
    // run the reload.
    if (n >= HANGS_TO_OPEN && CLASSIFY_BREAKER_OPEN.compare_exchange_strong(was_open, true)) {
        applog::durable(fmt::format(
            "BIOCLIP DISABLED (temporarily) — {} consecutive classify calls did not return within "
            "{}s. A GPU prediction cannot be cancelled, so each one leaks a thread; falling back to "
            "the CPU encoder now to stop the bleeding. Detection still worked throughout.",
            n, seconds));
        CLASSIFY_RECOVERING.store(true);
        if (reload) {
            try {
                reload();
            } catch (...) {
                // A reload that throws counts as a failed reload: the breaker stays open.
            }
        }
        // Reached after a throwing reload too, since the catch above swallows it; otherwise later
        // refusals would stay Transient.
        CLASSIFY_RECOVERING.store(false);
    }
    const std::string message =
        fmt::format("classify did not return within {}s (timeout {}/{})", seconds, n, HANGS_TO_OPEN);
    // Read after the reload: a breaker closed by then gives Transient, one still open with no
    // reload running gives Off.
    const auto kind = CLASSIFY_BREAKER_OPEN.load() ? kind_while_open() : ClassifyFail::Kind::Transient;
    return std::unexpected(classify_fail(kind, message));
}

ClassifyOutcome classify_bounded(const ServerState& state,
                                 std::shared_ptr<const bioclip::BioclipEngine> engine,
                                 std::shared_ptr<const common::PixelBytes> pixels,
                                 std::uint32_t width, std::uint32_t height,
                                 const inference::Detection& detection, std::size_t k,
                                 std::chrono::milliseconds wait) {
    const std::string label = classify_box_label(detection, width, height);
    auto call = [engine = std::move(engine), pixels = std::move(pixels), width, height,
                 detection, k]() -> Result<bioclip::IdentifyProfile> {
        // Runs on the worker, so a null engine or buffer comes back as an error answer and not as
        // a timeout.
        if (!engine || !pixels) return fail(Errc::unavailable, "no species engine");
        return engine->identify_sync_profiled(*pixels, width, height, detection, k);
    };
    // Capturing the state by reference is enough, because the reload runs before this call
    // returns; the worker's lambda holds its own copies and shared pointers instead.
    return classify_bounded_call(std::move(call), label, [&state] { recover_bioclip_on_cpu(state); },
                                 wait);
}

} // namespace server
