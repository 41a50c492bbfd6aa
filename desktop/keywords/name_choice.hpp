// The common name the user chose for a species, as keyword and metadata writers ask for it.
#pragma once

#include "core/database/name_choices.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

class ServerState;

/// The common name the user chose for species `label` (its text before any "(", trimmed) in
/// language `lang_code`, walking the code's expanded cascade (`choice_cascade`) over the
/// species' choices read on `conn`; the first code with a choice wins. Nothing without
/// taxonomy, for an empty name part, a name the taxonomy cannot place or a failed read.
std::optional<std::string>
chosen_name_for_label_on(const ServerState& state, const taxonomy::TaxonomyDb* tax,
                         std::string_view label, std::string_view lang_code, db::Connection& conn);
/// The same on `conn` alone.
std::optional<std::string> chosen_name_for_label_on(const taxonomy::TaxonomyDb* tax,
                                                    std::string_view label,
                                                    std::string_view lang_code,
                                                    db::Connection& conn);

/// The common name the user chose for species `label` (its text before any "(", trimmed) in
/// language `lang_code`, looked up in `choices` (all choices, loaded beforehand) along the
/// code's expanded cascade (`choice_cascade`); the first code with a choice wins. Nothing
/// without taxonomy, with no choices at all, for an empty name part or a name the taxonomy
/// cannot place. Never fails.
std::optional<std::string>
chosen_name_from_choices(const taxonomy::TaxonomyDb* tax, std::string_view label,
                         std::string_view lang_code,
                         const database_migrations::SpeciesChoices& choices);

/// Whether `label` is made of exactly three words separated by white space (a regional form's
/// trinomial). Never fails.
bool is_trinomial_label(std::string_view label);

/// Chosen regional-form names by label as the caller gave it: (language code, name).
using FormChoiceMap = std::map<std::string, std::pair<std::string, std::string>>;

/// The user's chosen name of each regional form among `labels`: only three-word labels are
/// looked up (without case); for each, the first code of `cascade` (used as given: an expanded,
/// lower-case cascade) with a choice gives its entry. Labels without a choice are absent. The
/// read connection is taken from the pool only when a three-word label is among `labels`. A
/// failed read gives no choices. Never fails.
FormChoiceMap form_choices(const ServerState& state, const std::vector<std::string>& labels,
                           const std::vector<std::string>& cascade);
/// The same on a connection the caller holds.
FormChoiceMap form_choices_on(db::Connection& conn, const std::vector<std::string>& labels,
                              const std::vector<std::string>& cascade);

} // namespace server
