// Card membership of detection boxes.
#include "core/collections/card_detections.hpp"

#include "core/collections/species_binomial.hpp"
#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace collections {
namespace {

// Finds the boxes a species card holds by reading the photos' detections in chunks and testing
// each one in memory. card_detection_ids turns a chunk of photo ids into one statement, decodes
// its rows and hands them to box_in_card, which compares the name first and the breed second. The
// ids gather in one set across the chunks, and it is returned only once the last statement has
// succeeded.
constexpr std::size_t CARD_CHUNK = 500;

} // namespace

bool box_in_card(std::string_view state, const std::optional<std::string>& validated,
                 const nlohmann::json& candidates, const std::optional<std::string>& box_breed,
                 std::string_view card_binomial, const std::optional<std::string>& card_breed) {
    auto name = binomial_from(state, validated, candidates);
    // A box that yields no name belongs to no card, whatever its breed.
    if (!name || *name != card_binomial) return false;
    if (!card_breed || common::trim_unicode(*card_breed).empty()) return true;
    const std::string_view b = box_breed ? common::trim_unicode(*box_breed) : std::string_view{};
    const std::string_view c = common::trim_unicode(*card_breed);
    // Tested before the plain comparison, which would look for the literal text "none". With card
    // breed "None", a box of breed " Wolf " matches and one of breed "Husky" does not.
    if (common::equals_ascii_nocase(c, "none"))
        return b.empty() || common::equals_ascii_nocase(b, "wolf");
    return b == c;
}

Result<std::unordered_set<std::int64_t>> card_detection_ids(db::Connection& conn,
                                                            const std::vector<std::string>& lr_ids,
                                                            std::string_view card_binomial,
                                                            const std::optional<std::string>& card_breed) {
    std::unordered_set<std::int64_t> ids;
    for (std::size_t start = 0; start < lr_ids.size(); start += CARD_CHUNK) {
        // For 1200 ids the ranges are 0 to 500, 500 to 1000 and 1000 to 1200.
        const std::size_t end = std::min(lr_ids.size(), start + CARD_CHUNK);
        std::string sql = "SELECT d.id, d.state, COALESCE(NULLIF(TRIM(d.validated_form),''), "
                          "d.validated_species), COALESCE(NULLIF(d.candidates_geo, '[]'), "
                          "d.candidates, '[]'), d.breed FROM detections d JOIN images i ON "
                          "i.id = d.image_id WHERE i.lr_id IN (";
        std::vector<db::Param> binds;
        binds.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            sql += i == start ? "?" : ",?";
            binds.emplace_back(lr_ids[i]);
        }
        sql += ")";
        auto rows = conn.execute(sql, binds);
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto id = rows->get_int64(r, 0);
            if (!id) continue;
            const std::string state = rows->get_text(r, 1).value_or("");
            const std::optional<std::string> validated = rows->get_text(r, 2);
            const std::string text = rows->get_text(r, 3).value_or("[]");
            // Parsing without exceptions gives a discarded value for malformed text; the row is
            // then still tested, with an empty candidate list.
            auto candidates = nlohmann::json::parse(text, nullptr, false);
            if (candidates.is_discarded() || !candidates.is_array())
                candidates = nlohmann::json::array();
            if (box_in_card(state, validated, candidates, rows->get_text(r, 4), card_binomial,
                            card_breed))
                ids.insert(*id);
        }
    }
    return ids;
}

} // namespace collections
