// Grouping photos into native (Lightroom) and time stacks.
#include "core/bursts/bursts.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace bursts {
namespace {

using PhotoRef = std::reference_wrapper<const BurstPhoto>;

// The user's own Lightroom stacks, in (catalog, stack id) order.
void native_stacks(const std::vector<BurstPhoto>& photos, std::vector<Stack>& out) {
    // The catalog is part of the key, so equal stack ids in two catalogs stay apart. The keys are
    // views into `photos`, which must stay unchanged while the map is in use.
    std::map<std::pair<std::string_view, std::string_view>, std::vector<PhotoRef>> groups;
    for (const BurstPhoto& p : photos)
        if (!p.excluded && p.lr_stack) groups[{p.catalog, *p.lr_stack}].push_back(std::cref(p));
    for (auto& [where, members] : groups) {
        // A photo left alone here stays single, since time_stacks passes over photos that carry a
        // Lightroom stack id.
        if (members.size() < 2) continue;
        // File name and id settle equal positions, so the frame order does not depend on the input
        // order.
        std::sort(members.begin(), members.end(), [](const BurstPhoto& a, const BurstPhoto& b) {
            return std::tie(a.lr_stack_pos, a.file_name, a.lr_id) <
                   std::tie(b.lr_stack_pos, b.file_name, b.lr_id);
        });
        out.push_back(make_stack("n:" + std::string(where.second), members, true));
    }
}

// The one serial seen per (catalog, camera key), where exactly one was seen.
std::map<std::pair<std::string_view, std::string_view>, std::string_view>
inferred_serials(const std::vector<BurstPhoto>& photos) {
    // Excluded photos count as evidence here too. Two different serials under one catalog and
    // camera key rule out inference, and photos without a serial then keep an empty one.
    std::map<std::pair<std::string_view, std::string_view>, std::set<std::string_view>> seen;
    for (const BurstPhoto& p : photos)
        if (p.serial) seen[{p.catalog, p.camera_key}].insert(*p.serial);
    std::map<std::pair<std::string_view, std::string_view>, std::string_view> out;
    for (const auto& [body, serials] : seen)
        if (serials.size() == 1) out.emplace(body, *serials.begin());
    return out;
}

// Borrows the photo and the serial text from the input list. The serial is the photo's own or the
// inferred one, which is why it is held apart from the photo.
struct Candidate {
    const BurstPhoto* photo;
    std::string_view serial;
};

// Returns a tuple of references, for immediate comparison only. It dereferences the capture time,
// so a candidate must have one. The body fields come first to make frames of one body adjacent, in
// time order.
auto candidate_key(const Candidate& c) {
    const BurstPhoto& p = *c.photo;
    return std::tie(p.catalog, p.camera_key, c.serial, *p.capture_ms, p.file_name, p.lr_id);
}

// Compares the three leading fields of candidate_key; the two must stay in step, or a run could
// break between frames of one body.
bool same_body(const Candidate& a, const Candidate& b) {
    return a.photo->catalog == b.photo->catalog && a.photo->camera_key == b.photo->camera_key &&
           a.serial == b.serial;
}

// Splits one run by detection count; each count of two or more frames is a stack.
void split_run(const std::vector<Candidate>& run, std::vector<Stack>& out) {
    // Frames keep their time order within each count: counts 1, 2, 1 give one stack of the first
    // and third frames and none for the second.
    std::map<std::uint32_t, std::vector<PhotoRef>> by_count;
    for (const Candidate& c : run)
        by_count[c.photo->det_count].push_back(std::cref(*c.photo));
    for (const auto& [count, members] : by_count) {
        if (members.size() < 2) continue;
        const BurstPhoto& first = members.front();
        out.push_back(make_stack("t:" + first.lr_id + ":" + std::to_string(count), members, false));
    }
}

void time_stacks(const std::vector<BurstPhoto>& photos, std::int64_t gap, std::vector<Stack>& out) {
    const auto inferred = inferred_serials(photos);
    std::vector<Candidate> candidates;
    for (const BurstPhoto& p : photos) {
        if (p.excluded || p.lr_stack || !p.capture_ms) continue;
        std::string_view serial;
        if (p.serial) {
            serial = *p.serial;
        } else if (auto it = inferred.find({p.catalog, p.camera_key}); it != inferred.end()) {
            serial = it->second;
        }
        candidates.push_back({&p, serial});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return candidate_key(a) < candidate_key(b);
    });
    std::vector<Candidate> run;
    for (std::size_t i = 0; i < candidates.size();) {
        run.assign(1, candidates[i]);
        std::size_t next = i + 1;
        // The gap is measured from the previous frame, not from the start of the run: with a gap
        // of 1000, times 0, 900 and 1800 form one run, and 2900 begins another.
        while (next < candidates.size() && same_body(run.back(), candidates[next]) &&
               *candidates[next].photo->capture_ms - *run.back().photo->capture_ms <= gap)
            run.push_back(candidates[next++]);
        if (run.size() >= 2) split_run(run, out);
        // `next` is at least i + 1, so the loop advances and each candidate falls into exactly one
        // run.
        i = next;
    }
}

} // namespace

std::vector<Stack> group(const std::vector<BurstPhoto>& photos, std::int64_t gap_ms) {
    const std::int64_t gap = std::clamp(gap_ms, kMinGapMs, kMaxGapMs);
    std::vector<Stack> out;
    native_stacks(photos, out);
    time_stacks(photos, gap, out);
    return out;
}

Stack make_stack(std::string key, const std::vector<PhotoRef>& members, bool native) {
    Stack stack;
    stack.key = std::move(key);
    stack.native = native;
    const BurstPhoto* cover = nullptr;
    for (const BurstPhoto& m : members)
        if (m.is_cover) {
            cover = &m;
            break;
        }
    if (cover == nullptr) {
        // Needs a non-empty member list. The strict comparison below keeps the earlier member on
        // equal scores.
        cover = &members.front().get();
        for (const BurstPhoto& m : members)
            if (m.score > cover->score) cover = &m;
    }
    stack.cover = cover->lr_id;
    std::optional<std::int64_t> earliest, latest;
    std::size_t known = 0;
    for (const BurstPhoto& m : members) {
        // The three lists grow together, one entry per member, so an index means the same frame in
        // each, even where the time is unknown.
        stack.members.push_back(m.lr_id);
        stack.times_ms.push_back(m.capture_ms);
        stack.times_subsec.push_back(m.capture_ms ? m.has_subsec : false);
        if (!m.capture_ms) continue;
        ++known;
        earliest = earliest ? std::min(*earliest, *m.capture_ms) : *m.capture_ms;
        latest = latest ? std::max(*latest, *m.capture_ms) : *m.capture_ms;
    }
    // Native members follow their Lightroom positions, which need not be in time order, hence the
    // tracked extremes instead of last minus first.
    stack.span_ms = known >= 2 ? *latest - *earliest : 0;
    return stack;
}

} // namespace bursts
