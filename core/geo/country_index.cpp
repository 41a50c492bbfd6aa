// The country index: construction, point lookup, representative points and the country list.
#include "core/geo/country_index.hpp"
#include "core/geo/mappable.hpp"

#include "core/common/text.hpp"
#include "core/geo/bundled_data.hpp"
#include "core/geo/country_search.hpp"
#include "core/geo/table_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>

namespace geo {
namespace {

// Polygon numbers above this would only serve to make the reader allocate without bound.
constexpr std::uint64_t kMaxPolygonNumber = 1'000'000;

// A rectangle in degrees, longitudes before latitudes, with each `from` below its `to`.
struct Territory {
    const char* name;
    const char* code;
    double lon_from, lon_to, lat_from, lat_to;
};
// These go ahead of the table's countries in `from_tsv`, so a point strictly inside one of these
// rectangles gets that territory even where a table outline also holds it.
constexpr Territory kTerritories[] = {
    {"Réunion", "RE", 55.2, 55.85, -21.4, -20.85},
    {"Mayotte", "YT", 45.0, 45.3, -13.0, -12.6},
    {"Comoros", "KM", 43.2, 44.6, -12.4, -11.35},
    {"Mauritius", "MU", 57.25, 57.8, -20.6, -19.95},
    {"Seychelles", "SC", 55.15, 55.85, -4.85, -4.3},
};

// Picks the message from what `from_chars` reported. `text` comes with its leading "+" already
// removed. The last case also covers trailing characters: "12a" converts to 12 without an error
// code, and fails only because the end was not reached.
Error integer_error(std::errc ec, std::string_view text) {
    if (text.empty() || text == "+" || text == "-")
        return Error{Errc::parse, "cannot parse integer from empty string"};
    if (ec == std::errc::result_out_of_range)
        return Error{Errc::parse, "number too large to fit in target type"};
    return Error{Errc::parse, "invalid digit found in string"};
}

// An unsigned decimal integer with an optional "+"; the reader's own message otherwise.
Result<std::uint64_t> read_unsigned(std::string_view text) {
    // `from_chars` does not accept a leading "+", so it is removed first.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
        return std::unexpected(integer_error(ec, digits));
    return value;
}

// A signed decimal integer with an optional "+" or "-".
Result<std::int64_t> read_signed(std::string_view text) {
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits == "-" || ec != std::errc{} ||
        end != digits.data() + digits.size())
        return std::unexpected(integer_error(ec, digits));
    return value;
}

// At most `limit` bytes, stepping back to a character boundary so that an error message never
// quotes half a character: "Réunion" cut at 2 falls inside the two-byte "é" and gives "R".
std::string_view first_bytes(std::string_view text, std::size_t limit) {
    std::size_t cut = std::min(limit, text.size());
    while (cut > 0 && !common::char_boundary(text, cut))
        --cut;
    return text.substr(0, cut);
}

// The plain form of nearly every coordinate ("-?digits", at most 18 digits: no overflow), read
// without the general reader; anything else goes through `read_signed` for its value or error.
Result<std::int64_t> read_coordinate(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    const std::size_t length = text.size() - first;
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 signed bits;
    // nineteen might not. An empty text or a lone "-" has length 0 and gets its error from
    // `read_signed`.
    if (length == 0 || length > 18) return read_signed(text);
    std::int64_t value = 0;
    for (const char* at = text.data() + first; at != text.data() + text.size(); ++at) {
        // The subtraction is unsigned, so a character below '0' wraps to a huge value and the one
        // comparison rejects both sides. The "+" of "+5" is caught this way and then accepted by
        // `read_signed`.
        const unsigned digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
        if (digit > 9) return read_signed(text);
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// A ring of "x,y" points separated by ";", the first absolute and the others differences. The
// outline table holds some 400,000 points, read at every start: one pass over the text, into a
// ring sized beforehand.
Result<Ring> read_ring(std::string_view coords) {
    Ring ring;
    ring.reserve(static_cast<std::size_t>(std::count(coords.begin(), coords.end(), ';')) + 1);
    // The running position stays in whole thousandths and is divided only when a point is stored,
    // so rounding does not build up along the ring: "1000,2000;5,-10" gives (1, 2) and then
    // (1.005, 1.99).
    std::int64_t x = 0, y = 0;
    bool first = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = coords.find(';', start);
        const std::string_view piece =
            coords.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t comma = piece.find(',');
        // An empty piece has no comma either, so an empty field or a trailing ";" fails here, and
        // a ring that is returned has at least one point.
        if (comma == std::string_view::npos)
            return fail(Errc::parse, "country index: bad point " + common::debug_quoted(piece));
        auto dx = read_coordinate(piece.substr(0, comma));
        if (!dx) return std::unexpected(dx.error());
        auto dy = read_coordinate(piece.substr(comma + 1));
        if (!dy) return std::unexpected(dy.error());
        if (first) {
            x = *dx;
            y = *dy;
            first = false;
        } else if (__builtin_add_overflow(x, *dx, &x) || __builtin_add_overflow(y, *dy, &y)) {
            return fail(Errc::parse, "number too large to fit in target type");
        }
        ring.push_back(Point{static_cast<double>(x) / 1000, static_cast<double>(y) / 1000});
        if (end == std::string_view::npos) return ring;
        start = end + 1;
    }
}

// The country being read: its name, code and polygon slots (rings in line order).
struct OpenCountry {
    std::string name;
    std::string code;
    // Indexed by the polygon number of the table, whose lines may skip numbers: if polygon 2 comes
    // first, slots 0 and 1 exist but stay empty until a line fills them.
    std::vector<std::vector<Ring>> slots;
};

// Turns the slots into polygons and appends the finished feature. Empty slots are dropped, so a
// polygon's final position can differ from its table number. The strings and rings are moved out,
// so `open` must be replaced or abandoned afterwards.
void close_country(OpenCountry& open, std::vector<CountryFeature>& features) {
    std::vector<Polygon> polygons;
    for (auto& slot : open.slots) {
        if (slot.empty()) continue;
        // Closes each ring by repeating its first point. Exact comparison is enough, because equal
        // thousandths always divide to equal doubles.
        for (Ring& ring : slot)
            if (!ring.empty() &&
                (ring.front().x != ring.back().x || ring.front().y != ring.back().y))
                ring.push_back(ring.front());
        // The slot's first ring becomes the exterior; `from_tsv` never lets a hole be the first
        // ring of a slot.
        Polygon polygon{std::move(slot[0]), {}};
        for (std::size_t i = 1; i < slot.size(); ++i)
            polygon.holes.push_back(std::move(slot[i]));
        polygons.push_back(std::move(polygon));
    }
    // A country without a name or code, or with the code "-99", is left out only here, after its
    // lines have been read, so a malformed line in it still fails the whole load.
    if (!open.name.empty() && !open.code.empty() && open.code != "-99")
        features.push_back(
            CountryFeature::make(std::move(open.name), std::move(open.code), std::move(polygons)));
}

// Takes the interior point of the polygon with the largest area. If that polygon yields no point,
// no smaller one is tried.
std::optional<Point> representative(const CountryFeature& feature) {
    const Polygon* largest = nullptr;
    double largest_area = -1;
    for (const Polygon& polygon : feature.polygons) {
        const double area = polygon_area(polygon);
        // Starting from -1 lets a polygon of zero area be chosen, and `>=` gives a tie to the
        // later polygon.
        if (area >= largest_area) {
            largest_area = area;
            largest = &polygon;
        }
    }
    if (!largest) return std::nullopt;
    return interior_point(*largest);
}

} // namespace

CountryFeature CountryFeature::make(std::string name, std::string code,
                                    std::vector<Polygon> polygons) {
    CountryFeature feature;
    feature.name = std::move(name);
    feature.code = std::move(code);
    std::vector<Point> corners;
    for (const Polygon& polygon : polygons) {
        auto rect = bounds_of(polygon.exterior);
        // Pushed even when there is no rectangle, so that `polygon_bboxes` stays parallel to
        // `polygons`; `CountrySearch` reads both with the same index.
        feature.polygon_bboxes.push_back(rect);
        if (rect) {
            corners.push_back({rect->min_x, rect->min_y});
            corners.push_back({rect->max_x, rect->max_y});
        }
    }
    // Two opposite corners per polygon are enough to bound them all: rectangles spanning x 0 to 2
    // and 5 to 6 give 0 to 6. This works on corners already gathered, so `polygons` can be moved
    // right after.
    feature.bbox = bounds_of(corners);
    feature.polygons = std::move(polygons);
    return feature;
}

std::vector<CountryFeature> missing_small_territories() {
    std::vector<CountryFeature> out;
    for (const Territory& t : kTerritories) {
        // The first corner is repeated at the end because these rings do not pass through
        // `close_country`, which closes those of the table.
        Ring ring{{t.lon_from, t.lat_from},
                  {t.lon_to, t.lat_from},
                  {t.lon_to, t.lat_to},
                  {t.lon_from, t.lat_to},
                  {t.lon_from, t.lat_from}};
        out.push_back(CountryFeature::make(t.name, t.code, {Polygon{std::move(ring), {}}}));
    }
    return out;
}

Result<GeoIndex> GeoIndex::from_tsv(std::string_view text) {
    std::vector<CountryFeature> features = missing_small_territories();
    std::optional<OpenCountry> open;
    for (std::string_view line : split_on(text, '\n')) {
        // Otherwise the "\r" of a CRLF line would end up in the last coordinate and make it an
        // invalid integer.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('#') || common::trim_ascii(line).empty()) continue;
        const auto fields = split_on(line, '\t');
        if (fields.size() != 5)
            return fail(Errc::parse, "country index: malformed line " +
                                         common::debug_quoted(first_bytes(line, 60)));
        auto polygon = read_unsigned(fields[2]);
        if (!polygon) return std::unexpected(polygon.error());
        auto ring_number = read_unsigned(fields[3]);
        if (!ring_number) return std::unexpected(ring_number.error());
        // Must come before the `resize` below, which allocates a slot for every number up to this
        // one.
        if (*polygon > kMaxPolygonNumber)
            return fail(Errc::parse, "country index: polygon number too large in " +
                                         common::debug_quoted(first_bytes(line, 60)));
        // Only a change of name ends a country, so its lines must be consecutive: a name that
        // returns later starts a second feature. The code is taken from the country's first line,
        // and later lines' codes are not compared.
        if (!open || open->name != fields[0]) {
            if (open) close_country(*open, features);
            open = OpenCountry{std::string(fields[0]), std::string(fields[1]), {}};
        }
        // Read before the test for a stray hole, so a bad point is an error even in a ring that is
        // then dropped.
        auto ring = read_ring(fields[4]);
        if (!ring) return std::unexpected(ring.error());
        if (open->slots.size() <= *polygon) open->slots.resize(*polygon + 1);
        auto& slot = open->slots[*polygon];
        // A hole before its exterior has nothing to belong to.
        if (*ring_number > 0 && slot.empty()) continue;
        slot.push_back(std::move(*ring));
    }
    // The last country has no following line to close it.
    if (open) close_country(*open, features);
    return GeoIndex(std::move(features));
}

// The search is built from the member, since the parameter has been moved from by then. This
// relies on `features_` being declared before `search_`.
GeoIndex::GeoIndex(std::vector<CountryFeature> features)
    : features_(std::move(features)), search_(std::make_shared<CountrySearch>(features_)) {}

// Containment decides first; distances are measured only for a point that no polygon holds.
GeoResult GeoIndex::lookup(float lat, float lon) const {
    // The empty name and code make `label_and_country_for_point` store neither a country nor a
    // code.
    if (no_position(lat, lon)) return {};
    return country_at(lat, lon);
}

GeoResult GeoIndex::country_at(float lat, float lon) const {
    // Points are (x, y), so longitude comes first here, the reverse of the parameters.
    const Point p{static_cast<double>(lon), static_cast<double>(lat)};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {"Unknown", "XX"};
    // A point exactly on a border is strictly inside neither neighbour; it falls through to
    // `nearest`, where both are at distance 0 and the earlier feature wins.
    std::optional<std::size_t> found = search_->holding(features_, p);
    if (!found) found = search_->nearest(features_, p);
    if (!found) return {"Unknown", "XX"};
    return {features_[*found].name, features_[*found].code};
}

std::optional<CountryPoint> GeoIndex::resolve_country(std::string_view code) const {
    if (code.empty()) return std::nullopt;
    for (const CountryFeature& feature : features_) {
        if (!common::equals_ascii_nocase(feature.code, code)) continue;
        auto point = representative(feature);
        // The first feature with the code decides; a later one with the same code is not tried.
        if (!point) return std::nullopt;
        return CountryPoint{feature.code, point->y, point->x, feature.name};
    }
    return std::nullopt;
}

std::optional<CountryCentroid> GeoIndex::centroid_for(std::string_view code,
                                                      std::string_view name) const {
    if (code.empty() && name.empty()) return std::nullopt;
    for (const CountryFeature& feature : features_) {
        // Index order decides, not code before name: with "FR" and "Mayotte", an index from
        // `from_tsv` answers Mayotte, because the territories come first.
        const bool matches = (!code.empty() && common::equals_ascii_nocase(feature.code, code)) ||
                             (!name.empty() && common::equals_ascii_nocase(feature.name, name));
        if (!matches) continue;
        auto point = representative(feature);
        if (!point) return std::nullopt;
        return CountryCentroid{point->y, point->x, feature.code};
    }
    return std::nullopt;
}

std::vector<CountryEntry> GeoIndex::countries() const {
    std::vector<CountryEntry> out;
    // The views point into the codes in `features_`, which do not change while this runs.
    std::set<std::string_view> seen;
    for (const CountryFeature& feature : features_)
        if (seen.insert(feature.code).second) out.push_back({feature.name, feature.code});
    // Bytes are compared, not letters, so "Réunion" sorts after "Rwanda". Entries with equal names
    // keep their index order.
    std::stable_sort(out.begin(), out.end(),
                     [](const CountryEntry& a, const CountryEntry& b) { return a.name < b.name; });
    return out;
}

PointPlace label_and_country_for_point(const GeoResult& found,
                                       std::optional<std::string_view> typed_label) {
    PointPlace out;
    // The name gets no such test: "Unknown" with "XX" leaves the code absent but stores "Unknown"
    // as the country, and as the label if none was typed.
    if (!found.code.empty() && found.code != "XX") out.code = found.code;
    if (!found.country.empty()) out.country = found.country;
    const std::string_view typed =
        typed_label ? common::trim_unicode(*typed_label) : std::string_view{};
    if (!typed.empty())
        out.label = std::string(typed);
    else
        out.label = out.country;
    return out;
}

std::optional<CountryLookup> country_lookup_of(std::shared_ptr<const GeoIndex> index) {
    if (!index) return std::nullopt;
    // The callable owns a share of the index, so the index lives as long as any copy of the
    // callable. The null case is settled above, so the call itself needs no check.
    return CountryLookup(
        [index = std::move(index)](float lat, float lon) { return index->lookup(lat, lon); });
}

// Each call reads the whole table again, so the result is worth keeping.
Result<GeoIndex> load_bundled() {
    return GeoIndex::from_tsv(bundled_country_table());
}

} // namespace geo
