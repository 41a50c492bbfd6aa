// The names choice and the keyword language choice of the application's current settings, which
// every keyword and metadata operation is handed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;
struct ServerSettings;

/// The names choice ('fr>en>de') of the name language followed by the further languages.
std::string names_lang(std::string_view name_language, const std::vector<std::string>& name_languages);
/// `names_lang` of the state's in-memory settings (the defaults for a frame-only state).
std::string names_lang(const ServerState& state);

/// The keyword language choice of these settings: the keyword language, else the (strict) names
/// spec, marked "+latin-leaf-past" when Latin leaves were written before.
std::string keyword_lang(const ServerSettings& settings);
/// `keyword_lang` of the state's in-memory settings (the defaults for a frame-only state).
std::string keyword_lang(const ServerState& state);

} // namespace server
