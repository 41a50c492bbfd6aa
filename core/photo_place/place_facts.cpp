// Place facts of a photo row and its place for the geographic prior.
#include "core/photo_place/place_facts.hpp"

#include "core/common/text.hpp"
#include "core/country_names/country_names.hpp"

namespace photo_place {
namespace {

// A cell that is NULL reads as absent; a cell of another type is an error.
template <class T, class Read>
Result<std::optional<T>> place_cell(const db::QueryResult& rows, std::size_t row, std::size_t col,
                                    Read read) {
    if (rows.is_null(row, col)) return std::optional<T>{};
    // The reader runs only on a non-NULL cell, so a failure here means an unreadable value and
    // never an absent one. The message names the column but drops the reader's own error.
    auto value = read(row, col);
    if (!value) return fail(Errc::database, "unreadable place column " + rows.column_name(col));
    return std::optional<T>(std::move(*value));
}

} // namespace

Result<PlaceFacts> PlaceFacts::from_row(const db::QueryResult& rows, std::size_t row,
                                        std::size_t first) {
    // Checked once for all six columns before any cell is touched: with first = 4 the result needs
    // at least 10 columns.
    if (first + 6 > rows.column_count()) return fail(Errc::database, "missing place columns");
    auto as_double = [&](std::size_t r, std::size_t c) { return rows.get_double(r, c); };
    auto as_int = [&](std::size_t r, std::size_t c) { return rows.get_int64(r, c); };
    auto as_text = [&](std::size_t r, std::size_t c) { return rows.get_text(r, c); };
    // The offsets 0 to 5 must follow the order of prior_place_columns, since columns are found by
    // position and not by name.
    auto lat = place_cell<double>(rows, row, first, as_double);
    auto lon = place_cell<double>(rows, row, first + 1, as_double);
    auto accuracy = place_cell<std::int64_t>(rows, row, first + 2, as_int);
    auto code = place_cell<std::string>(rows, row, first + 3, as_text);
    auto country = place_cell<std::string>(rows, row, first + 4, as_text);
    auto location = place_cell<std::string>(rows, row, first + 5, as_text);
    // All six cells are read before any error is looked at, and the leftmost failing column is the
    // one reported. After this loop every result holds a value and can be dereferenced.
    for (const Error* error :
         {lat ? nullptr : &lat.error(), lon ? nullptr : &lon.error(),
          accuracy ? nullptr : &accuracy.error(), code ? nullptr : &code.error(),
          country ? nullptr : &country.error(), location ? nullptr : &location.error()})
        if (error) return std::unexpected(*error);
    return PlaceFacts{
        *lat, *lon, *accuracy, std::move(*code), std::move(*country), std::move(*location)};
}

std::string prior_place_columns(std::string_view prefix) {
    std::string out;
    // The prefix is repeated for each column: "p." gives "p.lat, p.lon, p.location_accuracy_m" and
    // so on. An empty prefix gives the bare names.
    for (const char* column :
         {"lat", "lon", "location_accuracy_m", "country_code", "country", "location"}) {
        if (!out.empty()) out += ", ";
        out += prefix;
        out += column;
    }
    return out;
}

namespace {

// `prior_place` with the towns asked of `cities()` only when a location text needs them.
template <class Cities>
std::optional<geo_prior::Place> place_with(const PlaceFacts& facts, const geo::GeoIndex* countries,
                                           Cities cities) {
    // The photo's own point is tried first and needs no country index, so a null index matters
    // only to photos without a usable point.
    if (auto own = geo_prior::Place::make(facts.lat, facts.lon, facts.location_accuracy_m))
        return own;
    if (!countries) return std::nullopt;
    // Absent text and text made of nothing but white space are treated alike.
    auto blank = [](const std::optional<std::string>& text) {
        return !text || common::trim_unicode(*text).empty();
    };
    std::optional<std::string> code;
    if (!blank(facts.country_code)) {
        code = std::string(common::trim_unicode(*facts.country_code));
        // Only ASCII letters are raised, independent of the locale, so " fr " is looked up as
        // "FR".
        for (char& c : *code)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // A name that does not resolve leaves the code in place, so a misspelt country with a valid
    // code still yields a place.
    if (!blank(facts.country))
        if (auto named = country_names::resolve_name(common::trim_unicode(*facts.country)))
            code = named->second; // the name wins over a differing code
    if (!code) return std::nullopt;
    auto country = countries->resolve_country(*code);
    if (!country) return std::nullopt;
    if (!blank(facts.location)) {
        // The search is limited to the resolved country, so a town name shared by several
        // countries cannot pick the wrong one. An unknown town falls through to the country point
        // with its much wider accuracy.
        if (auto town = cities().find_by_name(common::trim_unicode(*facts.location), country->code))
            return geo_prior::Place::make(town->lat, town->lon, 25000);
    }
    return geo_prior::Place::make(country->lat, country->lon, 500000);
}

} // namespace

std::optional<geo_prior::Place> prior_place(const PlaceFacts& facts, const geo::GeoIndex* countries,
                                            const geo::CityIndex& cities) {
    // The explicit reference return type matters: without it the lambda would return a copy of the
    // whole city index.
    return place_with(facts, countries, [&]() -> const geo::CityIndex& { return cities; });
}

std::optional<geo_prior::Place> prior_place(const PlaceFacts& facts,
                                            const geo::GeoIndex* countries) {
    // The function itself is passed, not its result, so the bundled towns are not asked for until
    // place_with calls it.
    return place_with(facts, countries, &geo::CityIndex::bundled);
}

} // namespace photo_place
