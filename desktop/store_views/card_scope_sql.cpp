// The SQL fragments of a scope and their bind values, appended piece by piece in placeholder
// order; request values only ever travel as binds.
#include "desktop/store_views/card_scope.hpp"

#include "core/collections/places_match.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/common/text.hpp"
#include "core/db/sql_text.hpp"
#include "desktop/store_views/file_format_sql.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>

namespace server {
namespace {

/// n question marks joined by ",".
std::string marks(std::size_t n) {
    // Gives "?,?,?" for 3 and an empty string for 0; the callers test their list for emptiness
    // first, so no "IN ()" is written.
    std::string out;
    for (std::size_t k = 0; k < n; ++k)
        out += k ? ",?" : "?";
    return out;
}

// Adds one bind per text in list order, which must equal the number of marks written for the same
// list; an empty list adds nothing, just as its condition is left out.
void append_texts(std::vector<db::Param>& binds, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        binds.emplace_back(text);
}

/// The floor as bound: the 32-bit value widened without change.
db::Param floor_param(float min_conf) {
    return db::Param(static_cast<double>(min_conf));
}

// The bands are half-open, so neighbours never overlap: a score of 0.8499 is "CR" and not "EN",
// 0.7 is "EN", 0.4499 is "VU". Another code gives an empty text, which `det_clause` drops. The
// limits are literals, so `det_binds` has nothing to add for these codes.
std::string iucn_condition(std::string_view code, std::string_view a) {
    if (code == "CR") return fmt::format("{0}.iucn_rarity_score >= 0.8499", a);
    if (code == "EN")
        return fmt::format("({0}.iucn_rarity_score >= 0.6499 AND {0}.iucn_rarity_score < 0.8499)",
                           a);
    if (code == "VU")
        return fmt::format("({0}.iucn_rarity_score >= 0.4499 AND {0}.iucn_rarity_score < 0.6499)",
                           a);
    return {};
}

// The separator is added once `out` holds text, so the parts are expected to be non-empty, as both
// uses in `det_clause` ensure.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

} // namespace

// Each condition starts with " AND ", so the result is appended to an existing WHERE over a photo
// table `i`. The placeholders must come in exactly the order in which `binds` pushes its values; a
// condition added or moved here needs the same change there.
std::string CardScope::clause() const {
    std::string sql;
    if (catalog) sql += " AND i.catalog = ?";
    // Both sides are cut to the day, so the end bound takes in its whole day: with `to` 2024-05-31
    // a photo taken at 23:50 that evening still matches.
    if (from) sql += " AND CAST(i.captured_at AS DATE) >= CAST(? AS DATE)";
    if (to) sql += " AND CAST(i.captured_at AS DATE) <= CAST(? AS DATE)";
    if (!lens.empty()) sql += " AND i.lens IN (" + marks(lens.size()) + ")";
    if (!camera.empty()) sql += " AND i.camera_model IN (" + marks(camera.size()) + ")";
    if (!places.empty()) sql += " AND " + collections::places_match_sql(places);
    // An unrated photo counts as 0, so "<= 2" includes it and ">= 1" does not. The operator is
    // formatted into the text because it comes from a fixed set; the value is bound.
    if (rating) sql += fmt::format(" AND COALESCE(i.rating, 0) {} ?", rating_op_sql(rating->op));
    if (!colors.empty())
        sql += " AND LOWER(COALESCE(i.color_label, '')) IN (" + marks(colors.size()) + ")";
    if (format) sql += " AND " + format_bucket_of_ext_sql(ext_of_sql("i.lr_path")) + " = ?";
    // A photo without a focal length satisfies none of these comparisons, since a comparison with
    // NULL is not true.
    if (focal) {
        switch (focal->op) {
        case FocalOp::Gt:
            sql += " AND i.focal_mm > ?";
            break;
        case FocalOp::Lt:
            sql += " AND i.focal_mm < ?";
            break;
        case FocalOp::Eq:
            // Equality has a tolerance of half a millimetre on both sides: 50 matches 49.5 to
            // 50.5.
            sql += " AND ABS(i.focal_mm - ?) <= 0.5";
            break;
        case FocalOp::Between:
            // The one focal case with two placeholders; `binds` pushes a second value for it.
            sql += " AND i.focal_mm BETWEEN ? AND ?";
            break;
        }
    }
    // The folder and what lies below it; "%", "_" and "\" in the name are plain characters.
    if (dir)
        sql += " AND (COALESCE(i.rel_dir, '') LIKE ? ESCAPE '\\' OR COALESCE(i.rel_dir, '') LIKE ? "
               "ESCAPE '\\')";
    if (session) sql += " AND i.session_id = ?";
    // Each count condition brings two placeholders of its own, the floor and then the count.
    if (individuals) sql += photo_count_sql("COUNT(*)", individuals->cmp);
    if (species_count)
        sql += photo_count_sql("COUNT(DISTINCT " + species_key_sql("dn") + ")", species_count->cmp);
    return sql;
}

// The leading floor has no placeholder in `clause`: it belongs to the confidence test that the
// surrounding query places before the clause. A caller whose query has no such test, or binds the
// floor itself, has to drop the first value.
std::vector<db::Param> CardScope::binds(float min_conf) const {
    std::vector<db::Param> out{floor_param(min_conf)};
    if (catalog) out.emplace_back(*catalog);
    if (from) out.emplace_back(*from);
    if (to) out.emplace_back(*to);
    append_texts(out, lens);
    append_texts(out, camera);
    if (!places.empty()) append_texts(out, collections::places_match_binds(places));
    if (rating) out.emplace_back(std::int64_t{rating->value});
    append_texts(out, colors);
    if (format) out.emplace_back(*format);
    if (focal) {
        out.emplace_back(focal->value);
        // Without an upper limit the range shrinks to the single value; the second bind is still
        // needed because the clause has already written both placeholders.
        if (focal->op == FocalOp::Between) out.emplace_back(focal->max.value_or(focal->value));
    }
    if (dir) {
        // The first pattern matches the folder itself, the second what lies under it: "2024/a"
        // finds "2024/a" and "2024/a/b" but not "2024/ab", because of the slash before "%". Only
        // the text of the folder is escaped, so that this "%" stays a wildcard.
        out.emplace_back(db::like_escaped(*dir));
        out.emplace_back(db::like_escaped(*dir) + "/%");
    }
    if (session) out.emplace_back(*session);
    // Same order as in `clause`: individuals first, then species, each as floor and count.
    for (const auto& count : {individuals, species_count})
        if (count) {
            out.push_back(floor_param(min_conf));
            out.emplace_back(std::int64_t{count->count});
        }
    return out;
}

// Species, breeds and text places are alternatives to one another, so a detection needs to meet
// just one of them; the conservation codes, focus labels and confidence each narrow the result
// further. The placeholders follow the order of `det_binds`.
std::string CardScope::det_clause(db::SqlText alias) const {
    const std::string_view a = alias.view();
    std::string sql;
    std::vector<std::string> any_of;
    if (!species.empty())
        any_of.push_back("(" + species_key_sql(alias) + ") IN (" + marks(species.size()) + ")");
    if (!breeds.empty())
        any_of.push_back(fmt::format("lower({}.breed) IN ({})", a, marks(breeds.size())));
    if (!text_places.empty()) any_of.push_back(collections::places_match_sql(text_places));
    if (!any_of.empty()) sql += " AND (" + joined(any_of, " OR ") + ")";
    // Unknown codes are skipped: "CR" with an unknown code filters by "CR" alone, and a list of
    // only unknown codes adds no condition.
    std::vector<std::string> categories;
    for (const std::string& code : iucn)
        if (std::string condition = iucn_condition(code, a); !condition.empty())
            categories.push_back(std::move(condition));
    if (!categories.empty()) sql += " AND (" + joined(categories, " OR ") + ")";
    if (!focus.empty())
        sql += fmt::format(" AND {} IN ({})", collections::focus_label_sql(a), marks(focus.size()));
    if (ident_conf) sql += " AND " + ident_conf_sql(alias);
    return sql;
}

// Breeds are lowered here because the clause compares them with `lower(breed)`; a bind in mixed
// case would never match.
std::vector<db::Param> CardScope::det_binds() const {
    std::vector<db::Param> out;
    append_texts(out, species);
    for (const std::string& breed : breeds)
        out.emplace_back(common::lower_unicode(breed));
    append_texts(out, collections::places_match_binds(text_places));
    append_texts(out, focus);
    if (ident_conf) out.emplace_back(static_cast<double>(*ident_conf));
    return out;
}

// The surrounding query must name its photos `i` and its detections `d`.
std::string CardScope::full_clause() const {
    return clause() + det_clause("d");
}

// The order is floor, photo values, detection values, matching a query that tests the floor before
// `full_clause`.
std::vector<db::Param> CardScope::full_binds(float min_conf) const {
    std::vector<db::Param> out = binds(min_conf);
    for (db::Param& bind : det_binds())
        out.push_back(std::move(bind));
    return out;
}

// For queries over photos alone: one and the same detection must pass the floor, not be rejected
// and meet the detection conditions. The alias `dd` keeps it apart from a `d` in the outer query.
std::string CardScope::exists_det_clause() const {
    if (species.empty() && breeds.empty() && text_places.empty() && iucn.empty() && focus.empty() &&
        !ident_conf)
        return {};
    return " AND EXISTS (SELECT 1 FROM detections dd WHERE dd.image_id = i.id AND "
           "(dd.rtdetr_confidence IS NULL OR dd.rtdetr_confidence >= ?) AND "
           "COALESCE(dd.state, '') <> 'rejected'" +
           det_clause("dd") + ")";
}

std::vector<db::Param> CardScope::exists_det_binds(float min_conf) const {
    // Asking the clause itself keeps both in step: no text means no binds, not even the floor.
    if (exists_det_clause().empty()) return {};
    std::vector<db::Param> out{floor_param(min_conf)};
    for (db::Param& bind : det_binds())
        out.push_back(std::move(bind));
    return out;
}

} // namespace server
