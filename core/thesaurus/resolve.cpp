// Matching thesaurus leaves to taxa: leaf names, candidate lists, species of the keyword above
// a group of siblings, regional forms, higher ranks and one-edit spelling within an order.
#include "core/thesaurus/resolve.hpp"

#include "core/common/text.hpp"
#include "core/taxonomy/names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

namespace thesaurus {
namespace {

// Code points of UTF-8 text; an invalid sequence reads as U+FFFD.
std::vector<UChar32> epithet_code_points(std::string_view text) {
    std::vector<UChar32> out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

bool binomial_lower_letter(UChar32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xAA && u_isULowercase(c));
}

bool binomial_upper_letter(UChar32 c) {
    return (c >= 'A' && c <= 'Z') || u_isUUppercase(c);
}

std::size_t epithet_edit_distance(const std::vector<UChar32>& a, const std::vector<UChar32>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string clean_thesaurus_name(std::string_view text) {
    std::string_view view = common::trim_unicode(text);
    auto edge = [](char c) { return c == ',' || c == '-' || c == ';'; };
    while (!view.empty() && edge(view.front())) view.remove_prefix(1);
    while (!view.empty() && edge(view.back())) view.remove_suffix(1);
    return std::string(common::trim_unicode(view));
}

void add_thesaurus_name(std::vector<std::string>& names, std::string name) {
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(std::move(name));
}

std::size_t keyword_alnum_count(std::string_view text) {
    std::size_t count = 0;
    for (UChar32 c : epithet_code_points(text))
        if (u_isUAlphabetic(c) || u_isdigit(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) ++count;
    return count;
}

// The candidate list of a leaf's names (see `resolve`): taxa in first-seen order, exact only
// through the first name, species matches outranking form matches.
std::vector<ThesaurusCandidate> leaf_candidate_list(const std::vector<std::string>& names, const CandidateMap& answers) {
    std::vector<ThesaurusCandidate> out;
    for (std::size_t n = 0; n < names.size(); ++n) {
        auto it = answers.find(names[n]);
        if (it == answers.end()) continue;
        for (const auto& candidate : it->second) {
            const bool exact = candidate.exact && n == 0;
            auto same = std::find_if(out.begin(), out.end(),
                                     [&](const ThesaurusCandidate& c) { return same_taxon(c, candidate); });
            if (same != out.end()) {
                if (exact) same->exact = true;
            } else {
                out.push_back(candidate);
                out.back().exact = exact;
            }
        }
    }
    if (std::any_of(out.begin(), out.end(), [](const ThesaurusCandidate& c) { return !c.form; }))
        std::erase_if(out, [](const ThesaurusCandidate& c) { return c.form.has_value(); });
    return out;
}

Resolution take_verdict(const ThesaurusCandidate& candidate, MatchMethod method) {
    Resolution out;
    out.candidate = candidate;
    out.status = LeafStatus::resolved;
    out.method = method;
    return out;
}

Resolution take_candidate_verdict(const ThesaurusCandidate& candidate) {
    return take_verdict(candidate, candidate.exact ? MatchMethod::exact : MatchMethod::normalized);
}

Resolution unresolved_verdict(std::optional<ThesaurusCandidate> suggestion, std::optional<std::string> warning) {
    Resolution out;
    out.suggestion = std::move(suggestion);
    out.warning = std::move(warning);
    return out;
}

std::vector<std::string> thesaurus_words(std::string_view text) { return taxonomy::split_whitespace(text); }

// The verdict of a leaf from its candidates `c` and the species `p` above it; nothing for a
// leaf with neither (it goes on to the higher-rank and spelling checks).
std::optional<Resolution> first_leaf_decision(const std::vector<ThesaurusCandidate>& c,
                                         const std::optional<ThesaurusCandidate>& p,
                                         std::string_view keyword, const FormsMap& forms) {
    if (c.size() == 1) {
        const auto& one = c.front();
        if (!p) return take_candidate_verdict(one);
        if (one.scientific == p->scientific) {
            if (!p->form) return take_candidate_verdict(one);
            if (!one.form) return take_verdict(*p, MatchMethod::sibling);
            if (*one.form == *p->form) return take_candidate_verdict(one);
            return unresolved_verdict(p, "siblings_disagree");
        }
        if (!one.form && same_epithet_as(one.scientific, *p)) return take_candidate_verdict(one);
        return unresolved_verdict(p, "siblings_disagree");
    }
    if (c.size() >= 2) {
        if (!p) return Resolution::ambiguous(std::nullopt, c);
        auto same = std::find_if(c.begin(), c.end(), [&](const ThesaurusCandidate& x) { return same_taxon(x, *p); });
        if (same != c.end()) return take_verdict(*same, MatchMethod::sibling);
        return Resolution::ambiguous(p, c);
    }
    if (!p) return std::nullopt;
    const bool binomial = looks_binomial(keyword);
    if (binomial && same_epithet_as(keyword, *p)) return take_verdict(*p, MatchMethod::sibling);
    if (!p->form && binomial) {
        if (auto it = forms.find(p->scientific); it != forms.end() && !it->second.empty()) {
            const auto keyword_words = thesaurus_words(keyword);
            const std::string epithet = common::lower_unicode(keyword_words[1]);
            std::optional<std::string> match;
            std::size_t matches = 0;
            for (const auto& trinomial : it->second) {
                auto parts = thesaurus_words(trinomial);
                if (parts.size() >= 3 && common::lower_unicode(parts[2]) == epithet) {
                    ++matches;
                    match = trinomial;
                }
            }
            if (matches == 1) {
                ThesaurusCandidate form = *p;
                form.form = match;
                return take_verdict(form, MatchMethod::sibling);
            }
        }
    }
    return unresolved_verdict(p, std::nullopt);
}

// Path keys of the proper prefixes of a leaf (lengths 1 .. n-1), shortest first.
std::vector<std::string> leaf_prefix_keys(const std::vector<std::string>& segments) {
    std::vector<std::string> out;
    std::string key;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        if (i > 0) key += '|';
        key += common::lower_unicode(common::trim_unicode(segments[i]));
        out.push_back(key);
    }
    return out;
}

} // namespace

std::vector<std::string> name_candidates(std::string_view text) {
    std::vector<std::string> out;
    add_thesaurus_name(out, clean_thesaurus_name(text));
    constexpr std::pair<char, char> kBrackets[] = {{'(', ')'}, {'{', '}'}, {'[', ']'}};
    for (auto [open, close] : kBrackets) {
        auto first = text.find(open);
        auto last = text.rfind(close);
        if (first == std::string_view::npos || last == std::string_view::npos || first >= last) continue;
        add_thesaurus_name(out, clean_thesaurus_name(text.substr(first + 1, last - first - 1)));
        add_thesaurus_name(out, clean_thesaurus_name(text.substr(0, first)));
        add_thesaurus_name(out, clean_thesaurus_name(text.substr(last + 1)));
    }
    return out;
}

std::vector<std::string> leaf_names(const ThesaurusLeaf& leaf) {
    const std::string keyword = leaf.segments.empty() ? std::string() : leaf.segments.back();
    std::vector<std::string> out = name_candidates(keyword);
    for (std::string_view separator : {" ou ", " or "}) {
        if (keyword.find(separator) == std::string::npos) continue;
        std::size_t start = 0;
        while (true) {
            auto at = keyword.find(separator, start);
            std::string_view piece = std::string_view(keyword).substr(start, at == std::string::npos ? std::string::npos : at - start);
            for (auto& name : name_candidates(piece)) add_thesaurus_name(out, std::move(name));
            if (at == std::string::npos) break;
            start = at + separator.size();
        }
    }
    for (const auto& synonym : leaf.synonyms)
        for (auto& name : name_candidates(synonym)) add_thesaurus_name(out, std::move(name));
    return out;
}

bool looks_binomial(std::string_view text) {
    const auto words = thesaurus_words(text);
    if (words.size() < 2 || words.size() > 3) return false;
    const auto genus = epithet_code_points(words[0]);
    if (genus.empty() || !binomial_upper_letter(genus[0])) return false;
    for (std::size_t i = 1; i < genus.size(); ++i)
        if (!binomial_lower_letter(genus[i])) return false;
    for (std::size_t w = 1; w < words.size(); ++w)
        for (UChar32 c : epithet_code_points(words[w]))
            if (!binomial_lower_letter(c) && c != '-') return false;
    return true;
}

bool same_epithet(std::string_view a, std::string_view b) {
    const auto words_a = thesaurus_words(a);
    const auto words_b = thesaurus_words(b);
    if (words_a.size() < 2 || words_b.size() < 2) return false;
    const auto ea = epithet_code_points(common::lower_unicode(words_a[1]));
    const auto eb = epithet_code_points(common::lower_unicode(words_b[1]));
    std::size_t common = 0;
    while (common < ea.size() && common < eb.size() && ea[common] == eb[common]) ++common;
    if (common >= 4) return true;
    return epithet_edit_distance(ea, eb) < 3;
}

bool same_epithet_as(std::string_view name, const ThesaurusCandidate& candidate) {
    if (same_epithet(name, candidate.scientific)) return true;
    if (!candidate.form) return false;
    const auto parts = thesaurus_words(*candidate.form);
    if (parts.size() < 3) return false;
    const auto genus_words = thesaurus_words(candidate.scientific);
    const std::string genus = genus_words.empty() ? std::string() : genus_words[0];
    return same_epithet(name, genus + " " + parts[2]);
}

Result<std::vector<Resolution>> resolve(const std::vector<ThesaurusLeaf>& leaves, const NameLookup& lookup) {
    // 1. Every name of every leaf and of the keyword above it, asked in one species query.
    std::vector<std::vector<std::string>> names(leaves.size());
    std::vector<std::string> query;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        names[i] = leaf_names(leaves[i]);
        query.insert(query.end(), names[i].begin(), names[i].end());
        const auto& segments = leaves[i].segments;
        if (segments.size() >= 2) {
            auto above = name_candidates(segments[segments.size() - 2]);
            query.insert(query.end(), above.begin(), above.end());
        }
    }
    std::sort(query.begin(), query.end());
    query.erase(std::unique(query.begin(), query.end()), query.end());
    auto answers = lookup.species(query);
    if (!answers) return std::unexpected(answers.error());

    // 2. Candidates of each leaf.
    std::vector<std::vector<ThesaurusCandidate>> candidates(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) candidates[i] = leaf_candidate_list(names[i], *answers);

    // 3. Species of the keyword above each group of siblings.
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    std::vector<std::string> group_order;
    std::vector<std::optional<std::string>> parent_key(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const auto& segments = leaves[i].segments;
        if (segments.size() < 2) continue;
        std::vector<std::string> above(segments.begin(), segments.end() - 1);
        std::string key = path_key(above);
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh) group_order.push_back(key);
        it->second.push_back(i);
        parent_key[i] = std::move(key);
    }
    std::unordered_map<std::string, ThesaurusCandidate> parents;
    for (const auto& key : group_order) {
        const auto& members = groups[key];
        const auto& first = leaves[members.front()].segments;
        auto own = leaf_candidate_list(name_candidates(first[first.size() - 2]), *answers);
        if (own.size() == 1) {
            parents.emplace(key, own.front());
            continue;
        }
        if (members.size() >= 4) continue;
        std::vector<const ThesaurusCandidate*> alone;
        for (std::size_t m : members)
            if (candidates[m].size() == 1) alone.push_back(&candidates[m].front());
        if (alone.size() >= 2 && std::all_of(alone.begin(), alone.end(), [&](const ThesaurusCandidate* c) {
                return same_taxon(*c, *alone.front());
            }))
            parents.emplace(key, *alone.front());
    }

    // 4. Regional forms of the parent species.
    std::vector<std::string> species;
    for (const auto& [key, parent] : parents)
        if (!parent.form) species.push_back(parent.scientific);
    std::sort(species.begin(), species.end());
    species.erase(std::unique(species.begin(), species.end()), species.end());
    auto forms = lookup.forms_of(species);
    if (!forms) return std::unexpected(forms.error());

    // 5. First decision.
    std::vector<Resolution> out(leaves.size());
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        std::optional<ThesaurusCandidate> parent;
        if (parent_key[i])
            if (auto it = parents.find(*parent_key[i]); it != parents.end()) parent = it->second;
        const std::string keyword = leaves[i].segments.empty() ? std::string() : leaves[i].segments.back();
        if (auto decided = first_leaf_decision(candidates[i], parent, keyword, *forms))
            out[i] = std::move(*decided);
        else
            open.push_back(i);
    }
    if (open.empty()) return out;

    // 6. Higher ranks, then one-edit spelling within the order that dominates the branch.
    std::vector<std::string> open_names;
    for (std::size_t i : open) open_names.insert(open_names.end(), names[i].begin(), names[i].end());
    auto higher = lookup.higher_ranks(open_names);
    if (!higher) return std::unexpected(higher.error());

    std::unordered_map<std::string, std::map<std::string, std::size_t>> order_counts;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (!out[i].candidate || out[i].candidate->order.empty()) continue;
        for (auto& key : leaf_prefix_keys(leaves[i].segments)) ++order_counts[std::move(key)][out[i].candidate->order];
    }
    auto dominant = [&](const std::string& key) -> std::optional<std::string> {
        auto it = order_counts.find(key);
        if (it == order_counts.end()) return std::nullopt;
        std::size_t total = 0, best = 0;
        const std::string* best_order = nullptr;
        for (const auto& [order, count] : it->second) {
            total += count;
            if (count > best) {
                best = count;
                best_order = &order;
            }
        }
        if (total > 2 && static_cast<double>(best) >= 0.8 * static_cast<double>(total)) return *best_order;
        return std::nullopt;
    };

    // The spelling checks of every open leaf go to the taxonomy in one request.
    std::vector<std::pair<std::size_t, NearAsk>> spelled;
    for (std::size_t i : open) {
        if (std::any_of(names[i].begin(), names[i].end(), [&](const std::string& n) { return higher->contains(n); })) {
            out[i] = Resolution{};
            out[i].status = LeafStatus::not_species;
            continue;
        }
        const auto& segments = leaves[i].segments;
        if (segments.size() < 2 || keyword_alnum_count(segments.back()) < 6) continue;
        const auto prefixes = leaf_prefix_keys(segments);
        for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
            auto order = dominant(*it);
            if (!order) continue;
            spelled.emplace_back(i, NearAsk{segments.back(), std::move(*order)});
            break;
        }
    }
    if (spelled.empty()) return out;
    std::vector<NearAsk> asks;
    asks.reserve(spelled.size());
    for (const auto& [i, ask] : spelled) asks.push_back(ask);
    std::sort(asks.begin(), asks.end());
    asks.erase(std::unique(asks.begin(), asks.end()), asks.end());
    auto near = lookup.near_species(asks);
    if (!near) return std::unexpected(near.error());
    for (const auto& [i, ask] : spelled)
        if (auto it = near->find(ask); it != near->end() && it->second.size() == 1)
            out[i] = take_verdict(it->second.front(), MatchMethod::spelling);
    return out;
}

} // namespace thesaurus
