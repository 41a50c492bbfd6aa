// Language cascades: the user's, the one a page request names, and their expanded forms.
#include "desktop/keywords/name_cascade.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/app_state.hpp"

#include <algorithm>

namespace server {

std::vector<std::string> name_cascade_on(db::Connection& conn, std::string_view name_language) {
    std::vector<std::string> cascade{std::string(name_language)};
    // Read afresh each time: this cascade has neither the count nor the length limit of the
    // in-memory list.
    const std::string stored = database_migrations::get_setting(conn, "name_languages", "");
    std::string_view rest = stored;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = common::trim_unicode(rest.substr(0, comma));
        const bool seen = std::any_of(cascade.begin(), cascade.end(), [&](const std::string& code) {
            return common::equals_ascii_nocase(code, piece);
        });
        if (!piece.empty() && !seen) cascade.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return cascade;
}

std::string current_name_language(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return "en";
    return app->settings.with([](const ServerSettings& s) { return s.name_language; });
}

std::vector<std::string> name_cascade(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return {"en"};
    auto guard = app->db.writer.lock();
    return name_cascade_on(guard.conn(), current_name_language(state));
}

std::vector<std::string> parse_names_param(const std::optional<std::string>& param) {
    std::vector<std::string> pieces;
    if (!param) return pieces;
    for (const std::string_view piece : common::split_trimmed(*param, ","))
        pieces.emplace_back(piece);
    return pieces;
}

std::vector<std::string> cascade_from(std::optional<std::string> langs,
                                      std::optional<std::string> lang) {
    std::vector<std::string> cascade = parse_names_param(langs);
    if (!cascade.empty()) return cascade;
    return {lang ? std::move(*lang) : std::string("en")};
}

std::vector<std::string> choice_cascade(const taxonomy::TaxonomyDb& tax,
                                        const std::vector<std::string>& cascade) {
    auto expanded = tax.expanded_cascade(cascade);
    if (!expanded) return cascade;
    return std::move(*expanded);
}

} // namespace server
