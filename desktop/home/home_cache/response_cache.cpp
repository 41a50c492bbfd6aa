// Entry store (least recently used by a use counter) and single flights over latest-value
// channels; the two locks are never held together.
#include "desktop/home/home_cache/response_cache.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace server::home_cache {
namespace {

std::uint64_t stale_window_ms(std::chrono::nanoseconds compute) {
    // The window is thirty times the computing time, held between 20 and 180 seconds. A view that
    // took 2 s may be served stale for 60 s; one of 100 ms would get 3 s and is raised to 20 s;
    // one of 10 s would get 300 s and is cut to 180 s.
    const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(compute * 30).count();
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(window, 20'000, 180'000));
}

} // namespace

ResponseCache::ResponseCache(db::MonoClock clock) : clock_(std::move(clock)) {
    // An empty function cannot be called, so the default argument is replaced here, before now()
    // or a store can use the clock.
    if (!clock_) clock_ = db::mono_ms;
}

std::optional<std::pair<Body, bool>>
ResponseCache::get_marked(std::string_view key, std::uint64_t generation, bool allow_stale) {
    std::lock_guard lock(inner_mutex_);
    // Each lookup and each store takes a new number under the lock, so no two entries share a
    // last_used value and the eviction order is definite.
    const std::uint64_t t = ++inner_.tick;
    auto found = inner_.entries.find(std::string(key));
    if (found == inner_.entries.end()) return std::nullopt;
    CacheEntry& entry = found->second;
    // The test is for equality, so an entry with a higher generation than the caller's is no fresh
    // hit either.
    bool hit = entry.generation == generation;
    if (!hit && allow_stale) {
        const std::uint64_t now = clock_();
        // The values are unsigned: without the guard, a stored_at later than now would wrap to a
        // huge age.
        const std::uint64_t age = now > entry.stored_at ? now - entry.stored_at : 0;
        hit = age <= stale_window_ms(entry.compute);
    }
    if (!hit) {
        // The size must come off the total before the erase, because it is read from the entry's
        // own body. The entry goes even if a later caller would have allowed a stale one.
        inner_.bytes -= entry.body->size();
        inner_.entries.erase(found);
        return std::nullopt;
    }
    entry.last_used = t;
    return std::pair{entry.body, entry.marked};
}

std::optional<Body> ResponseCache::get(std::string_view key, std::uint64_t generation,
                                       bool allow_stale) {
    // Same lookup with the same effects, removal included; only the mark is dropped.
    auto hit = get_marked(key, generation, allow_stale);
    if (!hit) return std::nullopt;
    return hit->first;
}

void ResponseCache::put_marked(std::string key, std::uint64_t generation, Body body,
                               std::chrono::nanoseconds compute, bool marked) {
    // A body of exactly 16 MiB is still stored. A refused body leaves an entry already held under
    // the key untouched.
    if (!body || body->size() > MAX_BODY_BYTES) return;
    std::lock_guard lock(inner_mutex_);
    const std::uint64_t t = ++inner_.tick;
    // The key's old entry goes first: its bytes then do not count against the new body, and
    // emplace, which never overwrites, finds the key free.
    if (auto old = inner_.entries.find(key); old != inner_.entries.end()) {
        inner_.bytes -= old->second.body->size();
        inner_.entries.erase(old);
    }
    // The count is tested before the insertion, so with 95 held nothing is evicted and the store
    // ends with 96; with 96 held, one goes first. For bytes, 60 MiB held and 6 MiB incoming make
    // 66, above 64, so entries go until the sum fits.
    while (!inner_.entries.empty() && (inner_.entries.size() > MAX_ENTRIES ||
                                       inner_.bytes + body->size() > BYTE_BUDGET)) {
        auto oldest = std::min_element(
            inner_.entries.begin(), inner_.entries.end(),
            [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
        inner_.bytes -= oldest->second.body->size();
        inner_.entries.erase(oldest);
    }
    // The size has to be read before the body is moved into the entry on the next statement.
    inner_.bytes += body->size();
    inner_.entries.emplace(std::move(key),
                           CacheEntry{clock_(), compute, std::move(body), generation, t, marked});
}

void ResponseCache::put(std::string key, std::uint64_t generation, Body body,
                        std::chrono::nanoseconds compute) {
    put_marked(std::move(key), generation, std::move(body), compute, false);
}

std::size_t ResponseCache::entry_count() const {
    std::lock_guard lock(inner_mutex_);
    return inner_.entries.size();
}

std::uint64_t ResponseCache::bytes() const {
    std::lock_guard lock(inner_mutex_);
    return inner_.bytes;
}

std::unique_ptr<InflightSlot> ResponseCache::register_flight(const std::string& key) {
    auto channel = std::make_shared<FlightChannel>();
    {
        std::lock_guard lock(inflight_mutex_);
        // This replaces a flight already listed under the key without looking; join_or_register is
        // the call that looks first.
        inflight_[key] = channel;
    }
    return std::make_unique<InflightSlot>(key, *this, std::move(channel));
}

std::shared_ptr<FlightChannel> ResponseCache::join_flight(const std::string& key) {
    std::lock_guard lock(inflight_mutex_);
    auto found = inflight_.find(key);
    return found == inflight_.end() ? nullptr : found->second;
}

std::variant<std::shared_ptr<FlightChannel>, std::unique_ptr<InflightSlot>>
ResponseCache::join_or_register(const std::string& key) {
    std::lock_guard lock(inflight_mutex_);
    // A follower gets shared ownership of the channel, so it stays valid after the leader's slot
    // is gone.
    if (auto found = inflight_.find(key); found != inflight_.end()) return found->second;
    auto channel = std::make_shared<FlightChannel>();
    inflight_[key] = channel;
    return std::make_unique<InflightSlot>(key, *this, std::move(channel));
}

std::optional<FlightOutcome> ResponseCache::wait(FlightChannel& channel) {
    std::unique_lock lock(channel.mutex);
    channel.changed.wait(lock, [&] {
        return channel.value.state != FlightOutcome::State::pending || !channel.sender_alive;
    });
    // The value is looked at before the sender: a follower that wakes only after the slot is
    // destroyed still gets a published outcome.
    if (channel.value.state == FlightOutcome::State::pending) return std::nullopt;
    return channel.value;
}

void ResponseCache::finish_flight(const std::string& key, const FlightChannel* channel) {
    std::lock_guard lock(inflight_mutex_);
    auto found = inflight_.find(key);
    // Comparing the channel keeps a slot from removing a newer flight that register_flight has put
    // under the same key.
    if (found != inflight_.end() && found->second.get() == channel) inflight_.erase(found);
}

InflightSlot::InflightSlot(std::string key, ResponseCache& cache,
                           std::shared_ptr<FlightChannel> channel)
    : key_(std::move(key)), cache_(cache), channel_(std::move(channel)) {}

InflightSlot::~InflightSlot() {
    // The flight leaves the table first, so no new request can join a channel whose sender is
    // about to go. finish_flight releases the table's lock before the channel's is taken. The slot
    // keeps a plain reference, so the cache must outlive it.
    cache_.finish_flight(key_, channel_.get());
    // The sender goes with the slot: followers still waiting on a pending value give up.
    std::lock_guard lock(channel_->mutex);
    channel_->sender_alive = false;
    channel_->changed.notify_all();
}

void InflightSlot::publish(FlightOutcome outcome) {
    std::lock_guard lock(channel_->mutex);
    // The channel stays in the table until the slot is destroyed; a request joining in between
    // finds the value set and does not wait.
    channel_->value = std::move(outcome);
    channel_->changed.notify_all();
}

std::string cache_key(std::string_view path,
                      std::vector<std::pair<std::string, std::string>> params,
                      std::string_view extra) {
    // Sorting makes the key independent of the order given: b=2, a=1 and a=1, b=2 both become a=1,
    // b=2. Repeated parameters are kept.
    std::stable_sort(params.begin(), params.end());
    std::string key;
    key.reserve(path.size() + 64);
    key += path;
    for (const auto& [name, value] : params) {
        key += '\x01';
        key += name;
        key += '=';
        key += value;
    }
    key += '\x02';
    key += extra;
    return key;
}

Response json_response(const Body& body, bool stale) {
    // A null body is answered as 200 with empty text instead of being dereferenced.
    Response response = Response::json(200, body ? *body : std::string());
    if (stale) response.set_header("x-wrenlo-stale", "1");
    return response;
}

Response computed_response(const FlightOutcome& outcome) {
    // Any state but done takes the error path below. There, bytes that are not valid UTF-8 are
    // replaced, since a strict dump would throw on them.
    if (outcome.state == FlightOutcome::State::done) return json_response(outcome.body, outcome.marked);
    nlohmann::json error = {{"error", outcome.error}};
    return Response::json(500, error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server::home_cache
