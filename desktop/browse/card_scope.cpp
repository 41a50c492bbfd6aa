// Building a scope from the request texts.
#include "desktop/browse/card_scope.hpp"

#include "core/common/text.hpp"
#include "desktop/browse/scope_sql.hpp"

namespace server {
namespace {

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text || common::trim_ascii(*text).empty()) return std::nullopt;
    return text;
}

} // namespace

std::vector<std::string> split_list(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string_view rest = *text;
    for (;;) {
        std::size_t bar = rest.find('|');
        std::string_view piece = common::trim_ascii(rest.substr(0, bar));
        if (!piece.empty()) out.emplace_back(piece);
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return out;
}

CardScope CardScope::from_parts(const std::optional<std::string>& catalog,
                                const std::optional<std::string>& from,
                                const std::optional<std::string>& to,
                                const std::optional<std::string>& places,
                                const std::optional<std::string>& lens,
                                const std::optional<std::string>& camera) {
    CardScope scope;
    scope.catalog = non_blank(catalog);
    scope.from = normalize_bound(non_blank(from), false);
    scope.to = normalize_bound(non_blank(to), true);
    scope.places = split_list(places);
    scope.lens = split_list(lens);
    scope.camera = split_list(camera);
    return scope;
}

} // namespace server
