// Species keys and the keyword list of a keyword audit.
#include "desktop/keywords/audit_state.hpp"

#include "core/common/text.hpp"

namespace server {

std::string audit_species_key(std::string_view validated_species) {
    return std::string(
        common::trim_unicode(validated_species.substr(0, validated_species.find('('))));
}

void add_audit_keyword(std::map<std::string, std::string, std::less<>>& keyword_species,
                       std::vector<std::string>& keywords, std::string_view keyword,
                       std::string_view species_key) {
    if (common::trim_unicode(keyword).empty()) return;
    auto [it, inserted] = keyword_species.try_emplace(std::string(keyword), species_key);
    if (inserted)
        keywords.emplace_back(keyword);
    else
        it->second = std::string(species_key);
}

} // namespace server
