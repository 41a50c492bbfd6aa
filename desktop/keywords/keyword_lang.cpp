// Keyword language choice of the current settings.
#include "desktop/keywords/keyword_lang.hpp"

#include "core/keywords/keyword_lang.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/server/server_state.hpp"

namespace server {

namespace {

/// The settings the specs are made of, copied under the settings lock.
ServerSettings keyword_settings_of(const ServerState& state) {
    // A state without an AppState yields default settings, so callers need no null check of their
    // own.
    const AppState* app = state.app();
    if (!app) return {};
    return app->settings.with([](const ServerSettings& s) {
        // Only the fields the specs read are copied. A setting newly used by keyword_lang must be
        // added here too, or the state overload would see its default.
        ServerSettings copy;
        copy.name_language = s.name_language;
        copy.name_languages = s.name_languages;
        copy.name_strict = s.name_strict;
        copy.keyword_language = s.keyword_language;
        copy.keyword_leaf_format_used = s.keyword_leaf_format_used;
        return copy;
    });
}

} // namespace

std::string names_lang(std::string_view name_language, const std::vector<std::string>& name_languages) {
    // The main language goes first because order is preference: "fr" with further languages {"en",
    // "de"} gives the list fr, en, de.
    std::vector<std::string> codes{std::string(name_language)};
    codes.insert(codes.end(), name_languages.begin(), name_languages.end());
    return keywords::names_spec(codes);
}

std::string names_lang(const ServerState& state) {
    auto settings = keyword_settings_of(state);
    return names_lang(settings.name_language, settings.name_languages);
}

std::string keyword_lang(const ServerSettings& settings) {
    // The names spec is built first, since it is what keyword_lang_spec works with beside the
    // chosen keyword language; the leaf format is applied last, to the finished spec.
    auto names = keywords::strict_names_spec(names_lang(settings.name_language, settings.name_languages),
                                             settings.name_strict);
    return keywords::with_leaf_format(keywords::keyword_lang_spec(settings.keyword_language, names), "",
                                      settings.keyword_leaf_format_used);
}

std::string keyword_lang(const ServerState& state) { return keyword_lang(keyword_settings_of(state)); }

} // namespace server
