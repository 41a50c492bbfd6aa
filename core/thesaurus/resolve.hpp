// The thesaurus name matcher: decides for every leaf which species (or regional form) it stands
// for, asking the taxonomy only through `NameLookup`; and the small name tests it is built on.
#pragma once

#include "core/common/result.hpp"
#include "core/thesaurus/leaves.hpp"
#include "core/thesaurus/records.hpp"

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace thesaurus {

using CandidateMap = std::unordered_map<std::string, std::vector<ThesaurusCandidate>>;
using FormsMap = std::unordered_map<std::string, std::vector<std::string>>;
/// A misspelt keyword and the order it is looked for in.
using NearAsk = std::pair<std::string, std::string>;
using NearMap = std::map<NearAsk, std::vector<ThesaurusCandidate>>;

/// The taxonomy questions of the matcher. Every operation may fail; the matcher stops at the
/// first error and returns it unchanged.
class NameLookup {
public:
    virtual ~NameLookup() = default;
    /// Candidates of each name (looked up as passed); names without a match are absent.
    virtual Result<CandidateMap> species(const std::vector<std::string>& names) const = 0;
    /// The names of the list that name a taxon above species rank.
    virtual Result<std::unordered_set<std::string>> higher_ranks(const std::vector<std::string>& names) const = 0;
    /// For each (name, order) asked, the species of the order with a name one edit away from the
    /// name; asks without any are absent.
    virtual Result<NearMap> near_species(const std::vector<NearAsk>& asks) const = 0;
    /// Trinomials of the regional forms of each species.
    virtual Result<FormsMap> forms_of(const std::vector<std::string>& species) const = 0;
};

/// One verdict per leaf, in leaf order; the lookup's first error otherwise (no verdicts).
Result<std::vector<Resolution>> resolve(const std::vector<ThesaurusLeaf>& leaves, const NameLookup& lookup);

/// The cleaned text, then the inside, before and after of each kind of bracket; no duplicates,
/// no empty names. Never fails.
std::vector<std::string> name_candidates(std::string_view text);
/// Names of a leaf: its keyword's candidates, those of its " ou " / " or " pieces, then those of
/// its synonyms; the first is the cleaned keyword. Never fails.
std::vector<std::string> leaf_names(const ThesaurusLeaf& leaf);
/// Two or three words: a capitalised lower-case genus and lower-case epithets (hyphens allowed).
bool looks_binomial(std::string_view text);
/// Whether the second words of both texts share four leading characters or are less than three
/// edits apart (lower-cased); false when either has a single word.
bool same_epithet(std::string_view a, std::string_view b);
/// `same_epithet` with the candidate's species, or with genus + form epithet of its trinomial.
bool same_epithet_as(std::string_view name, const ThesaurusCandidate& candidate);

} // namespace thesaurus
