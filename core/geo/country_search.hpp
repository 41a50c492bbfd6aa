// The search structure of the country index: the polygons under a tree of rectangles and each
// long ring's edge tree, so that a lookup reads only the rings near its point.
#pragma once

#include "core/geo/planar.hpp"
#include "core/geo/ring_tree.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace geo {

struct CountryFeature;

/// Built once over the features of an index, which it refers to by position; every query is
/// given the same features. Answers as the walk in index order does: the first polygon that
/// strictly holds the point, else the nearest polygon, ties to the earlier one.
class CountrySearch {
public:
    explicit CountrySearch(const std::vector<CountryFeature>& features);

    /// The position of the first feature (in index order) with a polygon that strictly holds
    /// `p`; nothing when none does.
    std::optional<std::size_t> holding(const std::vector<CountryFeature>& features,
                                       Point p) const;
    /// The position of the feature nearest to `p` or to `p` moved by a full turn of longitude
    /// (planar degrees; ties to the earlier feature, copy of the point and polygon); nothing when
    /// no feature has a polygon.
    std::optional<std::size_t> nearest(const std::vector<CountryFeature>& features,
                                       Point p) const;

private:
    // One polygon with a non-empty exterior, in (feature, polygon) order; its rings' trees
    // start at `first_tree` (exterior, then the holes).
    struct Entry {
        Rect rect;
        std::uint32_t feature = 0;
        std::uint32_t polygon = 0;
        std::uint32_t first_tree = 0;
    };
    // A node of the rectangle tree: a leaf holds `count` entries from `order_[first]`, an inner
    // node its two children at `first` and `first + 1`.
    struct Node {
        Rect box;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    struct Best {
        double distance;
        std::uint64_t rank = ~std::uint64_t{0};
    };

    std::vector<Entry> entries_;
    std::vector<RingTree> trees_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> order_;

    void build(std::uint32_t at, std::uint32_t first, std::uint32_t count);
    RingSide side(const Entry& entry, std::size_t ring, const Ring& points, Point p) const;
    double ring_distance_to(const Entry& entry, std::size_t ring, const Ring& points, Point p,
                            double bound) const;
    bool holds(const std::vector<CountryFeature>& features, const Entry& entry, Point p) const;
    double distance(const std::vector<CountryFeature>& features, const Entry& entry, Point p,
                    double bound) const;
    void nearest_to(const std::vector<CountryFeature>& features, Point q, std::uint64_t copy,
                    Best& best) const;
};

} // namespace geo
