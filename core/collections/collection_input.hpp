// One Lightroom collection as the plug-in posts it with the collection sync: its id inside the
// catalog, its name, its place among the collection sets, its kind and its member photos.
#pragma once

#include <string>
#include <vector>

namespace collections {

struct CollectionInput {
    std::string lr_local_id;         ///< the collection's id inside its catalog
    std::string name;                ///< "" when not sent
    std::string set_path;            ///< parent collection sets joined with "/", "" at top level
    std::string kind;                ///< "smart" or "manual" as sent, "" when not sent
    std::vector<std::string> lr_ids; ///< member photos

    friend bool operator==(const CollectionInput&, const CollectionInput&) = default;
};

} // namespace collections
