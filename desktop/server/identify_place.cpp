#include "desktop/server/identify_place.hpp"

#include "core/lrcat/catalog.hpp"

#include <vector>

namespace server {

lrcat::IptcPlace identify_place(const ServerState&, const std::optional<std::string>& catalog_path,
                                std::string_view lr_id, const lrcat::IptcPlace& sent) {
    if (!catalog_path || catalog_path->empty()) return sent;
    auto conn = lrcat::open_sqlite_immutable(*catalog_path);
    if (!conn) return sent;
    const std::vector<std::string> ids{std::string(lr_id)};
    auto places = lrcat::read_places(*conn, ids);
    if (!places) return sent;
    auto found = places->find(ids.front());
    if (found == places->end()) return sent;
    lrcat::IptcPlace place = found->second;
    if (sent.country) place.country = sent.country;
    return place;
}

} // namespace server
