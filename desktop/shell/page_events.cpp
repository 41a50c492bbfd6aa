// Page event records: ids "<run>.<n>", the ring, replay after a reconnect, and the streams.
#include "desktop/shell/page_events.hpp"

#include <algorithm>
#include <charconv>

namespace shell {

// Holds one of the `max_streams` places: `reserve` counts it up and the destructor counts it down,
// so a place is given back however its stream ends.
class PageEvents::Slot {
public:
    explicit Slot(std::shared_ptr<std::atomic<std::size_t>> reserved)
        : reserved_(std::move(reserved)) {}
    ~Slot() { reserved_->fetch_sub(1); }
    // A copy would give the same place back twice.
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    // Shared ownership of the counter lets a slot be destroyed after the PageEvents that issued
    // it.
    std::shared_ptr<std::atomic<std::size_t>> reserved_;
};

PageEvents::PageEvents(std::string run_id, std::string resync_event, std::string resync_payload)
    : run_id_(std::move(run_id)), resync_event_(std::move(resync_event)),
      resync_payload_(std::move(resync_payload)) {}

// Builds one server-sent event: optional id line, event line, data line, then the blank line that
// ends it. Without an id the client keeps the last one it saw, so its place for a replay does not
// move.
std::string PageEvents::record(std::optional<std::string_view> id, std::string_view event,
                               std::string_view data) {
    std::string text;
    if (id) {
        text += "id: ";
        text += *id;
        text += '\n';
    }
    text += "event: ";
    text += event;
    text += "\ndata: ";
    // A line break would end the data field early; JSON text never holds a raw one anyway.
    for (char c : data)
        text += (c == '\n' || c == '\r') ? ' ' : c;
    text += "\n\n";
    return text;
}

std::string PageEvents::id_of(std::uint64_t seq) const {
    return run_id_ + "." + std::to_string(seq);
}

// Inverse of `id_of`: with the run id "r1", "r1.12" gives 12. "r1.", "r1.12x", a number too large
// for 64 bits and an id of another run all give nothing, which makes `open` send the resync event.
std::optional<std::uint64_t> PageEvents::seq_of(std::string_view id) const {
    if (!id.starts_with(run_id_) || id.size() <= run_id_.size() + 1 ||
        id[run_id_.size()] != '.')
        return std::nullopt;
    const std::string_view digits = id.substr(run_id_.size() + 1);
    std::uint64_t seq = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
    if (err != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return seq;
}

std::shared_ptr<PageEvents::Slot> PageEvents::reserve() {
    std::size_t taken = reserved_->load();
    do {
        if (taken >= max_streams) return nullptr;
    } while (!reserved_->compare_exchange_weak(taken, taken + 1));
    return std::make_shared<Slot>(reserved_);
}

// Replay and registration happen under one lock, so no event can fall between them or reach the
// stream twice.
std::uint64_t PageEvents::open(std::shared_ptr<Slot> slot, std::string window,
                               std::optional<std::string> last_event_id, RecordSink sink) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        if (last_event_id) {
            const auto seq = seq_of(*last_event_id);
            const std::uint64_t newest = next_seq_ - 1;
            const std::uint64_t oldest = ring_.empty() ? next_seq_ : ring_.front().seq;
            // What followed `seq` is whole when the ring still holds the record after it.
            if (seq && *seq <= newest && *seq + 1 >= oldest) {
                for (const Kept& kept : ring_)
                    if (kept.seq > *seq) sink(kept.text);
            } else {
                // Carries the newest id, so a later reconnect continues from here instead of from
                // the id that could not be served.
                sink(record(id_of(newest), resync_event_, resync_payload_));
            }
        }
        number = next_stream_++;
        // The stream now holds the slot, and erasing the stream lets go of it.
        streams_.push_back({number, window, std::move(sink), std::move(slot)});
    }
    // Outside the locked block, since `notify` takes the same non-recursive mutex.
    notify({window});
    return number;
}

// Closing a number that is already gone, for example after a refused record, removes nothing and
// notifies nobody.
void PageEvents::close(std::uint64_t number) {
    std::vector<std::string> windows;
    {
        std::lock_guard lock(mutex_);
        windows = drop_refused({number});
    }
    notify(windows);
}

// Expects the caller to hold the mutex. Returns one window name per removed stream, so a window
// that lost two appears twice.
std::vector<std::string> PageEvents::drop_refused(const std::vector<std::uint64_t>& refused) {
    std::vector<std::string> windows;
    std::erase_if(streams_, [&](const Stream& stream) {
        if (std::find(refused.begin(), refused.end(), stream.number) == refused.end())
            return false;
        windows.push_back(stream.window);
        return true;
    });
    return windows;
}

// The record takes its number and enters the ring even when no stream accepts it, so a page that
// reconnects can still receive it. The result tells whether at least one stream took it.
bool PageEvents::emit(std::string_view event, const std::string& payload) {
    std::vector<std::string> windows;
    bool taken = false;
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t seq = next_seq_++;
        std::string text = record(id_of(seq), event, payload);
        std::vector<std::uint64_t> refused;
        for (Stream& stream : streams_) {
            if (stream.sink(text)) taken = true;
            else refused.push_back(stream.number);
        }
        // Must follow the loop: the text is moved away here.
        ring_.push_back({seq, std::move(text)});
        if (ring_.size() > ring_size) ring_.pop_front();
        windows = drop_refused(refused);
    }
    notify(windows);
    return taken;
}

bool PageEvents::send_to(std::string_view window, std::string_view event,
                         const std::string& payload) {
    std::vector<std::string> windows;
    bool taken = false;
    {
        std::lock_guard lock(mutex_);
        // Has no id and stays out of the ring, so it is not replayed after a reconnect.
        const std::string text = record(std::nullopt, event, payload);
        std::vector<std::uint64_t> refused;
        for (Stream& stream : streams_) {
            if (stream.window != window) continue;
            if (stream.sink(text)) taken = true;
            else refused.push_back(stream.number);
        }
        windows = drop_refused(refused);
    }
    notify(windows);
    return taken;
}

std::size_t PageEvents::open_streams() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

std::size_t PageEvents::open_streams(std::string_view window) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        streams_.begin(), streams_.end(), [&](const Stream& s) { return s.window == window; }));
}

void PageEvents::on_change(std::function<void(const std::string&, std::size_t)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void PageEvents::notify(const std::vector<std::string>& windows) {
    std::function<void(const std::string&, std::size_t)> listener;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the listener runs without the lock and may call back into this object;
        // `open_streams` below needs the mutex too. The count is taken at the time of the call, so
        // it can already include later changes.
        listener = listener_;
    }
    if (!listener) return;
    for (const std::string& window : windows)
        listener(window, open_streams(window));
}

} // namespace shell
