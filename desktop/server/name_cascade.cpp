// Expanded name cascades.
#include "desktop/server/name_cascade.hpp"

#include "core/taxonomy/taxonomy_db.hpp"

namespace server {

std::vector<std::string> choice_cascade(const taxonomy::TaxonomyDb& tax,
                                        const std::vector<std::string>& cascade) {
    auto expanded = tax.expanded_cascade(cascade);
    if (!expanded) return cascade;
    return std::move(*expanded);
}

} // namespace server
