// Regional-form records as JSON, the decision which form a photo shows, GeoJSON outlines and
// the point-in-region test with its kilometre buffer.
#include "core/taxonomy/regional_forms.hpp"

#include "core/taxonomy/names.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace taxonomy::regional_forms {
namespace {

using ojson = nlohmann::ordered_json;

// An absent value is written as null instead of being left out, so the members of a record stay
// the same whichever optional fields are filled.
ojson opt_text(const std::optional<std::string>& value) {
    return value ? ojson(*value) : ojson(nullptr);
}

// Starting from an explicit array makes an empty vector come out as [] and not as null. Each
// push_back converts its item through the to_json overload for T.
template <class T> ojson array_of(const std::vector<T>& items) {
    ojson out = ojson::array();
    for (const auto& item : items)
        out.push_back(item);
    return out;
}

// Kilometres per degree of latitude, and of longitude at the equator.
constexpr double kKmPerDegreeLat = 110.574;
constexpr double kKmPerDegreeLonEquator = 111.32;
// Near the poles the longitude scale stops shrinking at 1 % of its equatorial value.
constexpr double kMinCos = 0.01;

// The border is a result of its own because callers treat it differently: shape_holds rejects a
// point on an exterior but counts one on a hole's ring as in the hole, while distance_to_area
// gives 0 for both inside and on_ring.
enum class Where { inside, on_ring, outside };

bool on_segment(const Coord& p, const Coord& a, const Coord& b) {
    // The cross product is zero only when p lies on the line through a and b. The comparison is
    // exact, without tolerance, so a point a rounding error away is not on the segment.
    double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross != 0) return false;
    // Being on the line is not enough, so p must also lie within the box spanned by the ends. When
    // a equals b, the cross product is always 0 and this test alone decides, accepting just that
    // one point.
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
           p.y <= std::max(a.y, b.y);
}

// Position of `p` against a closed ring (crossing-number test, edges counted as "on").
Where locate(const Coord& p, const Ring& ring) {
    // Must come before the loop: size() - 1 would wrap around for an empty ring.
    if (ring.empty()) return Where::outside;
    bool inside = false;
    // j trails i and starts at the last vertex, so the edge from last to first is tested too. In a
    // closed ring that edge has no length and crosses nothing.
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Coord& a = ring[i];
        const Coord& b = ring[j];
        if (on_segment(p, a, b)) return Where::on_ring;
        // An edge counts when exactly one end lies strictly above p. A vertex at the height of p
        // is thus not counted twice when the ring passes through it, and horizontal edges are
        // skipped, which keeps the division below from dividing by zero.
        if ((a.y > p.y) != (b.y > p.y)) {
            // Where the edge meets the height of p. In a square from (0,0) to (10,10) with p =
            // (4,5), the right edge gives 10 and toggles, the left edge gives 0 and does not: one
            // crossing, so inside.
            double x_at = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < x_at) inside = !inside;
        }
    }
    return inside ? Where::inside : Where::outside;
}

double segment_distance(const Coord& p, const Coord& a, const Coord& b) {
    double dx = b.x - a.x;
    double dy = b.y - a.y;
    double length2 = dx * dx + dy * dy;
    // t is the position of p's perpendicular foot along the segment, 0 at a and 1 at b. A segment
    // without length takes 0, which measures the distance to a.
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    // A foot beyond an end is pulled back to that end. With a = (0,0), b = (10,0) and p = (13,4),
    // t = 1.3 becomes 1 and the distance is hypot(3,4) = 5.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Euclidean distance from `p` to the area of a ring without holes (0 inside or on it).
double distance_to_area(const Coord& p, const Ring& ring) {
    // Infinity keeps an empty outline from passing a finite buffer test.
    if (ring.empty()) return std::numeric_limits<double>::infinity();
    if (locate(p, ring) != Where::outside) return 0;
    double best = std::numeric_limits<double>::infinity();
    // A single coordinate has no edge, so the loop below would leave the distance infinite.
    if (ring.size() == 1) return std::hypot(p.x - ring[0].x, p.y - ring[0].y);
    // Only neighbouring coordinates are joined, so the ring must already be closed or its last
    // edge would be missing; shape_holds closes the projected ring for this reason.
    for (std::size_t i = 1; i < ring.size(); ++i)
        best = std::min(best, segment_distance(p, ring[i - 1], ring[i]));
    return best;
}

// Appends the first coordinate unless the last equals it exactly. An empty ring is left alone, and
// a single coordinate already equals itself and stays single.
void close_ring(Ring& ring) {
    if (!ring.empty() && !(ring.back() == ring.front())) ring.push_back(ring.front());
}

Ring read_ring(const nlohmann::json& value) {
    Ring ring;
    if (!value.is_array()) return ring;
    for (const auto& position : value) {
        // An unreadable position is dropped without rejecting the ring, so its neighbours become
        // joined directly. Values after the first two, such as an altitude, are ignored.
        if (!position.is_array() || position.size() < 2 || !position[0].is_number() ||
            !position[1].is_number())
            continue;
        ring.push_back(Coord{position[0].get<double>(), position[1].get<double>()});
    }
    close_ring(ring);
    return ring;
}

std::optional<Polygon> read_polygon(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::optional<Polygon> polygon;
    for (const auto& ring : value) {
        if (!ring.is_array()) continue;
        // The empty optional also marks that no exterior has been read yet: the first array
        // becomes the exterior, later ones holes. An exterior without readable positions still
        // yields a polygon, with an empty ring.
        if (!polygon) {
            polygon = Polygon{read_ring(ring), {}};
        } else {
            polygon->holes.push_back(read_ring(ring));
        }
    }
    return polygon;
}

} // namespace

void to_json(ojson& out, const FormName& name) {
    out = ojson::object();
    out["language"] = name.language;
    out["name"] = name.name;
    out["preferred"] = name.preferred;
    out["source"] = name.source;
}

void to_json(ojson& out, const FormLinks& links) {
    out = ojson::object();
    out["inat"] = opt_text(links.inat);
    out["gbif"] = opt_text(links.gbif);
    out["wikidata"] = opt_text(links.wikidata);
}

void to_json(ojson& out, const FormRegion& region) {
    out = ojson::object();
    out["id"] = region.id;
    out["name"] = region.name;
    out["holdsPhoto"] = region.holds_photo;
}

void to_json(ojson& out, const FormCountry& country) {
    out = ojson::object();
    out["cc"] = country.cc;
    out["observations"] = country.observations;
}

void to_json(ojson& out, const RegionalForm& form) {
    out = ojson::object();
    out["trinomial"] = form.trinomial;
    out["epithet"] = form.epithet;
    out["isNominate"] = form.is_nominate;
    out["name"] = opt_text(form.name);
    out["regions"] = array_of(form.regions);
    out["observations"] = form.observations;
    out["nearby"] = form.nearby;
    out["countries"] = array_of(form.countries);
    out["links"] = form.links;
}

void to_json(ojson& out, const FormDecision& decision) {
    out = ojson::object();
    switch (decision.kind) {
    case FormDecision::Kind::decided:
        out["kind"] = "decided";
        // front() on an empty list would be undefined, so a decision without a form writes an
        // empty string and keeps the key.
        out["trinomial"] =
            decision.trinomials.empty() ? std::string() : decision.trinomials.front();
        out["by"] = decision.by;
        break;
    case FormDecision::Kind::choices:
        out["kind"] = "choices";
        out["trinomials"] = decision.trinomials;
        break;
    case FormDecision::Kind::none:
        out["kind"] = "none";
        break;
    }
}

void to_json(ojson& out, const FormDetail& detail) {
    out = ojson::object();
    out["form"] = detail.form;
    out["speciesId"] = detail.species_id;
    out["species"] = detail.species;
    out["speciesCommon"] = opt_text(detail.species_common);
    out["names"] = array_of(detail.names);
}

bool usable_position(const std::optional<PhotoPosition>& position) {
    // An absent accuracy is accepted, while NaN fails the comparison and makes the position
    // unusable.
    return position && (!position->accuracy_m || *position->accuracy_m <= 25000.0);
}

std::int32_t nearby_radius(const std::optional<double>& accuracy_m) {
    // Written as a negated "greater than" so that NaN ends here too, along with zero and negative
    // values.
    if (!accuracy_m || !(*accuracy_m > 0)) return 1;
    // Metres to kilometres to one-degree cells, rounded up: 250,000 m is 250 / 111 = 2.25, so 3
    // cells.
    double cells = std::ceil(*accuracy_m / 1000.0 / 111.0);
    // Saturate to 32 bits before clamping, so a huge accuracy cannot overflow.
    std::int32_t radius = 0;
    if (std::isnan(cells))
        radius = 0;
    else if (cells >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        radius = std::numeric_limits<std::int32_t>::max();
    else
        radius = static_cast<std::int32_t>(cells);
    return std::clamp(radius, 1, 12);
}

// The evidence is tried in a fixed order: regions holding the photo, then nearby observations, and
// the country only when there is no usable position. The first rule that finds forms ends the
// search.
FormDecision decide(const std::vector<RegionalForm>& forms, bool has_usable_position,
                    const std::optional<std::string>& country,
                    const std::map<std::string, std::string>& region_cc) {
    FormDecision decision;
    if (has_usable_position) {
        std::vector<std::string> holders;
        for (const auto& form : forms)
            if (std::any_of(form.regions.begin(), form.regions.end(),
                            [](const FormRegion& r) { return r.holds_photo; }))
                holders.push_back(form.trinomial);
        if (holders.size() == 1) {
            decision.kind = FormDecision::Kind::decided;
            decision.trinomials = std::move(holders);
            decision.by = "region";
            return decision;
        }
        // Several holders are not ranked against each other; they keep the order of `forms`.
        if (holders.size() > 1) {
            decision.kind = FormDecision::Kind::choices;
            decision.trinomials = std::move(holders);
            return decision;
        }
        std::vector<const RegionalForm*> near;
        for (const auto& form : forms)
            if (form.nearby > 0) near.push_back(&form);
        // Most nearby observations first, equal counts by trinomial, so the list does not depend
        // on the input order of distinct names.
        std::stable_sort(near.begin(), near.end(),
                         [](const RegionalForm* a, const RegionalForm* b) {
                             if (a->nearby != b->nearby) return a->nearby > b->nearby;
                             return a->trinomial < b->trinomial;
                         });
        // A usable position with nothing around it stays undecided and does not fall back to the
        // country.
        if (near.empty()) return decision;
        decision.kind = FormDecision::Kind::choices;
        for (const auto* form : near)
            decision.trinomials.push_back(form->trinomial);
        return decision;
    }
    if (country && !country->empty()) {
        for (const auto& form : forms) {
            bool in_country = std::any_of(
                form.regions.begin(), form.regions.end(), [&](const FormRegion& region) {
                    // A region without an entry in the map matches no country. Case is ignored, so
                    // "fr" matches "FR".
                    auto it = region_cc.find(region.id);
                    return it != region_cc.end() && equals_ignore_ascii_case(it->second, *country);
                });
            if (in_country) decision.trinomials.push_back(form.trinomial);
        }
        // Even a single match remains a choice, because a country alone never decides.
        if (!decision.trinomials.empty()) decision.kind = FormDecision::Kind::choices;
    }
    return decision;
}

std::optional<Multipolygon> parse_multipolygon(std::string_view geojson) {
    // With exceptions switched off, bad text gives a discarded value, which the next line turns
    // into nothing.
    auto value = nlohmann::json::parse(geojson, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto coordinates = value.find("coordinates");
    auto type = value.find("type");
    if (coordinates == value.end() || type == value.end() || !type->is_string())
        return std::nullopt;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "Polygon") {
        auto polygon = read_polygon(*coordinates);
        if (!polygon) return std::nullopt;
        return Multipolygon{std::move(*polygon)};
    }
    if (kind == "MultiPolygon") {
        if (!coordinates->is_array()) return std::nullopt;
        Multipolygon out;
        // Unreadable elements are dropped one by one, so the result may be an empty list, which
        // differs from nothing.
        for (const auto& element : *coordinates)
            if (auto polygon = read_polygon(element)) out.push_back(std::move(*polygon));
        return out;
    }
    return std::nullopt;
}

RegionShape make_region_shape(std::string id, std::string cc, Multipolygon polygons,
                              double buffer_km) {
    RegionShape shape{std::move(id), std::move(cc), std::move(polygons), std::nullopt, buffer_km};
    auto widen = [&](const Ring& ring) {
        for (const auto& c : ring) {
            // The first coordinate seeds the box; starting from zeros would stretch it to (0,0).
            if (!shape.bbox) {
                shape.bbox = std::array<double, 4>{c.x, c.y, c.x, c.y};
                continue;
            }
            auto& b = *shape.bbox;
            b[0] = std::min(b[0], c.x);
            b[1] = std::min(b[1], c.y);
            b[2] = std::max(b[2], c.x);
            b[3] = std::max(b[3], c.y);
        }
    };
    // Reads the polygons from the shape, since the parameter was moved from above.
    for (const auto& polygon : shape.polygons) {
        widen(polygon.exterior);
        for (const auto& hole : polygon.holes)
            widen(hole);
    }
    return shape;
}

bool shape_holds(const RegionShape& shape, double latitude, double longitude) {
    if (!shape.bbox) return false;
    // The longitude scale is taken at the point's latitude. At 60 degrees the cosine is 0.5, so a
    // degree spans 55.66 km and a 10 km buffer widens the box by about 0.18 degrees of longitude
    // but 0.09 of latitude. The lower bound keeps the divisor away from zero at the poles.
    const double kx =
        kKmPerDegreeLonEquator * std::max(std::cos(latitude * std::numbers::pi / 180.0), kMinCos);
    const double ky = kKmPerDegreeLat;
    const double d_lon = shape.buffer_km / kx;
    const double d_lat = shape.buffer_km / ky;
    const auto& b = *shape.bbox;
    // Cheap rejection before any ring is walked; the box is widened by the buffer so that points
    // just outside an outline still reach the distance test.
    if (longitude < b[0] - d_lon || longitude > b[2] + d_lon || latitude < b[1] - d_lat ||
        latitude > b[3] + d_lat)
        return false;

    const Coord point{longitude, latitude};
    for (const auto& polygon : shape.polygons) {
        if (polygon.exterior.empty() || locate(point, polygon.exterior) != Where::inside) continue;
        bool in_hole =
            std::any_of(polygon.holes.begin(), polygon.holes.end(),
                        [&](const Ring& hole) { return locate(point, hole) != Where::outside; });
        if (!in_hole) return true;
    }
    // Without a buffer, points on a border or in a hole are not held.
    if (shape.buffer_km <= 0) return false;

    // Around the point, in kilometres: the point is the origin.
    const Coord origin{0, 0};
    // Only exteriors are measured here, so with a positive buffer a point in a hole or on a border
    // has distance 0 and is held.
    for (const auto& polygon : shape.polygons) {
        Ring projected;
        projected.reserve(polygon.exterior.size() + 1);
        for (const auto& c : polygon.exterior)
            projected.push_back(Coord{(c.x - longitude) * kx, (c.y - latitude) * ky});
        close_ring(projected);
        if (distance_to_area(origin, projected) <= shape.buffer_km) return true;
    }
    return false;
}

} // namespace taxonomy::regional_forms
