// Page events for pages in a browser: every event becomes one server-sent record, kept in a ring
// of the last 256 so that a reconnecting page gets what it missed, and written to every open
// stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

/// Takes one record's text for a stream; false once the stream is gone.
using RecordSink = std::function<bool(const std::string& text)>;

/// The streams of page events and the ring behind them. Thread-safe.
class PageEvents {
public:
    /// Records kept for reconnecting pages.
    static constexpr std::size_t ring_size = 256;
    /// Streams open at once.
    static constexpr std::size_t max_streams = 16;

    /// `run_id` tells this run's record ids from another run's; `resync_event` and
    /// `resync_payload` (JSON text) make the record sent first to a page that missed more than the
    /// ring holds.
    PageEvents(std::string run_id, std::string resync_event, std::string resync_payload);

    /// A place for one stream, held from the request until the stream ends.
    class Slot;

    /// Reserves a stream place; nothing when `max_streams` are open or reserved.
    std::shared_ptr<Slot> reserve();

    /// Opens a stream of `window` on `slot`: first what followed `last_event_id` (a record of
    /// the resync event when that id is of another run, unreadable, or older than the ring),
    /// then every later record. Nothing is replayed without `last_event_id`. Returns the
    /// stream's number for `close`.
    std::uint64_t open(std::shared_ptr<Slot> slot, std::string window,
                       std::optional<std::string> last_event_id, RecordSink sink);

    /// Forgets the stream `number` (its connection ended); nothing when it is already gone.
    void close(std::uint64_t number);

    /// Makes a record of `event` with `payload` (JSON text), keeps it in the ring and writes it
    /// to every stream. Returns whether some stream took it.
    bool emit(std::string_view event, const std::string& payload);

    /// Writes a record without an id, not kept in the ring, to the streams of `window`.
    /// Returns whether some stream took it.
    bool send_to(std::string_view window, std::string_view event, const std::string& payload);

    /// Streams open now, all windows or one.
    std::size_t open_streams() const;
    std::size_t open_streams(std::string_view window) const;

    /// Called (without the lock held) whenever the number of streams of a window changes.
    void on_change(std::function<void(const std::string& window, std::size_t open)> listener);

    /// The text of one record: "id: <id>\n" (when given), "event: <event>\n", "data: <data>\n"
    /// and an empty line.
    static std::string record(std::optional<std::string_view> id, std::string_view event,
                              std::string_view data);

private:
    struct Stream {
        std::uint64_t number;
        std::string window;
        RecordSink sink;
        std::shared_ptr<Slot> slot;
    };
    struct Kept {
        std::uint64_t seq;
        std::string text;
    };

    std::string id_of(std::uint64_t seq) const;
    /// The sequence number of an id of this run; nothing for another run's or a bad id.
    std::optional<std::uint64_t> seq_of(std::string_view id) const;
    /// Removes the streams whose sink refused; returns their windows. Lock held.
    std::vector<std::string> drop_refused(const std::vector<std::uint64_t>& refused);
    void notify(const std::vector<std::string>& windows);

    const std::string run_id_;
    const std::string resync_event_;
    const std::string resync_payload_;
    mutable std::mutex mutex_;
    std::uint64_t next_seq_ = 1;
    std::uint64_t next_stream_ = 1;
    std::deque<Kept> ring_;
    std::vector<Stream> streams_;
    std::shared_ptr<std::atomic<std::size_t>> reserved_ =
        std::make_shared<std::atomic<std::size_t>>(0);
    std::function<void(const std::string&, std::size_t)> listener_;
};

} // namespace shell
