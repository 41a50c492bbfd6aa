// Group names table and lookups.
#include "core/group_label/group_label.hpp"

#include "core/common/text.hpp"

#include <array>

namespace group_label {

namespace {

// Translates group keys through a fixed table with one row per language. A key is turned into its
// position in kGroupKeys, a language code into a row, and the two together select the name. The
// names in a row must therefore stand in the same order as kGroupKeys. The reverse lookup scans
// the same table by column to find which group a written name belongs to.
struct GroupRow {
    std::string_view code;
    std::array<std::string_view, 6> names;
};

// One row per language; the English row is the fall-back.
constexpr GroupRow kGroupRows[] = {
    {"en", {"Birds", "Mammals", "Reptiles", "Amphibians", "Insects & Arachnids", "Under the Sea"}},
    {"fr", {"Oiseaux", "Mammifères", "Reptiles", "Amphibiens", "Insectes et Arachnides", "Sous la mer"}},
    {"de", {"Vögel", "Säugetiere", "Reptilien", "Amphibien", "Insekten & Spinnentiere", "Unter dem Meer"}},
    {"es", {"Aves", "Mamíferos", "Reptiles", "Anfibios", "Insectos y arácnidos", "Bajo el mar"}},
    {"it", {"Uccelli", "Mammiferi", "Rettili", "Anfibi", "Insetti e Aracnidi", "Sotto il mare"}},
    {"ja", {"鳥類", "哺乳類", "爬虫類", "両生類", "昆虫・クモ類", "海の生き物"}},
};

/// The two-letter language of a code ('FR-ca' -> "fr"); absent when unusable.
std::optional<std::string> group_language_of(std::string_view code) {
    // The length is tested first, then that the cut after two bytes does not split a multi-byte
    // character.
    if (code.size() < 2 || !common::char_boundary(code, 2)) return std::nullopt;
    return common::ascii_lower(code.substr(0, 2));
}

// Null covers both an unusable code and a language without a row, such as "pt-BR"; each caller
// chooses its own fall-back.
const GroupRow* group_row_of(std::string_view code) {
    auto language = group_language_of(code);
    if (!language) return nullptr;
    for (const auto& row : kGroupRows)
        if (row.code == *language) return &row;
    return nullptr;
}

std::optional<std::size_t> group_index_of(std::string_view key) {
    for (std::size_t i = 0; i < std::size(kGroupKeys); ++i)
        if (kGroupKeys[i] == key) return i;
    return std::nullopt;
}

} // namespace

std::string group_label(std::string_view label, std::string_view code) {
    auto index = group_index_of(label);
    if (!index) return std::string(label);
    const GroupRow* row = group_row_of(code);
    // Row 0 must stay the English one: "bird" with "pt" gives "Birds".
    if (!row) row = &kGroupRows[0];
    return std::string(row->names[*index]);
}

std::optional<std::string> group_label_exact(std::string_view label, std::string_view code) {
    const GroupRow* row = group_row_of(code);
    auto index = group_index_of(label);
    if (!row || !index) return std::nullopt;
    return std::string(row->names[*index]);
}

std::vector<std::string> group_label_aliases(std::string_view key) {
    std::vector<std::string> out{std::string(key)};
    auto index = group_index_of(key);
    if (!index) return out;
    for (const auto& row : kGroupRows) {
        std::string name(row.names[*index]);
        // For "reptiles" the list is reptiles, Reptiles, Reptilien, Rettili, 爬虫類: the French and
        // Spanish names repeat the English one and are skipped.
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    return out;
}

std::vector<std::string> aliases_of_label(std::string_view text) {
    auto trimmed = common::trim_unicode(text);
    for (std::size_t i = 0; i < std::size(kGroupKeys); ++i) {
        bool named = kGroupKeys[i] == trimmed;
        // Column i of every row belongs to key i, so " Oiseaux " matches in column 0 and yields
        // the aliases of "bird".
        for (const auto& row : kGroupRows) named = named || row.names[i] == trimmed;
        if (named) return group_label_aliases(kGroupKeys[i]);
    }
    return {};
}

} // namespace group_label
