// Building the browse statements clause by clause: each clause appends its text and its binds
// together, so that the marks and the values stay in step.
#include "core/collections/browse_query.hpp"

#include "core/collections/bioclip_gates.hpp"
#include "core/collections/places_match.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/common/text.hpp"
#include "core/db/sql_text.hpp"

namespace collections {
namespace {

// Assembles browse SQL as text and a bind list that grow side by side. Two builders start from a
// caller's select list: one reads detections joined to photos, the other reads photos and tests
// their detections through EXISTS subqueries. Both append the shared photo-level clauses and
// follow one rule for the confidence floor. As placeholders are positional, a value must be pushed
// where its mark enters the statement, even when the fragment holding the mark was built earlier.
constexpr std::string_view FLOOR_SQL =
    " AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?)";

// A validated name starting with the species or one of its earlier names, or a top candidate
// naming it; the exact match is made in memory afterwards.
constexpr std::string_view SPECIES_SQL =
    " AND EXISTS (SELECT 1 FROM (SELECT ? AS nm UNION SELECT old_name FROM species_current WHERE "
    "current_name = ?) names_ WHERE COALESCE(NULLIF(TRIM(d.validated_form),''), "
    "d.validated_species) LIKE names_.nm || '%' OR "
    "(COALESCE(json_extract_string(COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates),"
    "'$[0].taxonomy.genus'),'') || ' ' || "
    "COALESCE(json_extract_string(COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates),"
    "'$[0].taxonomy.species'),'')) = names_.nm OR "
    "json_extract_string(COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates),"
    "'$[0].taxonomy.species') = names_.nm )";

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Widening keeps the float's exact value: 0.5f binds as 0.5, but 0.1f as about 0.1000000015.
db::Param browse_float_param(float value) {
    return db::Param(static_cast<double>(value));
}

/// The floor applies unless photos are named by id without "threshold=keep".
bool floor_applies(const BrowseFilter& filter) {
    return filter.min_confidence && (filter.ids.empty() || filter.keep_threshold);
}

// `head` must end with the opening parenthesis that this closes. Three items with the separator ",
// " give "?, ?, ?" and three binds. Callers skip empty lists, which would leave an IN with nothing
// inside.
void push_in_list(std::string& sql, std::vector<db::Param>& binds, std::string_view head,
                  const std::vector<std::string>& items, std::string_view separator) {
    sql += head;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) sql += separator;
        sql += '?';
        binds.emplace_back(items[k]);
    }
    sql += ')';
}

/// The names of a "|" list, trimmed, empty ones dropped.
std::vector<std::string> bar_items(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view part : common::split_trimmed(text, "|", false))
        out.emplace_back(part);
    return out;
}

// A text such as " | " yields no names and sets no condition, as if the filter were absent. A NULL
// column reads as '', which no kept name equals, so photos without that gear name drop out.
void push_gear(std::string& sql, std::vector<db::Param>& binds, std::string_view column,
               const std::optional<std::string>& text) {
    if (!text) return;
    const auto items = bar_items(*text);
    if (items.empty()) return;
    push_in_list(sql, binds, fmt::format(" AND COALESCE({}, '') IN (", column), items, ",");
}

void push_texts(std::vector<db::Param>& binds, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        binds.emplace_back(text);
}

void push_params(std::vector<db::Param>& binds, const std::vector<db::Param>& more) {
    binds.insert(binds.end(), more.begin(), more.end());
}

} // namespace

// Each clause built here opens with AND, so `sql` must already hold a WHERE with a condition, as
// the "1=1" of both builders below provides, and its FROM must define the alias i.
void push_image_filters(std::string& sql, std::vector<db::Param>& binds,
                        const BrowseFilter& filter) {
    if (filter.session) {
        sql += " AND i.session_id = ?";
        binds.emplace_back(*filter.session);
    }
    if (filter.catalog) {
        sql += " AND i.catalog = ?";
        binds.emplace_back(*filter.catalog);
    }
    if (filter.dir) {
        // "%", "_" and "\" in a folder name are plain characters.
        sql += " AND (COALESCE(i.rel_dir, '') = ? OR COALESCE(i.rel_dir, '') LIKE ? ESCAPE '\\')";
        binds.emplace_back(*filter.dir);
        // The "/" before "%" stops at the folder boundary: "trips/alps" takes "trips/alps/day1"
        // but not "trips/alps2". The folder itself is matched by the equality, hence two binds.
        binds.emplace_back(db::like_escaped(*filter.dir) + "/%");
    }
    if (filter.since_days) {
        // The window runs back from the current instant, not from midnight. A NULL captured_at
        // fails the comparison, so undated photos drop out.
        sql += " AND i.captured_at >= now() - (? * INTERVAL '1 day')";
        binds.emplace_back(*filter.since_days);
    }
    if (filter.min_rating) {
        // An unrated photo counts as 0: a minimum of 1 drops it, a minimum of 0 keeps it.
        sql += " AND COALESCE(i.rating, 0) >= ?";
        binds.emplace_back(std::int64_t{*filter.min_rating});
    }
    if (filter.color) {
        sql += " AND LOWER(COALESCE(i.color_label, '')) = ?";
        binds.emplace_back(common::lower_unicode(*filter.color));
    }
    // With both given, either match is enough, so a photo that stores only the code or only the
    // name is still found.
    if (filter.country_code && filter.country) {
        sql += " AND (UPPER(COALESCE(i.country_code, '')) = ? OR COALESCE(i.country, '') = ?)";
        binds.emplace_back(ascii_upper(*filter.country_code));
        binds.emplace_back(*filter.country);
    } else if (filter.country_code) {
        sql += " AND UPPER(COALESCE(i.country_code, '')) = ?";
        binds.emplace_back(ascii_upper(*filter.country_code));
    } else if (filter.country) {
        sql += " AND COALESCE(i.country, '') = ?";
        binds.emplace_back(*filter.country);
    }
    if (filter.place) {
        const std::vector<std::string> places{*filter.place};
        sql += " AND ";
        // Text and binds come from two functions given the same one-element list, which keeps
        // marks and values matched.
        sql += places_match_sql(places);
        push_texts(binds, places_match_binds(places));
    }
    push_gear(sql, binds, "i.lens", filter.lens);
    push_gear(sql, binds, "i.camera_model", filter.camera);
    if (filter.from) {
        sql += " AND CAST(i.captured_at AS DATE) >= CAST(? AS DATE)";
        binds.emplace_back(*filter.from);
    }
    if (filter.to) {
        // The cast drops the time of day, so a photo taken at 23:59 on the last day is still
        // included.
        sql += " AND CAST(i.captured_at AS DATE) <= CAST(? AS DATE)";
        binds.emplace_back(*filter.to);
    }
    if (!filter.scope_sql.empty()) {
        // The fragment goes in verbatim: it must bring its own leading AND and as many marks as
        // scope_binds has values.
        sql += filter.scope_sql;
        push_params(binds, filter.scope_binds);
    }
}

// Gives one row per detection that passes, so a photo with three such boxes appears three times.
BoundSql with_animal_query(const BrowseFilter& filter, std::string_view select_list,
                           const std::vector<std::string>* restrict_ids) {
    std::string sql(select_list);
    std::vector<db::Param> binds;
    sql += "\nFROM detections d JOIN images i ON d.image_id = i.id WHERE 1=1";
    if (filter.identified) {
        sql += " AND ";
        sql += ANIMAL_DETECTION_SQL;
    }
    // A detection with a NULL confidence passes the floor; with a floor of 0.5, one at 0.49 does
    // not.
    if (floor_applies(filter)) {
        sql += FLOOR_SQL;
        binds.push_back(browse_float_param(*filter.min_confidence));
    }
    if (!filter.ids.empty()) push_in_list(sql, binds, " AND i.lr_id IN (", filter.ids, ", ");
    if (filter.iucn_min) {
        sql += " AND COALESCE(d.iucn_rarity_score, 0.0) >= ?";
        binds.push_back(browse_float_param(*filter.iucn_min));
    }
    // A missing score counts as 0.0: it passes a maximum of 0 or more, yet fails any positive
    // minimum.
    if (filter.iucn_max) {
        sql += " AND COALESCE(d.iucn_rarity_score, 0.0) <= ?";
        binds.push_back(browse_float_param(*filter.iucn_max));
    }
    if (filter.focus) {
        sql += " AND " + focus_label_sql("d") + " = ?";
        binds.emplace_back(*filter.focus);
    }
    if (!filter.det_sql.empty()) {
        sql += filter.det_sql;
        push_params(binds, filter.det_binds);
    }
    push_image_filters(sql, binds, filter);
    if (filter.species) {
        sql += SPECIES_SQL;
        // The same name fills both marks of SPECIES_SQL: the name itself, then the lookup of its
        // earlier names.
        binds.emplace_back(*filter.species);
        binds.emplace_back(*filter.species);
    }
    if (filter.breed) {
        const std::string_view breed = common::trim_unicode(*filter.breed);
        // Only the test for "none" ignores case; any other breed is compared with its case kept.
        if (common::ascii_lower(breed) == "none") {
            // A dog without breed and one classified as the wolf both have no breed.
            sql += " AND (NULLIF(TRIM(d.breed), '') IS NULL OR lower(TRIM(d.breed)) = 'wolf')";
        } else {
            sql += " AND TRIM(d.breed) = ?";
            binds.emplace_back(std::string(breed));
        }
    }
    // Applies on top of filter.ids, so a photo must be in both lists. An empty list narrows
    // nothing rather than selecting nothing.
    if (restrict_ids && !restrict_ids->empty())
        push_in_list(sql, binds, " AND i.lr_id IN (", *restrict_ids, ", ");
    return {std::move(sql), std::move(binds)};
}

BoundSql no_animal_query(const BrowseFilter& filter, std::string_view select_list) {
    std::string sql(select_list);
    std::vector<db::Param> binds;
    const bool floor = floor_applies(filter);
    // Boxes under the floor are not counted by the list: a photo they alone are on waits for nothing.
    std::string boxes =
        "SELECT 1 FROM detections d WHERE d.image_id = i.id AND " + waits_for_species("d.");
    if (floor) boxes += FLOOR_SQL;
    // Called once for each FLOOR_SQL that enters the statement: with a floor, `Without` and
    // `WaitingSpecies` bind the value three times, `All` twice.
    const auto push_floor = [&] {
        if (floor) binds.push_back(browse_float_param(*filter.min_confidence));
    };
    // The added column starts with a comma, so `select_list` must name at least one column. Its
    // mark comes before those of the WHERE, hence the bind straight after.
    sql += ", EXISTS (" + boxes + ")";
    push_floor();
    sql += "\nFROM images i WHERE 1=1";
    const bool waiting = filter.animals.kind == AnimalsFilter::WaitingSpecies;
    // Without the identified test below, a single box that passes the floor, identified or not, is
    // enough to exclude the photo.
    std::string inner = "SELECT 1 FROM detections d WHERE d.image_id = i.id";
    // A photo waiting for the species model has boxes, none of them identified yet.
    if (filter.identified || waiting) {
        inner += " AND ";
        inner += ANIMAL_DETECTION_SQL;
    }
    if (floor) {
        inner += FLOOR_SQL;
        push_floor();
    }
    sql += " AND NOT EXISTS (" + inner + ")";
    // `All` skips this test: photos with a waiting box stay in, and the added column tells them
    // apart.
    if (waiting || filter.animals.kind == AnimalsFilter::Without) {
        sql += (waiting ? " AND EXISTS (" : " AND NOT EXISTS (") + boxes + ")";
        push_floor();
    }
    // A photo no detector has seen yet is not evidence of no animal: it waits, as "/stats" says.
    if (filter.animals.kind == AnimalsFilter::Without) sql += " AND i.analyzed_at IS NOT NULL";
    if (!filter.ids.empty()) push_in_list(sql, binds, " AND i.lr_id IN (", filter.ids, ", ");
    push_image_filters(sql, binds, filter);
    return {std::move(sql), std::move(binds)};
}

} // namespace collections
