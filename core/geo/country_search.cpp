// The country index's search structure: building it and the two point queries.
#include "core/geo/country_search.hpp"

#include "core/geo/country_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace geo {
namespace {

// Answers point queries through a binary tree of rectangles over the polygons of all features. The
// constructor gathers the polygons in index order and `build` groups them by position, permuting
// only `order_`. `holding` walks down the boxes that contain the point, while `nearest` opens
// boxes by growing distance, once for the point and once for its copy a full turn away. Both work
// out the exact answer from the rings, using a ring's edge tree where one was built. The features
// passed to a query must be those the search was built from, as only positions are stored.
constexpr std::uint32_t kPolygonsPerLeaf = 4;

} // namespace

CountrySearch::CountrySearch(const std::vector<CountryFeature>& features) {
    for (std::size_t f = 0; f < features.size(); ++f) {
        const CountryFeature& feature = features[f];
        for (std::size_t i = 0; i < feature.polygons.size(); ++i) {
            const Polygon& polygon = feature.polygons[i];
            // Polygons without a rectangle or exterior get no entry, which is why an entry records
            // its polygon's position in the feature.
            if (i >= feature.polygon_bboxes.size() || !feature.polygon_bboxes[i] ||
                polygon.exterior.empty())
                continue;
            // `trees_.size()` is taken before the rings are added: an exterior with two holes uses
            // trees t, t + 1 and t + 2, which `side` and `ring_distance_to` reach as rings 0, 1
            // and 2.
            entries_.push_back({*feature.polygon_bboxes[i], static_cast<std::uint32_t>(f),
                                static_cast<std::uint32_t>(i),
                                static_cast<std::uint32_t>(trees_.size())});
            trees_.emplace_back(polygon.exterior);
            for (const Ring& hole : polygon.holes)
                trees_.emplace_back(hole);
        }
    }
    order_.resize(entries_.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i)
        order_[i] = i;
    // Without entries `nodes_` stays empty; both queries test for that before they touch the root
    // at node 0.
    if (!entries_.empty()) {
        nodes_.resize(1);
        build(0, 0, static_cast<std::uint32_t>(entries_.size()));
    }
}

// Fills node `at` over `count` entries from `order_[first]`: a leaf, or the split at the
// median centre along the longer side of their box, the two children side by side.
void CountrySearch::build(std::uint32_t at, std::uint32_t first, std::uint32_t count) {
    Rect box = entries_[order_[first]].rect;
    for (std::uint32_t i = first; i < first + count; ++i)
        box = merged(box, entries_[order_[i]].rect);
    if (count <= kPolygonsPerLeaf) {
        nodes_[at] = {box, first, count};
        return;
    }
    const bool by_x = box.max_x - box.min_x >= box.max_y - box.min_y;
    auto centre = [&](std::uint32_t e) {
        const Rect& r = entries_[e].rect;
        // The sum is twice the centre, which orders the entries just as well.
        return by_x ? r.min_x + r.max_x : r.min_y + r.max_y;
    };
    // More than four entries are split here, so neither half is empty: 9 become 4 and 5, and the 5
    // become 2 and 3.
    const std::uint32_t half = count / 2;
    std::nth_element(order_.begin() + first, order_.begin() + first + half,
                     order_.begin() + first + count,
                     [&](std::uint32_t a, std::uint32_t b) { return centre(a) < centre(b); });
    const auto children = static_cast<std::uint32_t>(nodes_.size());
    // Growing `nodes_` can move its elements, so nodes are written by index and no reference is
    // held across this line or the recursive calls.
    nodes_.resize(nodes_.size() + 2);
    // A count of 0 marks an inner node, which is unambiguous because a leaf has at least one
    // entry.
    nodes_[at] = {box, children, 0};
    build(children, first, half);
    build(children + 1, first + half, count - half);
}

RingSide CountrySearch::side(const Entry& entry, std::size_t ring, const Ring& points,
                             Point p) const {
    const RingTree& tree = trees_[entry.first_tree + ring];
    return tree.built() ? tree.side(points, p) : ring_side(points, p);
}

double CountrySearch::ring_distance_to(const Entry& entry, std::size_t ring, const Ring& points,
                                       Point p, double bound) const {
    const RingTree& tree = trees_[entry.first_tree + ring];
    return tree.built() ? tree.distance(points, p, bound) : ring_distance(points, p);
}

bool CountrySearch::holds(const std::vector<CountryFeature>& features, const Entry& entry,
                          Point p) const {
    const Polygon& polygon = features[entry.feature].polygons[entry.polygon];
    // Strict on both kinds of ring: a point on the exterior or on the edge of a hole is not held.
    if (side(entry, 0, polygon.exterior, p) != RingSide::inside) return false;
    for (std::size_t h = 0; h < polygon.holes.size(); ++h)
        if (side(entry, h + 1, polygon.holes[h], p) != RingSide::outside) return false;
    return true;
}

// As `polygon_distance`, exact whenever the answer is at most `bound`.
double CountrySearch::distance(const std::vector<CountryFeature>& features, const Entry& entry,
                               Point p, double bound) const {
    // A point has a distance to the polygon only when it is outside the exterior or within a hole,
    // and then it is measured to that ring. On a ring the answer is 0.
    const Polygon& polygon = features[entry.feature].polygons[entry.polygon];
    const RingSide outer = side(entry, 0, polygon.exterior, p);
    if (outer == RingSide::boundary) return 0;
    if (outer == RingSide::outside) return ring_distance_to(entry, 0, polygon.exterior, p, bound);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t h = 0; h < polygon.holes.size(); ++h) {
        const RingSide inner = side(entry, h + 1, polygon.holes[h], p);
        if (inner == RingSide::boundary) return 0;
        if (inner == RingSide::inside)
            best = std::min(best, ring_distance_to(entry, h + 1, polygon.holes[h], p, bound));
    }
    return std::isinf(best) ? 0 : best;
}

std::optional<std::size_t> CountrySearch::holding(const std::vector<CountryFeature>& features,
                                                  Point p) const {
    if (nodes_.empty()) return std::nullopt;
    // The first entry in index order wins, so the candidates are gathered, then tried in order.
    std::uint32_t candidates[64];
    std::size_t found = 0;
    std::vector<std::uint32_t> overflow;
    // Each step removes one node and adds at most two, so the stack holds about one node per
    // level; halving 32-bit counts keeps the levels well below 64.
    std::uint32_t stack[64];
    std::size_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const Node& node = nodes_[stack[--depth]];
        if (!node.box.contains(p)) continue;
        if (node.count == 0) {
            stack[depth++] = node.first;
            stack[depth++] = node.first + 1;
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            if (!entries_[order_[i]].rect.contains(p)) continue;
            if (found < std::size(candidates))
                candidates[found++] = order_[i];
            else
                overflow.push_back(order_[i]);
        }
    }
    overflow.insert(overflow.end(), candidates, candidates + found);
    // The tree visits entries in an order of its own. Entry numbers follow feature and polygon
    // order, so sorting them restores index order and the first hit is the right one.
    std::sort(overflow.begin(), overflow.end());
    for (std::uint32_t e : overflow)
        if (holds(features, entries_[e], p)) return entries_[e].feature;
    return std::nullopt;
}

// Best first over the rectangle tree: a node is opened only while its box may still hold a
// polygon at least as near as the best one (an equal distance may still win on order).
void CountrySearch::nearest_to(const std::vector<CountryFeature>& features, Point q,
                               std::uint64_t copy, Best& best) const {
    using Open = std::pair<double, std::uint32_t>;
    std::priority_queue<Open, std::vector<Open>, std::greater<>> open;
    open.push({rect_distance2(nodes_[0].box, q), 0});
    while (!open.empty()) {
        const auto [distance2, at] = open.top();
        open.pop();
        // The queue yields the smallest distance first, so once one box is too far, all the
        // remaining ones are as well.
        if (distance2 > widened_square(best.distance)) break;
        const Node& node = nodes_[at];
        if (node.count == 0) {
            open.push({rect_distance2(nodes_[node.first].box, q), node.first});
            open.push({rect_distance2(nodes_[node.first + 1].box, q), node.first + 1});
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const Entry& entry = entries_[order_[i]];
            // The rectangle is never farther than its polygon, so this skips the costlier ring
            // work. An equal distance passes, as it may still win on rank.
            if (!(entry.rect.distance(q) <= best.distance)) continue;
            const double d = distance(features, entry, q, best.distance);
            // Packs the tie order into one number: feature, then copy of the point, then polygon.
            // Feature 3, copy 1, polygon 2 is (3 << 33) + (1 << 32) + 2, and shifting right by 33
            // gives 3 back.
            const std::uint64_t rank =
                (std::uint64_t{entry.feature} << 33) | (copy << 32) | entry.polygon;
            if (d < best.distance || (d == best.distance && rank < best.rank))
                best = {d, rank};
        }
    }
}

std::optional<std::size_t> CountrySearch::nearest(const std::vector<CountryFeature>& features,
                                                  Point p) const {
    if (nodes_.empty()) return std::nullopt;
    Best best{std::numeric_limits<double>::max()};
    nearest_to(features, p, 0, best);
    // The second pass starts from the first one's best, so it opens only boxes that can match or
    // beat it. A point at 179 is also tried at -181, which is 1 degree from an outline at -180.
    nearest_to(features, {p.x >= 0 ? p.x - 360 : p.x + 360, p.y}, 1, best);
    // The rank still has its initial value, so no polygon was accepted.
    if (best.rank == ~std::uint64_t{0}) return std::nullopt;
    return static_cast<std::size_t>(best.rank >> 33);
}

} // namespace geo
