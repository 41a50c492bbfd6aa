// The in-memory request journal and its text form.
//
// GET /debug/recent-requests -> 200 text/plain: optional summary of the last minute by path,
// then "Last N requests (UTC, oldest first):" and one line per request.
#include "desktop/server/request_journal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace server {
namespace {

struct Entry {
    std::uint64_t at = 0;
    std::string method;
    std::string target;
    std::uint16_t status = 0;
    double duration = 0;
    std::optional<std::uint64_t> size;
};

/// The entries in a ring of CAPACITY slots, reused once full: a new entry overwrites the oldest
/// slot's texts in their storage, so that recording allocates nothing in the long run.
struct Journal {
    std::mutex lock;
    std::vector<Entry> ring;
    /// The slot of the oldest entry (0 until the ring is full).
    std::size_t oldest = 0;

    /// The i-th entry, oldest first.
    const Entry& at(std::size_t i) const { return ring[(oldest + i) % ring.size()]; }
};

/// `target` as stored, written into `out`'s storage.
void assign_cut_target(std::string& out, std::string_view target) {
    if (target.size() <= 400) {
        out.assign(target);
        return;
    }
    std::size_t cut = 400;
    // Back up to the first byte of the character that byte 400 belongs to.
    while (cut > 0 && (static_cast<unsigned char>(target[cut]) & 0xC0) == 0x80)
        --cut;
    out.assign(target.substr(0, cut));
    out.append("…");
}

Journal& journal() {
    static Journal instance;
    return instance;
}

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string size_text(std::optional<std::uint64_t> size) {
    if (!size) return "stream";
    if (*size < 1'048'576) return fmt::format("{:.1f} KB", static_cast<double>(*size) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(*size) / 1'048'576.0);
}

std::string time_of_day(std::uint64_t at) {
    std::uint64_t ms = at % 1000;
    std::uint64_t seconds = at / 1000;
    return fmt::format("{:02}:{:02}:{:02}.{:03}", (seconds / 3600) % 24, (seconds / 60) % 60,
                       seconds % 60, ms);
}

} // namespace

std::string cut_target(std::string_view target) {
    std::string out;
    assign_cut_target(out, target);
    return out;
}

void record_at(std::uint64_t at_ms, std::string_view method, std::string_view target,
               std::uint16_t status, double duration_ms, std::optional<std::uint64_t> size) {
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    Entry* slot = nullptr;
    if (j.ring.size() < CAPACITY) {
        slot = &j.ring.emplace_back();
    } else {
        slot = &j.ring[j.oldest];
        j.oldest = (j.oldest + 1) % CAPACITY;
    }
    slot->at = at_ms;
    slot->method.assign(method);
    assign_cut_target(slot->target, target);
    slot->status = status;
    slot->duration = duration_ms;
    slot->size = size;
}

void record(std::string_view method, std::string_view target, std::uint16_t status,
            double duration_ms, std::optional<std::uint64_t> size) {
    record_at(now_ms(), method, target, status, duration_ms, size);
}

std::string dump() {
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    std::string out;
    const std::size_t entries = j.ring.size();
    if (entries > 0) {
        std::uint64_t newest = j.at(entries - 1).at;
        std::uint64_t cutoff = newest >= 60'000 ? newest - 60'000 : 0;
        std::map<std::string_view, std::pair<std::size_t, double>> by_key;
        for (std::size_t i = 0; i < entries; ++i) {
            const Entry& e = j.at(i);
            if (e.at < cutoff) continue;
            std::string_view key = std::string_view(e.target).substr(0, e.target.find('?'));
            auto& [count, total] = by_key[key];
            ++count;
            total += e.duration;
        }
        std::vector<std::pair<std::string_view, std::pair<std::size_t, double>>> keys(
            by_key.begin(), by_key.end());
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return a.second.first > b.second.first;
        });
        out += "Last minute, by path (requests, total ms):\n";
        for (std::size_t i = 0; i < keys.size() && i < 20; ++i)
            out += fmt::format("  {:>5}  {:>9.0f} ms  {}\n", keys[i].second.first,
                               keys[i].second.second, keys[i].first);
        out += "\n";
    }
    out += fmt::format("Last {} requests (UTC, oldest first):\n", entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const Entry& e = j.at(i);
        out += fmt::format("{} {} {} {} {:.0f} ms {}\n", time_of_day(e.at), e.status, e.method,
                           e.target, e.duration, size_text(e.size));
    }
    return out;
}

void clear_for_tests() {
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    j.ring.clear();
    j.oldest = 0;
}

Result<Response> handle_recent_requests(ServerState&, const Request&) {
    return Response::text(200, dump());
}

} // namespace server
