// Chosen common names for keyword writers: none reach them in this build.
#include "desktop/server/name_choice.hpp"

namespace server {

std::optional<std::string> chosen_name_for_label_on(const ServerState&, const taxonomy::TaxonomyDb*,
                                                    std::string_view, std::string_view,
                                                    db::Connection&) {
    return std::nullopt;
}

} // namespace server
