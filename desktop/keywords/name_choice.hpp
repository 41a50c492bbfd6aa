// The common name the user chose for a species, as keyword and metadata writers ask for it.
#pragma once

#include "core/database/name_choices.hpp"

#include <optional>
#include <string>
#include <string_view>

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
std::optional<std::string> chosen_name_from_choices(const taxonomy::TaxonomyDb* tax,
                                                    std::string_view label,
                                                    std::string_view lang_code,
                                                    const database_migrations::SpeciesChoices& choices);

} // namespace server
