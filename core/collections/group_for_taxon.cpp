// Class (and one family) to animal group.
#include "core/collections/group_for_taxon.hpp"

#include <algorithm>
#include <array>

namespace collections {

namespace {

// Normalises class and family to trimmed ASCII lower case and finds the group in a fixed table.
// One family is tested before the table, and a class the table lacks falls into the marine group.
std::string trimmed_lower(std::string_view text) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

struct ClassGroup {
    std::string_view class_name;
    std::string_view group;
};

// Keys must be lower case to match the normalised class. Orders such as "squamata" and "anura" are
// listed too, so they work when given in place of a class.
constexpr ClassGroup kClasses[] = {
    {"aves", "bird"},
    {"mammalia", "mammal"},
    {"reptilia", "reptiles"},
    {"squamata", "reptiles"},
    {"testudines", "reptiles"},
    {"crocodylia", "reptiles"},
    {"sauropsida", "reptiles"},
    {"lepidosauria", "reptiles"},
    {"archelosauria", "reptiles"},
    {"rhynchocephalia", "reptiles"},
    {"amphibia", "amphibian"},
    {"anura", "amphibian"},
    {"caudata", "amphibian"},
    {"urodela", "amphibian"},
    {"gymnophiona", "amphibian"},
    {"insecta", "insect"},
    {"arachnida", "insect"},
    {"myriapoda", "insect"},
    {"chilopoda", "insect"},
    {"diplopoda", "insect"},
    {"entognatha", "insect"},
    {"collembola", "insect"},
};

} // namespace

std::optional<std::string> group_for_taxon(std::string_view class_name, std::string_view family) {
    const std::string c = trimmed_lower(class_name);
    if (c.empty()) return std::nullopt;
    // This must come before the table: with class "Arachnida" these mites would otherwise become
    // "insect".
    if (trimmed_lower(family) == "halacaridae") return "marine animals";
    for (const auto &entry : kClasses)
        if (entry.class_name == c) return std::string(entry.group);
    // Any other non-empty class lands here, for example "Actinopterygii"; only an empty class
    // gives no group.
    return "marine animals";
}

} // namespace collections
