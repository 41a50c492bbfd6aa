// Dog-breed labels: the compiled-in list in the breed model's output order, their display form,
// the match of a typed name, and the dog test shared by breeds and species cards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace breed {

/// The label list as shipped: a JSON array of lower-case breed names.
extern const std::string_view LABELS_JSON;

/// The labels in model output order, parsed once for the process; empty if the list is unreadable.
const std::vector<std::string>& known_labels();

/// Display form: each ASCII a-z at the start or after a space or hyphen raised to upper case.
std::string pretty_label(std::string_view label);

/// The listed label equal to `name` (trimmed, ASCII case folded), as written in the list;
/// nothing for a blank or unknown name.
std::optional<std::string> canonical_label(std::string_view name);

/// Whether a species label (trimmed) is "Canis lupus" alone or followed by a space or "(".
bool is_dog(std::string_view species_label);

/// The breed to show on a species card: nothing when disabled, not a dog, blank, or "wolf"
/// (any ASCII case); otherwise the trimmed breed.
std::optional<std::string> dog_card_breed(std::string_view species_label,
                                          std::optional<std::string_view> breed, bool enabled);

/// The SQL twin of `dog_card_breed` over `<alias>.breed` and a label expression (used as is).
/// `alias` and `label_expr` are trusted SQL fragments from the caller, never user input.
std::string dog_card_breed_sql(std::string_view alias, std::string_view label_expr, bool enabled);

} // namespace breed
