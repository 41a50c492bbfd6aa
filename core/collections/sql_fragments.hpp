// SQL texts shared by the photo and detection queries: the place label shown for a photo and
// the test for a detection that counts as an animal.
#pragma once

#include <string>
#include <string_view>

namespace collections {

/// The place label of a photo (alias i): its stored location unless that is empty, bare
/// coordinates or an unnamed road in one of several languages, else its geocoded city, else
/// NULL.
inline constexpr std::string_view DISPLAY_LOCATION_SQL =
    "coalesce(CASE WHEN nullif(i.location, '') IS NULL THEN NULL WHEN "
    "regexp_full_match(trim(coalesce(i.location, '')), "
    "'-?[0-9]{1,3}([.][0-9]+)?[ ]*,[ ]*-?[0-9]{1,3}([.][0-9]+)?') OR "
    "lower(trim(coalesce(i.location, ''))) IN ('unnamed road', 'unnamed rd', 'unnamed', "
    "'route sans nom', 'rue sans nom', 'chemin sans nom', 'calle sin nombre', "
    "'camino sin nombre', 'strada senza nome', 'via senza nome', 'rua sem nome', "
    "'unbenannte straße', 'unbenannte strasse') THEN NULL ELSE nullif(i.location, '') END, "
    "nullif(i.geo_city, ''))";

/// The place label of a photo (alias i) for the dashboards: the display location, else the
/// photo's country.
inline const std::string PLACE_SQL =
    std::string(DISPLAY_LOCATION_SQL.substr(0, DISPLAY_LOCATION_SQL.size() - 1)) + ", i.country)";

/// A detection (alias d) with species candidates, a validated species or a confirmed state,
/// and not rejected.
inline constexpr std::string_view ANIMAL_DETECTION_SQL =
    "(((d.candidates IS NOT NULL AND d.candidates NOT IN ('', '[]', 'null')) OR "
    "d.validated_species IS NOT NULL OR d.state IN ('validated','overridden')) AND "
    "COALESCE(d.state, '') <> 'rejected')";

/// The focus label a detection (alias `alias`) is filtered and listed by: its advanced label
/// where it has one, else the plain label every analysed box carries; NULL when it has neither.
inline std::string focus_label_sql(std::string_view alias) {
    const std::string a(alias);
    return "COALESCE(NULLIF(" + a + ".focus_label_advanced, ''), NULLIF(" + a + ".focus_label, ''))";
}

} // namespace collections
