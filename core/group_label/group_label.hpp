// Animal-group keywords ('Birds', 'Oiseaux', ...) of the six group keys in six languages, and
// every text under which a group keyword may have been written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace group_label {

/// The group keys, in table order.
inline constexpr std::string_view kGroupKeys[] = {"bird", "mammal", "reptiles", "amphibian", "insect",
                                                  "marine animals"};

/// The group's name in the language of `code` (English for an unknown or unusable language);
/// a label that is no group key (byte-exact) comes back unchanged.
std::string group_label(std::string_view label, std::string_view code);
/// The group's name only when both the language and the key are known; absent otherwise.
std::optional<std::string> group_label_exact(std::string_view label, std::string_view code);
/// The key followed by its names in the six languages, repeats skipped; a key that is no group
/// key gives a list of itself alone.
std::vector<std::string> group_label_aliases(std::string_view key);
/// The aliases of the group whose key or name equals the trimmed text (byte-exact); empty when
/// it names no group.
std::vector<std::string> aliases_of_label(std::string_view text);

} // namespace group_label
