/*
 * Looks up a photo's place in the Lightroom catalog, with the place sent in the request as the
 * fallback. identify_place asks catalog_places for a single id, and each failure on the way
 * returns the sent place unchanged.
 */
#include "desktop/ingest/identify_place.hpp"

#include "core/common/text.hpp"
#include "desktop/server/app_state.hpp"

#include <cstdio>
#include <vector>

namespace server {

std::optional<std::unordered_map<std::string, lrcat::IptcPlace>>
catalog_places(CatalogPlaceReads& reads, const std::string& catalog_path,
               std::span<const std::string> lr_ids) {
    // Declared before the connection, so the connection is destroyed first and the next reader
    // waits until it is gone.
    std::lock_guard lock(reads.mutex);
    auto conn = lrcat::open_catalog(catalog_path);
    if (!conn) return std::nullopt;
    auto places = lrcat::read_places(*conn, lr_ids);
    if (!places) {
        std::fprintf(stderr, "[wrenlo] lieux du catalogue %s illisibles (%s)\n",
                     common::debug_quoted(catalog_path).c_str(), places.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*places);
}

lrcat::IptcPlace identify_place(const ServerState& state,
                                const std::optional<std::string>& catalog_path,
                                std::string_view lr_id, const lrcat::IptcPlace& sent) {
    if (!catalog_path || catalog_path->empty()) return sent;
    AppState* app = state.app();
    if (!app) return sent;
    const std::vector<std::string> ids{std::string(lr_id)};
    auto places = catalog_places(app->catalog_place_reads, *catalog_path, ids);
    if (!places) return sent;
    auto found = places->find(ids.front());
    if (found == places->end()) return sent;
    // The catalog's place is taken whole: a city that was sent but is absent there is not carried
    // over.
    lrcat::IptcPlace place = found->second;
    if (sent.country) place.country = sent.country;
    return place;
}

} // namespace server
