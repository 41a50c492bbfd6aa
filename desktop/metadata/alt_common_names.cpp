// Alternative-language common names of metadata subjects.
#include "desktop/metadata/alt_common_names.hpp"

#include "core/common/text.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <algorithm>

namespace server {

void alt_common_names(const taxonomy::TaxonomyDb& tax, metadata_sync::PhotoFacts& facts,
                      const database_migrations::SpeciesChoices& choices) {
    if (facts.alt_languages.empty() || facts.subjects.empty()) return;
    std::vector<std::string> binomials;
    for (const auto& subject : facts.subjects)
        if (subject.scientific_name) binomials.push_back(*subject.scientific_name);
    std::sort(binomials.begin(), binomials.end());
    binomials.erase(std::unique(binomials.begin(), binomials.end()), binomials.end());
    std::map<std::string, std::int64_t> node_ids;
    if (!choices.empty()) {
        if (auto ids = tax.node_ids_for(binomials)) node_ids = std::move(*ids);
    }
    for (const std::string& language : facts.alt_languages) {
        auto chain = tax.language_chain(language);
        const std::vector<std::string> codes = chain ? *chain : std::vector<std::string>{language};
        auto names = tax.common_names_language(binomials, language);
        for (auto& subject : facts.subjects) {
            if (!subject.scientific_name) continue;
            const std::string& binomial = *subject.scientific_name;
            std::optional<std::string> candidate;
            if (auto id = node_ids.find(binomial); id != node_ids.end()) {
                for (const std::string& code : codes) {
                    auto chosen = choices.find({id->second, code});
                    if (chosen != choices.end()) {
                        candidate = chosen->second;
                        break;
                    }
                }
            }
            if (!candidate && names) {
                if (auto it = names->find(binomial); it != names->end()) candidate = it->second;
            }
            if (!candidate) continue;
            const std::string_view trimmed = common::trim_unicode(*candidate);
            if (!trimmed.empty()) subject.alt_common[language] = std::string(trimmed);
        }
    }
}

} // namespace server
