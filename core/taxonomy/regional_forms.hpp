// Regional forms (subspecies-level populations of a species): their records and JSON forms, the
// decision which form a photo shows, and the region outlines with their point tests.
#pragma once

#include "core/taxonomy/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taxonomy::regional_forms {

/// A common name of a form in one language.
struct FormName {
    std::string language; ///< as stored
    std::string name;     ///< HTML entities decoded
    bool preferred = false;
    std::string source;
    friend bool operator==(const FormName&, const FormName&) = default;
};

/// Addresses of the form's pages on public services; absent where no identifier is known.
struct FormLinks {
    std::optional<std::string> inat;
    std::optional<std::string> gbif;
    std::optional<std::string> wikidata;
    friend bool operator==(const FormLinks&, const FormLinks&) = default;
};

/// A region where a form lives, named in the caller's language.
struct FormRegion {
    std::string id;
    std::string name;
    bool holds_photo = false;
    friend bool operator==(const FormRegion&, const FormRegion&) = default;
};

/// Observations of a form in one country.
struct FormCountry {
    std::string cc;
    std::int64_t observations = 0;
    friend bool operator==(const FormCountry&, const FormCountry&) = default;
};

struct RegionalForm {
    std::string trinomial;
    std::string epithet;
    bool is_nominate = false;
    std::optional<std::string> name; ///< common name in the language cascade
    std::vector<FormRegion> regions;
    std::int64_t observations = 0; ///< all observations of the form
    std::int64_t nearby = 0;       ///< observations in the cells around the photo
    std::vector<FormCountry> countries;
    FormLinks links;
    friend bool operator==(const RegionalForm&, const RegionalForm&) = default;
};

/// Which form a photo shows: one form (decided by its region), a short list, or nothing.
struct FormDecision {
    enum class Kind { none, decided, choices };
    Kind kind = Kind::none;
    std::vector<std::string> trinomials; ///< decided: the one form; choices: in rule order
    std::string by;                      ///< decided only: the rule, "region"
    friend bool operator==(const FormDecision&, const FormDecision&) = default;
};

/// One form with its species and every name it has.
struct FormDetail {
    RegionalForm form;
    std::int64_t species_id = 0;
    std::string species;
    std::optional<std::string> species_common;
    std::vector<FormName> names;
    friend bool operator==(const FormDetail&, const FormDetail&) = default;
};

/// The forms of one species, ordered for display, and the decision for the photo.
struct SpeciesForms {
    std::string species; ///< accepted scientific name (or the cleaned input when unknown)
    std::vector<RegionalForm> forms;
    FormDecision decision;
};

/// Where a photo was taken, as callers pass it.
struct PhotoPosition {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> accuracy_m; ///< horizontal accuracy in metres
};

/// One species found through one of its forms.
struct SubspeciesHit {
    Taxon species;
    std::string trinomial;
    std::optional<std::string> common;  ///< the form's common name, when it is not the trinomial
    std::optional<std::string> matched; ///< the form name that matched the query
    friend bool operator==(const SubspeciesHit&, const SubspeciesHit&) = default;
};

/// A run of adjacent occupied one-degree cells in one latitude row, west to east.
struct FormRun {
    std::int32_t latitude = 0;
    std::int32_t longitude = 0; ///< westernmost cell
    std::int32_t cells = 0;
    friend bool operator==(const FormRun&, const FormRun&) = default;
};

/// A coordinate of a ring: x is the longitude, y the latitude (degrees).
struct Coord {
    double x = 0;
    double y = 0;
    friend bool operator==(const Coord&, const Coord&) = default;
};
using Ring = std::vector<Coord>; ///< closed: the last coordinate equals the first
struct Polygon {
    Ring exterior;
    std::vector<Ring> holes;
    friend bool operator==(const Polygon&, const Polygon&) = default;
};
using Multipolygon = std::vector<Polygon>;

/// The outline of one region with its tolerance.
struct RegionShape {
    std::string id;
    std::string cc;
    Multipolygon polygons;
    std::optional<std::array<double, 4>>
        bbox; ///< min x, min y, max x, max y; none without coordinates
    double buffer_km = 0;
};
using RegionShapes = std::shared_ptr<const std::vector<RegionShape>>;

/// Writers with the members in the listed order. Never fail.
void to_json(nlohmann::ordered_json& out, const FormName& name);
void to_json(nlohmann::ordered_json& out, const FormLinks& links);
void to_json(nlohmann::ordered_json& out, const FormRegion& region);
void to_json(nlohmann::ordered_json& out, const FormCountry& country);
void to_json(nlohmann::ordered_json& out, const RegionalForm& form);
/// {"kind":"decided","trinomial","by"}, {"kind":"choices","trinomials"} or {"kind":"none"}.
void to_json(nlohmann::ordered_json& out, const FormDecision& decision);
void to_json(nlohmann::ordered_json& out, const FormDetail& detail);

/// A usable position: present, with its accuracy absent or at most 25,000 m.
bool usable_position(const std::optional<PhotoPosition>& position);
/// Half-width in cells of the window of "nearby" observations around a usable position:
/// 1 without a positive accuracy, else ceil(accuracy / 111 km) clamped to 1..12.
std::int32_t nearby_radius(const std::optional<double>& accuracy_m);

/// Which form a photo shows, from the regions holding it, its nearby observations or its
/// country (`region_cc`: region id -> country code). Never fails.
FormDecision decide(const std::vector<RegionalForm>& forms, bool has_usable_position,
                    const std::optional<std::string>& country,
                    const std::map<std::string, std::string>& region_cc);

/// Polygons of a GeoJSON "Polygon" or "MultiPolygon"; nothing for other types, text that is
/// not JSON, a missing "coordinates" or an unreadable single polygon.
std::optional<Multipolygon> parse_multipolygon(std::string_view geojson);
/// A shape with its bounding rectangle computed. Never fails.
RegionShape make_region_shape(std::string id, std::string cc, Multipolygon polygons,
                              double buffer_km);
/// Whether the region holds the point: strictly inside an outline and outside its holes, or,
/// with a positive buffer, within buffer_km of an outline's area. Never fails.
bool shape_holds(const RegionShape& shape, double latitude, double longitude);

} // namespace taxonomy::regional_forms
