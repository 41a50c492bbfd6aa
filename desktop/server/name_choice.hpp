// The common name the user chose for a species, as keyword and metadata writers ask for it.
#pragma once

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

/// The common name the user chose for species `label` in the first language of `lang_code`'s
/// cascade that has a choice, read on `conn`. Name choices do not reach keywords in this build:
/// always nothing.
std::optional<std::string>
chosen_name_for_label_on(const ServerState& state, const taxonomy::TaxonomyDb* tax,
                         std::string_view label, std::string_view lang_code, db::Connection& conn);

} // namespace server
