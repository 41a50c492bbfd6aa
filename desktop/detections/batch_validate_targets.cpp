// Which boxes a batch validation takes, in explicit, photo and reopen mode, and the preview.
#include "desktop/detections/batch_validate_steps.hpp"

#include "core/batch_target/batch_target.hpp"
#include "core/collections/card_detections.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace server {
namespace {

// Largest number of photo ids bound in one IN list. A request for 1200 photos runs as queries of
// 500, 500 and 200 ids, and a query that fails costs only its own chunk.
constexpr std::size_t TARGET_CHUNK = 500;

// Boxes of one photo as photo mode reads them, with the photo each belongs to.
struct TargetPhotoBoxes {
    // The two vectors are parallel: `images[i]` is the image row of `boxes[i]`, so they must grow
    // together.
    std::vector<batch_target::PendingBox> boxes;
    std::vector<std::int64_t> images;
};

// The steady clock keeps the measure right when the system time is changed during the run; the
// result keeps its fraction of a millisecond.
double target_ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Builds the inside of an IN list: 3 gives "?,?,?". A count of 0 would give an empty list, which
// the chunk loops avoid because they only run while photos remain.
std::string target_placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
    return out;
}

// The card scope's box ids; an empty set when the lookup fails.
std::unordered_set<std::int64_t> target_card_scope(db::Connection& conn,
                                                   const BatchValidateBody& body,
                                                   std::string_view species_key) {
    auto ids = collections::card_detection_ids(conn, body.lr_ids, species_key, body.scope_breed);
    if (!ids) return {};
    return std::move(*ids);
}

// A scope that is absent or blank after trimming counts as no scope at all, so the caller goes on
// unscoped rather than looking up an empty key. The result is a view, so `body` has to outlive it.
std::optional<std::string_view> target_scope_key(const BatchValidateBody& body) {
    if (!body.scope_species) return std::nullopt;
    std::string_view key = common::trim_unicode(*body.scope_species);
    if (key.empty()) return std::nullopt;
    return key;
}

// Looks up one id at a time, which keeps the order of the request. The join drops a detection
// whose image row is gone, and an id that can't be read is passed over without stopping the
// others. The box's state is not consulted here.
void explicit_targets(db::Connection& conn, const BatchValidateBody& body,
                      ValidationTargets& out) {
    for (std::int64_t id : body.detection_ids) {
        auto rows = conn.execute("SELECT d.image_id, i.lr_id FROM detections d JOIN images i ON "
                                 "i.id = d.image_id WHERE d.id = ?",
                                 {id});
        if (!rows || rows->row_count() == 0) continue;
        auto image = rows->get_int64(0, 0);
        if (!image) continue;
        add_to_groups(out.groups, *image, body.species, id);
    }
}

// The photo's own threshold replaces the default when it is finite. It is lowered by 0.0001 so
// that a box sitting exactly on the sent value still passes `>=` after rounding: 0.35 becomes
// 0.3499, 0 stays 0 and 1.5 becomes 1. The fallback is returned unchanged.
float photo_threshold(const BatchValidateBody& body, const std::string& lr_id, float fallback) {
    auto it = body.min_conf_by_photo.find(lr_id);
    if (it == body.min_conf_by_photo.end()) return fallback;
    const float value = static_cast<float>(it->second);
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value - 0.0001f, 0.0f, 1.0f);
}

std::unordered_map<std::string, TargetPhotoBoxes> read_photo_boxes(db::Connection& conn,
                                                             const BatchValidateBody& body,
                                                             float min_conf) {
    // Photos are grouped by threshold because a query binds a single one: photos at 0.25, 0.25 and
    // 0.5 need two queries, not three. Exact float comparison is enough, as equal inputs go
    // through the same arithmetic. Bucket order doesn't reach the result, since the caller walks
    // `body.lr_ids` again.
    std::vector<std::pair<float, std::vector<std::string>>> buckets;
    for (const std::string& lr_id : body.lr_ids) {
        const float threshold = photo_threshold(body, lr_id, min_conf);
        auto bucket = std::find_if(buckets.begin(), buckets.end(),
                                   [&](const auto& b) { return b.first == threshold; });
        if (bucket == buckets.end()) buckets.push_back({threshold, {lr_id}});
        else bucket->second.push_back(lr_id);
    }
    // Only when one given species is to be set are boxes already validated or overridden read too,
    // so that a card scope can take them again and `boxes_to_validate` sees them. Otherwise the
    // choice is limited to boxes still to review.
    const char* filter = (!body.species || body.top_candidate)
                             ? "d.state = 'to_review'"
                             : "d.state IN ('to_review', 'validated', 'overridden')";
    std::unordered_map<std::string, TargetPhotoBoxes> by_photo;
    for (const auto& [threshold, photos] : buckets) {
        for (std::size_t start = 0; start < photos.size(); start += TARGET_CHUNK) {
            const std::size_t end = std::min(photos.size(), start + TARGET_CHUNK);
            // NULLIF turns an empty geographic list into NULL, so '[]' falls back to the plain
            // candidates instead of giving an empty label. The CASE returns a validated species
            // only for a validated or overridden box; one left on a box to review reads as NULL.
            // The loop below reads these columns by position.
            std::string sql =
                "SELECT i.lr_id, d.id, d.image_id, "
                "COALESCE(json_extract_string(COALESCE(NULLIF(d.candidates_geo,'[]'), "
                "d.candidates),'$[0].label'),''), "
                "CASE WHEN d.state IN ('validated','overridden') THEN d.validated_species END, "
                "COALESCE(json_extract_string(COALESCE(NULLIF(d.candidates_geo,'[]'), "
                "d.candidates),'$[0].taxonomy.genus'),''), "
                "COALESCE(json_extract_string(COALESCE(NULLIF(d.candidates_geo,'[]'), "
                "d.candidates),'$[0].taxonomy.family'),'') "
                "FROM detections d JOIN images i ON i.id = d.image_id WHERE i.lr_id IN (";
            sql += target_placeholders(end - start);
            sql += ") AND ";
            sql += filter;
            // A box without a detector confidence passes whatever the threshold is. Ordering by id
            // fixes the order in which a photo's boxes reach the groups.
            sql += " AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) ORDER BY d.id";
            std::vector<db::Param> binds(photos.begin() + static_cast<std::ptrdiff_t>(start),
                                         photos.begin() + static_cast<std::ptrdiff_t>(end));
            // The threshold is bound last because its placeholder comes after the IN list.
            binds.emplace_back(static_cast<double>(threshold));
            auto rows = conn.execute(sql, binds);
            if (!rows) continue;
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto lr_id = rows->get_text(r, 0);
                auto id = rows->get_int64(r, 1);
                auto image = rows->get_int64(r, 2);
                if (!lr_id || !id || !image) continue;
                batch_target::PendingBox box;
                box.id = *id;
                box.label = rows->get_text(r, 3).value_or("");
                box.validated = rows->get_text(r, 4);
                box.ranks = {rows->get_text(r, 5).value_or(""), rows->get_text(r, 6).value_or("")};
                // The map entry is created by the first readable row, so a photo with no matching
                // box, or whose chunk failed, is absent from the result.
                TargetPhotoBoxes& photo = by_photo[*lr_id];
                photo.boxes.push_back(std::move(box));
                photo.images.push_back(*image);
            }
        }
    }
    return by_photo;
}

// Reads the boxes of all photos first, then decides photo by photo. A card scope comes first, then
// top candidate mode, and only photos in neither go through `boxes_to_validate`; that last path
// alone feeds `ambiguous` and `untouched`.
void photo_targets(db::Connection& conn, const BatchValidateBody& body, float min_conf,
                   ValidationTargets& out) {
    const auto started = std::chrono::steady_clock::now();
    const auto by_photo = read_photo_boxes(conn, body, min_conf);
    std::optional<std::unordered_set<std::int64_t>> scope;
    // Asking for all boxes switches the card scope off. Once a scope is set, even an empty one, it
    // decides alone: an empty set takes no box here.
    if (auto key = target_scope_key(body); key && !body.all_boxes)
        scope = target_card_scope(conn, body, *key);
    out.boxes_ms = target_ms_since(started);

    const std::string no_species;
    for (const std::string& lr_id : body.lr_ids) {
        // Only an explicit false excludes a photo; one missing from the map is handled normally.
        if (auto flag = body.stack_eligible.find(lr_id);
            flag != body.stack_eligible.end() && !flag->second)
            continue;
        auto found = by_photo.find(lr_id);
        if (found == by_photo.end()) continue;
        const TargetPhotoBoxes& photo = found->second;
        // In top candidate mode each box takes its own first label, so one photo can give several
        // groups: boxes 1, 2 and 3 labelled A, B and A give A with 1 and 3, and B with 2. A box
        // without a label has nothing to be validated as and is left out.
        const auto take = [&](std::size_t i) {
            const batch_target::PendingBox& box = photo.boxes[i];
            if (!body.top_candidate) add_to_groups(out.groups, photo.images[i], body.species, box.id);
            else if (!box.label.empty()) add_to_groups(out.groups, photo.images[i], box.label, box.id);
        };
        if (scope) {
            for (std::size_t i = 0; i < photo.boxes.size(); ++i)
                if (scope->contains(photo.boxes[i].id)) take(i);
            continue;
        }
        if (body.top_candidate) {
            for (std::size_t i = 0; i < photo.boxes.size(); ++i) take(i);
            continue;
        }
        if (photo.boxes.empty()) continue;
        auto chosen = batch_target::boxes_to_validate(photo.boxes, body.species.value_or(no_species),
                                                      body.all_boxes);
        // No choice means the photo is skipped whole; the counter goes up by one per photo, not
        // per box.
        if (!chosen) {
            ++out.ambiguous;
            continue;
        }
        out.untouched += batch_target::left_to_review(photo.boxes, *chosen);
        // `chosen` holds ids rather than positions, so the image is taken from the photo's first
        // box, which exists because of the emptiness check above.
        for (std::int64_t id : *chosen) add_to_groups(out.groups, photo.images.front(), body.species, id);
    }
}

void reopen_targets(db::Connection& conn, const BatchValidateBody& body, ValidationTargets& out) {
    const auto started = std::chrono::steady_clock::now();
    // Species and state are captured now, while the rows still hold them, so that the answer can
    // tell what each box was. `images` runs parallel to this list.
    std::vector<ReopenedBox> rows_read;
    std::vector<std::int64_t> images;
    for (std::size_t start = 0; start < body.lr_ids.size(); start += TARGET_CHUNK) {
        const std::size_t end = std::min(body.lr_ids.size(), start + TARGET_CHUNK);
        std::string sql = "SELECT i.lr_id, d.id, d.image_id, d.validated_species, d.state FROM "
                          "detections d JOIN images i ON i.id = d.image_id WHERE i.lr_id IN (";
        sql += target_placeholders(end - start);
        sql += ") AND d.state IN ('validated', 'overridden') ORDER BY d.id";
        std::vector<db::Param> binds(body.lr_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                     body.lr_ids.begin() + static_cast<std::ptrdiff_t>(end));
        auto rows = conn.execute(sql, binds);
        if (!rows) continue;
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto id = rows->get_int64(r, 1);
            auto image = rows->get_int64(r, 2);
            if (!id || !image) continue;
            rows_read.push_back({*id, rows->get_text(r, 3), rows->get_text(r, 4)});
            images.push_back(*image);
        }
    }
    std::optional<std::unordered_set<std::int64_t>> scope;
    if (auto key = target_scope_key(body)) scope = target_card_scope(conn, body, *key);
    out.boxes_ms = target_ms_since(started);
    for (std::size_t i = 0; i < rows_read.size(); ++i) {
        // Skips a box when its membership equals the invert flag. With scope 1 and 2 and boxes 1,
        // 2 and 3, a plain scope reopens 1 and 2, an inverted one only 3. Without a scope every
        // box read is reopened.
        if (scope && scope->contains(rows_read[i].id) == body.scope_invert) continue;
        // A reopened box has no species to receive, so each photo gets a single group without one.
        add_to_groups(out.groups, images[i], std::nullopt, rows_read[i].id);
        out.reopened.push_back(std::move(rows_read[i]));
    }
}

} // namespace

// A group is one pair of image and species, where two absent species are equal. Callers mostly add
// photo by photo, so searching from the back finds the current group quickly. Groups keep their
// order of creation, and ids their order of arrival; an id passed twice is kept twice.
void add_to_groups(std::vector<ValidationGroup>& groups, std::int64_t image_id,
                   const std::optional<std::string>& species, std::int64_t detection_id) {
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        if (it->image_id == image_id && it->species == species) {
            it->detection_ids.push_back(detection_id);
            return;
        }
    }
    groups.push_back(ValidationGroup{species, image_id, {detection_id}});
}

// Explicit detection ids win over the reopen flag, and photo mode is what remains when neither is
// given.
ValidationTargets build_validation_targets(db::Connection& conn, const BatchValidateBody& body,
                                           float min_conf) {
    ValidationTargets out;
    if (!body.detection_ids.empty()) explicit_targets(conn, body, out);
    else if (body.reopen) reopen_targets(conn, body, out);
    else photo_targets(conn, body, min_conf, out);
    return out;
}

nlohmann::json reopened_json(const std::vector<ReopenedBox>& boxes) {
    nlohmann::json out = nlohmann::json::array();
    for (const ReopenedBox& box : boxes)
        out.push_back(
            nlohmann::json{{"id", box.id},
                           {"species", box.species ? nlohmann::json(*box.species) : nullptr},
                           {"state", box.state ? nlohmann::json(*box.state) : nullptr}});
    return out;
}

nlohmann::json dry_run_answer(const ValidationTargets& targets, bool reopen) {
    // A set, because a photo with two species has two groups but must count once.
    std::unordered_set<std::int64_t> photos;
    std::size_t boxes = 0;
    // Counts in first-seen order; absent species first among equal counts.
    std::vector<std::pair<std::optional<std::string>, std::uint64_t>> counts;
    const auto count = [&](const std::optional<std::string>& species, std::uint64_t n) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return c.first == species; });
        if (it == counts.end()) counts.emplace_back(species, n);
        else it->second += n;
    };
    for (const ValidationGroup& group : targets.groups) {
        photos.insert(group.image_id);
        boxes += group.detection_ids.size();
        // When reopening, the groups carry no species, so the counts come from the species the
        // boxes had before.
        if (!reopen) count(group.species, group.detection_ids.size());
    }
    if (reopen) {
        for (const ReopenedBox& box : targets.reopened) count(box.species, 1);
    }
    // Largest count first, then the absent species, then byte order of the names: Wren 5, Robin 2
    // and none 2 come out as Wren, none, Robin.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        if (!a.first || !b.first) return !a.first && b.first;
        return *a.first < *b.first;
    });
    nlohmann::json by_species = nlohmann::json::array();
    for (const auto& [species, n] : counts)
        by_species.push_back(
            nlohmann::json{{"count", n}, {"species", species ? nlohmann::json(*species) : nullptr}});
    return nlohmann::json{{"boxes", boxes},
                          {"bySpecies", std::move(by_species)},
                          {"dryRun", true},
                          {"ok", true},
                          {"photos", photos.size()}};
}

} // namespace server
