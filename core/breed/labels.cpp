// Dog-breed label helpers over the compiled-in list.
#include "core/breed/labels.hpp"

#include "core/bioclip/engine.hpp"
#include "core/common/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace breed {

namespace {

// Reads the embedded JSON list into label strings once, then answers lookups and builds display
// text from it. A parse error, a non-array or a single non-string item gives an empty list, not a
// shortened one, which would shift later labels against the model's outputs. The card rule exists
// twice, as C++ in dog_card_breed and as SQL in dog_card_breed_sql, so a change to one belongs in
// the other too.
std::vector<std::string> parse_breed_label_list() {
    auto doc = nlohmann::json::parse(LABELS_JSON, nullptr, false);
    std::vector<std::string> out;
    if (doc.is_discarded() || !doc.is_array()) return out;
    for (const auto& item : doc) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

} // namespace

// The local static is initialised once even under concurrent first calls, and the returned
// reference stays valid. A failed parse is kept as well: it is not retried.
const std::vector<std::string>& known_labels() {
    static const std::vector<std::string> labels = parse_breed_label_list();
    return labels;
}

std::string pretty_label(std::string_view label) {
    std::string out(label);
    bool word_start = true;
    for (char& c : out) {
        if (word_start && is_ascii_lower(c)) c = static_cast<char>(c - 'a' + 'A');
        // Updated after the letter is handled, so the flag describes the previous character on the
        // next turn: "wire-haired fox" becomes "Wire-Haired Fox".
        word_start = c == ' ' || c == '-';
    }
    return out;
}

std::optional<std::string> canonical_label(std::string_view name) {
    const std::string_view trimmed = common::trim_ascii(name);
    if (trimmed.empty()) return std::nullopt;
    const std::string folded = common::ascii_lower(trimmed);
    for (const auto& label : known_labels())
        if (label.size() == folded.size() && common::ascii_lower(label) == folded) return label;
    return std::nullopt;
}

bool is_dog(std::string_view species_label) { return bioclip::is_canis_lupus_label(species_label); }

std::optional<std::string> dog_card_breed(std::string_view species_label,
                                          std::optional<std::string_view> breed, bool enabled) {
    if (!enabled || !is_dog(species_label) || !breed) return std::nullopt;
    const std::string_view trimmed = common::trim_ascii(*breed);
    if (trimmed.empty() || common::ascii_lower(trimmed) == "wolf") return std::nullopt;
    return std::string(trimmed);
}

std::string dog_card_breed_sql(std::string_view alias, std::string_view label_expr, bool enabled) {
    if (!enabled) return "CAST(NULL AS VARCHAR)";
    constexpr std::string_view dog = "Canis lupus";
    // The space or "(" in the patterns keeps out longer words with the same beginning. With no
    // ELSE, a row failing a condition gives NULL, matching the C++ nullopt.
    return fmt::format("CASE WHEN ({} = '{}' OR {} LIKE '{} %' OR {} LIKE '{}(%') AND "
                       "NULLIF(TRIM({}.breed), '') IS NOT NULL AND lower(TRIM({}.breed)) <> '{}' "
                       "THEN TRIM({}.breed) END",
                       label_expr, dog, label_expr, dog, label_expr, dog, alias, alias, "wolf",
                       alias);
}

} // namespace breed
