// The counting key of a detection's species, computed from values already read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

/// The validated species cut before "(" when `validated` and non-empty; else genus, a blank and
/// epithet when both are non-empty; else the label cut before "("; none when that is empty.
/// The result is the current accepted name. Never fails.
std::optional<std::string> species_key(bool validated, std::string_view validated_species,
                                       std::string_view genus, std::string_view epithet,
                                       std::string_view label);

} // namespace server
