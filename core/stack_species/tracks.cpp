// Following animals through a burst stack: box links, gap checks, the optimal assignment of a
// photo's detections to open tracks, and the verdict of each track.
#include "core/stack_species/stack_species.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"

#include <algorithm>
#include <cmath>

namespace stack_species {

namespace {

// Turns the detections of a photo sequence into tracks, one per followed animal, and gives each
// track a verdict. plan_tracks groups the eligible detections by photo, gives up on crowded
// stacks, then walks the photos in order, scoring each detection against the recently seen tracks
// and letting assign_tracks choose the best combination. Detections left without a track open a
// new one. Tracks hold indices into the caller's member list, so that list must stay unchanged
// while the plans are in use.
constexpr std::size_t MAX_DETECTIONS_PER_PHOTO = 12;
// Bounds the table in assign_tracks, which doubles with each track: 12 tracks mean 4096 masks per
// detection.
constexpr std::size_t MAX_CANDIDATE_TRACKS = 12;
// Counted as a difference of photo indices: a track last seen in photo 2 can still be continued in
// photo 5, after two photos without it, but not in photo 6.
constexpr std::size_t MAX_PHOTO_GAP = 3;
// Upper limit for the sum of the three unitless terms of gap_inconsistency; it applies only when
// at least one photo lies between the two sightings.
constexpr float MAX_GAP_INCONSISTENCY = 1.8f;

float box_w(const Box& b) { return std::max(b[2] - b[0], 0.0f); }
float box_h(const Box& b) { return std::max(b[3] - b[1], 0.0f); }
float centre_x(const Box& b) { return (b[0] + b[2]) / 2; }
float centre_y(const Box& b) { return (b[1] + b[3]) / 2; }

// Boxes that only touch, or do not meet, give 0. Example: (0, 0, 2, 2) and (1, 0, 3, 2) share 2 of
// a union of 6, so 0.33. Two boxes without area have no union and also give 0, avoiding a division
// by zero.
float iou(const Box& a, const Box& b) {
    const float iw = std::max(std::min(a[2], b[2]) - std::max(a[0], b[0]), 0.0f);
    const float ih = std::max(std::min(a[3], b[3]) - std::max(a[1], b[1]), 0.0f);
    const float inter = iw * ih;
    const float uni = box_w(a) * box_h(a) + box_w(b) * box_h(b) - inter;
    return uni > 0 ? inter / uni : 0.0f;
}

// Counts the detections that overlap at least one other, each once thanks to the inner break. Four
// are enough, and they need not share one cluster: two separate overlapping pairs already make the
// photo crowded.
bool is_crowded(const std::vector<std::size_t>& group, std::span<const MemberDet> members) {
    if (group.size() > MAX_DETECTIONS_PER_PHOTO) return true;
    std::size_t overlapping = 0;
    for (std::size_t i : group) {
        for (std::size_t j : group) {
            if (i != j && iou(members[i].box, members[j].box) > 0) {
                ++overlapping;
                break;
            }
        }
    }
    return overlapping >= 4;
}

/// For each detection the index (into `tracks`) it takes, or -1: the largest total score with
/// each track used at most once; ties leave a detection unassigned, then prefer earlier tracks.
std::vector<int> assign_tracks(const std::vector<std::vector<float>>& score) {
    const std::size_t d_count = score.size();
    const std::size_t t_count = d_count ? score[0].size() : 0;
    const std::size_t masks = std::size_t{1} << t_count;
    // best[d][mask] is the largest total that detections d and later can reach when the tracks
    // whose bits are set in mask are already taken. The extra last row stays 0, the total of no
    // detections.
    std::vector<std::vector<float>> best(d_count + 1, std::vector<float>(masks, 0.0f));
    std::vector<std::vector<int>> choice(d_count, std::vector<int>(masks, -1));
    for (std::size_t d = d_count; d-- > 0;) {
        for (std::size_t mask = 0; mask < masks; ++mask) {
            // Starts from leaving detection d without a track; a track must beat that strictly,
            // which produces the tie rule.
            float top = best[d + 1][mask];
            int pick = -1;
            for (std::size_t t = 0; t < t_count; ++t) {
                if ((mask >> t) & 1u || !(score[d][t] > 0)) continue;
                // Looks past the best single link. With scores {1.5, 1.4} and {1.3, 0}, giving
                // track 0 to the first detection totals 1.5, while track 1 for the first and track
                // 0 for the second total 2.7, so the latter is chosen.
                const float v = score[d][t] + best[d + 1][mask | (std::size_t{1} << t)];
                if (v > top) {
                    top = v;
                    pick = static_cast<int>(t);
                }
            }
            best[d][mask] = top;
            choice[d][mask] = pick;
        }
    }
    std::vector<int> out(d_count, -1);
    std::size_t mask = 0;
    // Replays the recorded choices from the first detection, marking each track as taken so that
    // the next lookup uses the matching mask.
    for (std::size_t d = 0; d < d_count; ++d) {
        out[d] = choice[d][mask];
        if (out[d] >= 0) mask |= std::size_t{1} << out[d];
    }
    return out;
}

} // namespace

// The two scores occupy separate bands, so a link by overlap (1.15 to 2) outranks a single link by
// distance (at most 1). Distance is measured against the mean longer side: 10 x 10 boxes with
// centres 10 apart score 0.5, and from 20 apart they score 0, which assign_tracks never links.
float link_score(const Box& a, const Box& b) {
    const float overlap = iou(a, b);
    if (overlap >= 0.15f) return 1.0f + overlap;
    const float s = (std::max(box_w(a), box_h(a)) + std::max(box_w(b), box_h(b))) / 2;
    if (s <= 0) return 0.0f;
    const float d = std::hypot(centre_x(a) - centre_x(b), centre_y(a) - centre_y(b));
    return std::max(0.0f, 1.0f - 0.5f * d / s);
}

// Adds the distance from the predicted centre in box sizes, the log ratio of the areas and the log
// ratio of the aspect ratios; 0 is a perfect fit. An equally placed box of double width and the
// same height scores about 0.69 + 0.69 = 1.39.
float gap_inconsistency(const Open& track, const Box& last_box, const Box& box,
                        std::size_t photo_index) {
    const float steps = static_cast<float>(
        photo_index > track.last_photo ? photo_index - track.last_photo : std::size_t{1});
    float px = centre_x(last_box), py = centre_y(last_box);
    // Without an earlier sighting the animal is assumed to stay put. Otherwise its speed per photo
    // is extended: centres 0 in photo 0 and 5 in photo 1 predict 15 in photo 3. The index check
    // also keeps span above zero.
    if (track.previous && track.previous->first < track.last_photo) {
        const auto& [prev_photo, prev_box] = *track.previous;
        const float span = static_cast<float>(track.last_photo - prev_photo);
        px += steps * (centre_x(last_box) - centre_x(prev_box)) / span;
        py += steps * (centre_y(last_box) - centre_y(prev_box)) / span;
    }
    // Keeps the divisions and logarithms finite for boxes with no width or height.
    constexpr float tiny = 0.000001f;
    const float nw = std::max(box[2] - box[0], tiny), nh = std::max(box[3] - box[1], tiny);
    const float lw = std::max(last_box[2] - last_box[0], tiny);
    const float lh = std::max(last_box[3] - last_box[1], tiny);
    const float dist = std::hypot(centre_x(box) - px, centre_y(box) - py);
    const float scale = (std::max(nw, nh) + std::max(lw, lh)) / 2;
    return dist / scale + std::fabs(std::log((nw * nh) / (lw * lh))) +
           std::fabs(std::log((nw / nh) / (lw / lh)));
}

std::variant<std::vector<TrackPlan>, Crowded> plan_tracks(std::span<const std::int64_t> image_ids,
                                                          std::span<const MemberDet> members) {
    // Manual detections and those without an embedding join no group, so they neither count
    // towards crowding nor appear in a track.
    std::vector<std::vector<std::size_t>> groups(image_ids.size());
    for (std::size_t p = 0; p < image_ids.size(); ++p)
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].image_id == image_ids[p] && !members[i].manual && members[i].embedding)
                groups[p].push_back(i);

    std::size_t crowded = 0;
    for (const auto& group : groups) {
        if (group.size() > MAX_DETECTIONS_PER_PHOTO) return Crowded{};
        if (is_crowded(group, members)) ++crowded;
    }
    // Exactly half is still accepted: 2 crowded photos of 4 pass, 3 of 4 do not. Photos with no
    // eligible detections count in the total.
    if (2 * crowded > groups.size()) return Crowded{};

    std::vector<Open> open;
    for (std::size_t p = 0; p < groups.size(); ++p) {
        const auto& group = groups[p];
        if (group.empty()) continue;
        auto open_track = [&](std::size_t member) {
            open.push_back(Open{std::nullopt, {member}, p, members[member].box});
        };
        std::vector<std::size_t> candidates;
        // Tracks are never closed; they merely stop being candidates once the gap is too long.
        // Each was last seen in an earlier photo, so the unsigned subtraction cannot wrap.
        for (std::size_t t = 0; t < open.size(); ++t)
            if (p - open[t].last_photo <= MAX_PHOTO_GAP) candidates.push_back(t);
        if (candidates.empty()) {
            for (std::size_t member : group) open_track(member);
            continue;
        }
        // Most recently seen first, with opening order kept among equals. The cut to the maximum
        // therefore drops the tracks unseen for longest, and ties in the assignment favour recent
        // ones.
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            return open[a].last_photo > open[b].last_photo;
        });
        if (candidates.size() > MAX_CANDIDATE_TRACKS) candidates.resize(MAX_CANDIDATE_TRACKS);

        std::vector<std::vector<float>> score(group.size(), std::vector<float>(candidates.size()));
        for (std::size_t d = 0; d < group.size(); ++d) {
            const Box& box = members[group[d]].box;
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                const Open& track = open[candidates[c]];
                // Neighbouring photos rely on the link score alone. After a gap the box must also
                // fit the predicted movement, or its score of 0 rules the link out.
                if (p - track.last_photo <= 1 ||
                    gap_inconsistency(track, track.last_box, box, p) <= MAX_GAP_INCONSISTENCY)
                    score[d][c] = link_score(box, track.last_box);
                else
                    score[d][c] = 0.0f;
            }
        }
        const std::vector<int> assigned = assign_tracks(score);
        for (std::size_t d = 0; d < group.size(); ++d) {
            const std::size_t member = group[d];
            if (assigned[d] < 0) {
                open_track(member);
                continue;
            }
            // Looked up afresh for each detection, since open_track can grow the vector and move
            // its elements; the candidate indices stay valid because tracks are only appended.
            Open& track = open[candidates[static_cast<std::size_t>(assigned[d])]];
            // Must happen before last_photo and last_box are overwritten, as gap_inconsistency
            // derives the speed from both sightings.
            track.previous = std::make_pair(track.last_photo, track.last_box);
            track.members.push_back(member);
            track.last_photo = p;
            track.last_box = members[member].box;
        }
    }

    std::vector<TrackPlan> plans;
    plans.reserve(open.size());
    for (auto& track : open) {
        // Vote is the starting verdict and stands for tracks of two or more members in which no
        // top label is a dog.
        TrackPlan plan{Vote{}, std::move(track.members)};
        if (plan.members.size() < 2) {
            plan.verdict = Short{plan.members.size()};
        } else {
            // One dog label settles the whole track; the verdict names the photo of the earliest
            // such member.
            for (std::size_t member : plan.members) {
                const auto label = top_label(members[member].candidates);
                if (label && breed::is_dog(*label)) {
                    plan.verdict = Dog{members[member].image_id};
                    break;
                }
            }
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

} // namespace stack_species
