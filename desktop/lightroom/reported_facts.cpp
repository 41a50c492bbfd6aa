// The plug-in's keyword and field reports, keyed by catalog and photo in the two state maps.
#include "desktop/lightroom/reported_facts.hpp"

#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// Catalog names and photo ids hold no control characters: the unit separator joins them.
constexpr char kReportKeySeparator = '\x1f';

std::string catalog_prefix(std::string_view catalog) {
    std::string key(catalog);
    key += kReportKeySeparator;
    return key;
}

std::string open_key(AppState& app, std::string_view lr_id) {
    return catalog_prefix(app.lr_open_catalog.get().value_or("")) + std::string(lr_id);
}

template <class Map> void erase_prefix(Map& map, const std::string& prefix) {
    for (auto it = map.lower_bound(prefix); it != map.end() && it->first.starts_with(prefix);)
        it = map.erase(it);
}

} // namespace

void store_reported(AppState& app, std::string_view lr_id, std::vector<std::string> keywords,
                    const nlohmann::json* fields) {
    const std::string key = open_key(app, lr_id);
    app.reported_keywords.with([&](auto& map) { map[key] = std::move(keywords); });
    if (fields) app.reported_fields.with([&](auto& map) { map[key] = *fields; });
}

std::optional<std::vector<std::string>> take_reported(AppState& app, std::string_view lr_id,
                                                      nlohmann::json& fields) {
    const std::string key = open_key(app, lr_id);
    auto keywords = app.reported_keywords.with(
        [&](auto& map) -> std::optional<std::vector<std::string>> {
            auto found = map.find(key);
            if (found == map.end()) return std::nullopt;
            auto out = std::move(found->second);
            map.erase(found);
            return out;
        });
    // Field values without keywords stay until their keywords arrive.
    if (!keywords) return std::nullopt;
    app.reported_fields.with([&](auto& map) {
        auto found = map.find(key);
        if (found == map.end()) return;
        fields = std::move(found->second);
        map.erase(found);
    });
    return keywords;
}

void forget_reported(AppState& app, std::string_view lr_id) {
    const std::string key = open_key(app, lr_id);
    app.reported_keywords.with([&](auto& map) { map.erase(key); });
    app.reported_fields.with([&](auto& map) { map.erase(key); });
}

void forget_reported_catalog(AppState& app, std::string_view catalog) {
    const std::string prefix = catalog_prefix(catalog);
    app.reported_keywords.with([&](auto& map) { erase_prefix(map, prefix); });
    app.reported_fields.with([&](auto& map) { erase_prefix(map, prefix); });
}

} // namespace server
