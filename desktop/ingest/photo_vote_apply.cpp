// Applying the photo vote to stored candidates and clearing it when the user turns it off.
#include "desktop/ingest/photo_vote_apply.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/photo_place/prior_place_sql.hpp"
#include "core/photo_vote/photo_vote.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

namespace server {

namespace {

/// The condition matching a stored vote record (kept with the table prefix the readers use).
constexpr std::string_view PHOTO_VOTE_CONDITION = "d.candidates_geo LIKE '%\"photoVote\":{%'";

/// "Label (Common)" -> "Label".
std::string vote_label(std::string_view label) {
    if (auto cut = label.find(" ("); cut != std::string_view::npos) label = label.substr(0, cut);
    return std::string(common::trim_ascii(label));
}

} // namespace

Result<std::size_t> photo_vote_apply(db::Connection& conn, std::string_view lr_id,
                                     std::span<const VoteAnimal> animals,
                                     std::span<const std::int64_t> ids) {
    if (animals.size() < 3) return 0;
    if (database_migrations::get_setting(conn, "photo_vote_enabled", "0") != "1") return 0;
    static const std::string place_sql = fmt::format("SELECT {} FROM images i WHERE i.lr_id = ?",
                                                     photo_place::has_prior_place_sql("i."));
    // An unknown `lr_id` gives no row and a NULL flag reads as true; both end here with 0, like a
    // photo that has a prior place.
    auto place = conn.execute_kept(place_sql, {std::string(lr_id)});
    if (!place) return std::unexpected(place.error());
    if (place->row_count() == 0 || place->get_bool(0, 0).value_or(true)) return 0;

    const std::unordered_set<std::int64_t> just_stored(ids.begin(), ids.end());
    std::vector<const VoteAnimal*> kept;
    std::vector<photo_vote::Animal> voters;
    for (const auto& a : animals) {
        // Only animals stored in this run with an embedding on their first candidate vote. `kept`
        // and `voters` grow together, so position i means the same animal in both and in
        // `changes`.
        if (!just_stored.contains(a.detection_id) || a.candidates.empty() ||
            !a.candidates.front().embedding)
            continue;
        photo_vote::Animal v;
        v.key = a.animal_class;
        v.embedding = *a.candidates.front().embedding;
        for (const auto& c : a.candidates) v.candidates.emplace_back(vote_label(c.label), c.confidence);
        // The lead of the first candidate over the second: cosines 0.75 and 0.50 give 0.25. A lone
        // candidate has no rival to measure against and gets 0.
        v.margin = a.candidates.size() > 1 ? a.candidates[0].cosine - a.candidates[1].cosine : 0.0f;
        v.locked = a.candidates.front().via_dog_prototype;
        kept.push_back(&a);
        voters.push_back(std::move(v));
    }

    const auto changes = photo_vote::decide(voters, photo_vote::Params{});
    std::size_t written = 0;
    std::optional<Error> first_error;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!changes[i]) continue;
        const VoteAnimal& a = *kept[i];
        // Serialised from the same candidates the voters were built from, so the index the vote
        // returns fits this array; text that does not parse gives a discarded value instead of an
        // exception.
        auto array = nlohmann::json::parse(bioclip::to_json_text(a.candidates), nullptr, false);
        if (array.is_discarded() || !array.is_array()) continue;
        const std::size_t index = changes[i]->index;
        if (index >= array.size()) continue;
        // Copied before the erase, which would invalidate a reference. With index 2, [A, B, C]
        // becomes [A, B] and then [C, A, B]: the winner leads and the others keep their order.
        nlohmann::json moved = array[index];
        array.erase(array.begin() + static_cast<std::ptrdiff_t>(index));
        if (moved.is_object()) {
            // "was" comes from `a.candidates`, which the move leaves untouched, so it still names
            // the former first. The record must stay an object under this key, dumped without
            // spaces, or PHOTO_VOTE_CONDITION no longer matches it.
            moved["photoVote"] = {{"votes", changes[i]->agree},
                                  {"of", changes[i]->neighbours},
                                  {"was", a.candidates.front().label},
                                  {"wasConfidence", a.candidates.front().confidence}};
        }
        array.insert(array.begin(), std::move(moved));
        auto done = conn.execute_kept("UPDATE detections SET candidates_geo = ? WHERE id = ?",
                                 {array.dump(), a.detection_id});
        if (done)
            ++written;
        else if (!first_error)
            first_error = done.error();
    }
    if (first_error) return std::unexpected(*first_error);
    return written;
}

std::optional<std::size_t> photo_vote_clear(db::Connection& conn) {
    std::string condition(PHOTO_VOTE_CONDITION);
    // The UPDATE gives its table no alias, so the two characters of the prefix must go. The whole
    // column is cleared, the reordered candidates along with the vote record.
    condition.erase(0, 2); // the table prefix "d."
    auto done = conn.query("UPDATE detections SET candidates_geo = NULL WHERE " + condition);
    if (!done) return std::nullopt;
    return static_cast<std::size_t>(done->rows_changed());
}

} // namespace server
