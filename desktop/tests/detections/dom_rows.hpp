// The writer the full and compact forms of the detection list had before they were written
// from result vectors: a document per row, dumped. Kept here as the reference the byte
// comparison of both writers reads.
#pragma once

#include "core/focus_advanced/focus_advanced.hpp"
#include "core/geo/mappable.hpp"
#include "desktop/detections/detection_rows.hpp"
#include "desktop/detections/row_cells.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace dom_rows {

using nlohmann::json;
using server::SpeciesNumbers;
using server::Cells;
using server::cell_file_name;
using server::version;

// With exceptions switched off, parse hands back a discarded value for text that is not JSON. It
// is turned into null here, since a discarded value inside a document would be dumped as text that
// is not JSON.
inline json parse_or_null(const std::string& text) {
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json() : parsed;
}

// Absent text and text that eye_info_from_json cannot read both give null. A readable record with
// no eyes still gives an object, with an empty "eyes" array.
inline json eye_document(const std::optional<std::string>& stored) {
    if (!stored) return json();
    auto info = focus_advanced::eye_info_from_json(*stored);
    if (!info) return json();
    json eyes = json::array();
    for (const auto& eye : info->eyes)
        eyes.push_back({{"confidence", static_cast<double>(eye.confidence)},
                        {"x", static_cast<double>(eye.x)},
                        {"y", static_cast<double>(eye.y)}});
    return {{"eyes", std::move(eyes)}, {"thresholdUsed", static_cast<double>(info->threshold_used)}};
}

// Erased from the finished document in the light form. document_row makes one member from each of
// its 60 columns and adds speciesNum and filename, 62 in all, so the light form has 53.
constexpr std::string_view LIGHT_DROPPED[] = {"cameraMake", "cameraModel",  "lens",
                                              "focalLength", "iso",         "aperture",
                                              "shutterSpeed", "lrPath",     "thumbnailPath"};

// The first candidate's taxonomy member `rank` when it is a string.
inline std::optional<std::string> first_taxon(const json& candidates, const char* rank) {
    // The emptiness test has to come before front(), which is undefined on an empty array. Null
    // from parse_or_null stops here as well, because it is not an array.
    if (!candidates.is_array() || candidates.empty() || !candidates.front().is_object())
        return std::nullopt;
    auto taxonomy = candidates.front().find("taxonomy");
    if (taxonomy == candidates.front().end() || !taxonomy->is_object()) return std::nullopt;
    auto it = taxonomy->find(rank);
    if (it == taxonomy->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The column numbers are tied to the order of the statement's select list, so a column added or
// moved there has to be moved here too. Cells remembers a failed read, and the one check after the
// last column turns the whole row into an error.
inline Result<json> document_row(const db::QueryResult& rows, std::size_t r,
                                const SpeciesNumbers& numbers, bool light) {
    Cells c(rows, r);
    json doc = json::object();
    // Members in the order the statement reads them; the object sorts its keys itself.
    doc["id"] = c.int64(0).value_or(0);
    doc["imageId"] = c.int64(1).value_or(0);
    doc["lrId"] = c.text(2).value_or("");
    doc["lrPath"] = c.opt_text(3);
    doc["thumbnailPath"] = c.opt_text(4);
    doc["animalClass"] = c.text(5).value_or("");
    // Kept as an optional, apart from the document's fallback text, because the species number
    // below is looked up only when a state was read.
    std::optional<std::string> state = c.text(6);
    doc["state"] = state.value_or("");
    doc["validatedSpecies"] = c.opt_text(7);
    doc["bboxX"] = c.float_or_zero(8);
    doc["bboxY"] = c.float_or_zero(9);
    doc["bboxW"] = c.float_or_zero(10);
    doc["bboxH"] = c.float_or_zero(11);
    doc["focusScore"] = c.float_or_null(12);
    doc["focusLabel"] = c.opt_text(13);
    doc["iucnRarityScore"] = c.float_or_null(14);
    json candidates = parse_or_null(c.text_or_none(15).value_or("[]"));
    // Column 7 is read a second time as a plain optional string, the type species_number_key is
    // given; the earlier read yields a JSON value.
    std::optional<std::string> validated = c.text_or_none(7);
    if (state) {
        auto key = server::species_number_key(*state, validated, first_taxon(candidates, "genus"),
                                      first_taxon(candidates, "species"));
        // end() stands both for a row that has no key and for a key without a number, so both give
        // null and an empty optional is never dereferenced.
        auto found = key ? numbers.find(*key) : numbers.end();
        doc["speciesNum"] = found != numbers.end() ? json(found->second) : json();
    }
    // The light form keeps the first candidate, the one the species number is looked up with.
    // Arrays of one or none, and values that are not arrays, pass unchanged.
    if (light && candidates.is_array() && candidates.size() > 1)
        candidates = json::array({candidates.front()});
    // The move empties the local value, so both first_taxon calls and the trimming have to come
    // before it.
    doc["candidates"] = std::move(candidates);
    doc["shotType"] = c.opt_text(16);
    doc["country"] = c.opt_text(17);
    doc["createdAt"] = c.opt_text(18);
    doc["location"] = c.opt_text(19);
    doc["countryCode"] = c.opt_text(20);
    doc["capturedAt"] = c.opt_text(21);
    doc["rating"] = c.opt_int(22);
    doc["colorLabel"] = c.opt_text(23);
    doc["manual"] = c.boolean(24).value_or(false);
    doc["catalog"] = c.opt_text(25);
    doc["cameraMake"] = c.opt_text(26);
    doc["cameraModel"] = c.opt_text(27);
    doc["lens"] = c.opt_text(28);
    doc["focalLength"] = c.opt_double(29);
    doc["iso"] = c.opt_text(30);
    doc["aperture"] = c.opt_text(31);
    doc["shutterSpeed"] = c.opt_text(32);
    doc["rtdetrConfidence"] = c.float_or_null(33);
    doc["thumbVersion"] = version(c, 34);
    doc["displayVersion"] = version(c, 35);
    doc["aesthetics"] = c.float_or_null(36);
    doc["edited"] = c.opt_bool(37);
    doc["relDir"] = c.opt_text(38);
    doc["sessionId"] = c.opt_int(39);
    doc["locationManual"] = c.boolean(40).value_or(false);
    doc["insectGated"] = c.boolean(41).value_or(false);
    doc["breed"] = c.opt_text(42);
    doc["breedProb"] = c.opt_float(43);
    doc["focusScoreAdvanced"] = c.opt_float(44);
    doc["focusLabelAdvanced"] = c.opt_text(45);
    doc["blurGated"] = c.boolean(46).value_or(false);
    json eye_text = c.opt_text(47);
    doc["eyeInfo"] = eye_document(eye_text.is_string()
                                      ? std::optional<std::string>(eye_text.get<std::string>())
                                      : std::nullopt);
    json lat = c.opt_float(48);
    json lon = c.opt_float(49);
    // A position is written whole or not at all: latitude 91 with longitude 10 gives null for both
    // members, although the longitude alone would be valid.
    bool mappable = lat.is_number() && lon.is_number() &&
                    geo::is_mappable(lat.get<double>(), lon.get<double>());
    doc["lat"] = mappable ? lat : json();
    doc["lon"] = mappable ? lon : json();
    doc["validatedTaxonomy"] = c.opt_text(50);
    doc["outOfFrame"] = c.boolean(51).value_or(false);
    doc["lowQuality"] = c.opt_bool(52);
    doc["lowQualityGated"] = c.boolean(53).value_or(false);
    doc["cropLongPx"] = c.opt_int(54);
    doc["validatedForm"] = c.opt_text(55);
    json alts = c.opt_text(56);
    doc["breedAlts"] = alts.is_string() ? parse_or_null(alts.get<std::string>()) : json();
    doc["breedManual"] = c.boolean(57).value_or(false);
    doc["validationSource"] = c.opt_text(58);
    doc["validationDevice"] = c.opt_text(59);
    // Until this check the fallbacks above only keep the reads going; a row with a failed cell
    // gives no document.
    if (c.error()) return fail(Errc::database, *c.error());
    // Taken from lrPath, so it has to be set before the light form erases that member.
    doc["filename"] = cell_file_name(doc["lrPath"]);
    if (light)
        for (std::string_view key : LIGHT_DROPPED) doc.erase(std::string(key));
    return doc;
}

/// The list's body as the row documents made it, and the texts of the rows left out.
struct Page {
    // Complete JSON text, holding the rows that could be written.
    std::string body;
    // One message per failed row in result order, repeated when the same failing row occurs again.
    std::vector<std::string> row_errors;
};

// Every cell of row `r`, its kind and its exact bytes: rows of equal keys are equal inputs.
inline std::string row_key(const db::QueryResult& rows, std::size_t r) {
    std::string key;
    for (std::size_t c = 0; c < rows.column_count(); ++c) {
        const db::Value& cell = rows.at(r, c);
        // The kind comes first, so a null and an empty text get different keys.
        key += static_cast<char>('0' + cell.index());
        std::visit(
            [&key](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    // The length marks where the text ends. Without it the neighbouring cells "a",
                    // "bc" and "ab", "c" would run together; with it they give 1:a and 2:bc
                    // against 2:ab and 1:c.
                    key += std::to_string(v.size()) + ':' + v;
                } else if constexpr (std::is_same_v<T, db::Blob>) {
                    key += std::to_string(v.bytes.size()) + ':';
                    key.append(v.bytes.begin(), v.bytes.end());
                } else if constexpr (!std::is_same_v<T, std::monostate>) {
                    // Other values have a fixed size and need no length. A null adds nothing
                    // beyond its kind.
                    key.append(reinterpret_cast<const char*>(&v), sizeof v);
                }
            },
            cell);
    }
    return key;
}

/// Row texts by `row_key`, for one set of species numbers and one form (full or light).
using WrittenRows = std::unordered_map<std::string, Result<std::string>>;

/// A row's document depends on its cells alone: a row repeated in the result (the copies that
/// make a result of many chunks) is written once and its text taken again, from `written` when
/// given (the rows of pages of the same numbers and form).
inline Page page(const db::QueryResult& rows, const SpeciesNumbers& numbers, bool light,
                 WrittenRows* written = nullptr) {
    Page out;
    std::string items;
    std::size_t count = 0;
    WrittenRows own;
    // The key holds neither the numbers nor the form, so a map passed in for other numbers or the
    // other form would return texts that do not belong to this page.
    WrittenRows& texts = written ? *written : own;
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        // The empty string is a placeholder that is replaced at once when the row is new. Failures
        // are stored too, so a repeated failing row is not read again.
        auto [at, fresh] = texts.try_emplace(row_key(rows, r), std::string());
        if (fresh) {
            auto doc = document_row(rows, r, numbers, light);
            at->second = doc ? Result<std::string>(doc->dump())
                             : Result<std::string>(std::unexpected(doc.error()));
        }
        const Result<std::string>& text = at->second;
        if (!text) {
            out.row_errors.push_back(text.error().message);
            continue;
        }
        // Counting written rows rather than using r keeps a skipped first row from leaving a
        // leading comma.
        if (count++ > 0) items += ',';
        items += *text;
    }
    const std::string n = std::to_string(count);
    // The members stand in alphabetical order, as a dumped json object would have them. Both
    // numbers count the written rows, so failed rows appear in neither.
    out.body = "{\"count\":" + n + ",\"detections\":[" + items + "],\"total\":" + n + "}";
    return out;
}

} // namespace dom_rows
