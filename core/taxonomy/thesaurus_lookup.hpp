// The taxonomy as the thesaurus matcher's name lookup.
#pragma once

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/thesaurus/resolve.hpp"

namespace taxonomy {

/// `thesaurus::NameLookup` over a taxonomy handle (which must outlive it); each operation
/// forwards to the `thesaurus_*` method of `TaxonomyDb` and returns what it returns.
class ThesaurusLookup final : public thesaurus::NameLookup {
public:
    explicit ThesaurusLookup(const TaxonomyDb& db) : db_(db) {}
    Result<thesaurus::CandidateMap> species(const std::vector<std::string>& names) const override;
    Result<std::unordered_set<std::string>> higher_ranks(const std::vector<std::string>& names) const override;
    Result<thesaurus::NearMap> near_species(const std::vector<thesaurus::NearAsk>& asks) const override;
    Result<thesaurus::FormsMap> forms_of(const std::vector<std::string>& species) const override;

private:
    const TaxonomyDb& db_;
};

} // namespace taxonomy
