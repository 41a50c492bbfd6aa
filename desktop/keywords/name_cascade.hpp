// Language cascades of name look-ups: the user's cascade (name language, then the further name
// languages as stored) and the expanded form that name choices are walked along.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db
namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

class ServerState;

/// `name_language` as given (kept when empty), then the pieces of the stored "name_languages"
/// read on `conn`, trimmed, empty ones and ASCII-case repeats of earlier codes skipped. Never
/// fails (an unreadable setting adds nothing).
std::vector<std::string> name_cascade_on(db::Connection& conn, std::string_view name_language);
/// The user's current name language, copied under its own short lock ("en" for a frame-only
/// state). Never fails.
std::string current_name_language(const ServerState& state);
/// `name_cascade_on` with the state's name language on the writer connection (["en"] for a
/// frame-only state).
std::vector<std::string> name_cascade(const ServerState& state);

/// The pieces of a comma-separated list parameter, trimmed of Unicode white space, empty ones
/// dropped; no case change, no limit, repeats kept. Absent gives an empty list. Never fails.
std::vector<std::string> parse_names_param(const std::optional<std::string>& param);
/// The cascade a page request names: the pieces of `langs` when any remain, else `lang` as
/// given (also when empty), else "en". Never fails.
std::vector<std::string> cascade_from(std::optional<std::string> langs,
                                      std::optional<std::string> lang);

/// The expanded form of `cascade` (each code with its locale fallbacks, "en" last) from the
/// taxonomy; a copy of `cascade` unchanged when the expansion fails. Never fails.
std::vector<std::string> choice_cascade(const taxonomy::TaxonomyDb& tax,
                                        const std::vector<std::string>& cascade);

} // namespace server
