// The keyword check's own reading of candidate lists and its verdicts, shared by the check and
// by the verdicts of one keyword species: memos of the texts one check meets again and again,
// and the verdicts over a canonical form that answers by value or by reference.
#pragma once

#include "desktop/keywords/keyword_check.hpp"

#include "core/common/quick_candidates.hpp"
#include "core/common/text_map.hpp"
#include "core/taxonomy/names.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {
// Named, not anonymous: the check and the verdicts both use them.

inline std::size_t kwcheck_word_count(std::string_view text) {
    return ::taxonomy::split_whitespace(text).size();
}

// Binomials of texts met again and again in one check (species names, candidate labels).
class BinomialMemo {
public:
    const std::string& of(const std::string& text) {
        auto it = known_.find(text);
        if (it == known_.end()) it = known_.emplace(text, binomial_of(text)).first;
        return it->second;
    }
    /// The binomials made so far (one text's each).
    std::vector<std::string> all() const {
        std::vector<std::string> out;
        out.reserve(known_.size());
        for (const auto& [text, binomial] : known_) out.push_back(binomial);
        return out;
    }

private:
    std::unordered_map<std::string, std::string> known_;
};

// Calls `fn(label, confidence)` for each element of a candidate list, in order, with the label
// as stored (not trimmed); elements without a string "label" are left out, a confidence that is
// no number counts 0. Text that is not a JSON array gives none.
template <class Fn> void for_each_candidate(std::string_view json_text, Fn&& fn) {
    // One scratch list a thread: no allocation a box for the usual lists.
    thread_local common::QuickCandidates quick(true);
    thread_local std::vector<common::CandidateView> plain;
    if (quick.read(json_text, plain)) {
        for (const auto& cand : plain)
            if (cand.label) fn(*cand.label, cand.confidence.value_or(0.0));
        return;
    }
    const auto parsed = nlohmann::json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return;
    for (const auto& item : parsed) {
        if (!item.is_object()) continue;
        const auto label = item.find("label");
        if (label == item.end() || !label->is_string()) continue;
        const auto confidence = item.find("confidence");
        const bool number = confidence != item.end() && confidence->is_number();
        fn(std::string_view(label->get_ref<const std::string&>()),
           number ? confidence->get<double>() : 0.0);
    }
}

// A candidate label as stored, trimmed and with its binomial, made once a check: the lists of a
// catalog repeat a few labels over and over.
struct LabelEntry {
    std::string label;                   ///< trimmed; blank labels are left out of the lists
    const std::string* binomial = nullptr; ///< into the binomial memo; null for a blank label
    const std::string* canonical = nullptr; ///< its binomial's canonical form, set for each catalog
};

class LabelMemo {
public:
    explicit LabelMemo(BinomialMemo& binomials) : binomials_(binomials) {}
    const LabelEntry& of(std::string_view stored) {
        auto it = known_.find(stored);
        if (it != known_.end()) return it->second;
        LabelEntry entry{::taxonomy::trim(stored)};
        if (!entry.label.empty()) entry.binomial = &binomials_.of(entry.label);
        return known_.emplace(std::string(stored), std::move(entry)).first->second;
    }
    /// Sets every label's canonical form by `canonical`, which answers by reference.
    template <class CanonicalOf> void resolve(const CanonicalOf& canonical) {
        for (auto& [stored, entry] : known_)
            if (entry.binomial) entry.canonical = &canonical(*entry.binomial);
    }

private:
    BinomialMemo& binomials_;
    common::TextMap<LabelEntry> known_;
};

// A candidate of the check's own reading: its label entry and confidence, nothing copied.
struct LeanCand {
    const LabelEntry* entry;
    double confidence;
};

// The canonical binomial of a candidate: looked up, or as resolved for its label.
template <class CanonicalOf> decltype(auto) canonical_of(const Cand& c, const CanonicalOf& canonical) {
    return canonical(c.binomial);
}
template <class CanonicalOf> const std::string& canonical_of(const LeanCand& c, const CanonicalOf&) {
    return *c.entry->canonical;
}

// A keyword species as the verdicts compare it: its canonical binomial, and whether that has
// the two words of a species.
struct KeywordKey {
    std::string canonical;
    bool two_words = false;
};

// `canonical` is a `Canonical`, or within one check a lookup that answers by reference.
template <class CanonicalOf>
KeywordKey keyword_key(const std::string& binomial, const CanonicalOf& canonical) {
    KeywordKey key{std::string(canonical(binomial))};
    key.two_words = kwcheck_word_count(key.canonical) >= 2;
    return key;
}

// A verdict against candidates with the contradicting candidate left in place: the first one.
struct KeyVerdict {
    enum class Kind { contradicts, confirms, undecided } kind = Kind::undecided;
    std::optional<std::size_t> keyword_rank;
    std::optional<double> keyword_confidence;
};

template <class C, class CanonicalOf>
KeyVerdict judge_key(const KeywordKey& key, std::span<const C> candidates, const CanonicalOf& canonical) {
    const std::string& k = key.canonical;
    if (candidates.empty()) return {};
    if (!key.two_words) return {};
    const C& top = candidates.front();
    if (canonical_of(top, canonical) == k) return {KeyVerdict::Kind::confirms};
    if (top.confidence < 0.8) return {};
    KeyVerdict out{KeyVerdict::Kind::contradicts};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (canonical_of(candidates[i], canonical) != k) continue;
        if (candidates[i].confidence >= 0.1) return {};
        out.keyword_rank = i;
        out.keyword_confidence = candidates[i].confidence;
        break;
    }
    return out;
}

// A confirmed detection's verdict from the binomials of its validated species and of the
// keyword species; a contradiction reports the validated species at confidence 1.
template <class CanonicalOf>
KeyVerdict judge_validated(const std::string& validated_binomial, const std::string& keyword_binomial,
                           const CanonicalOf& canonical) {
    const std::string& v = validated_binomial;
    if (kwcheck_word_count(v) < 2) return {};
    if (v.ends_with(" sp.") || v.ends_with(" sp")) return {};
    if (canonical(v) == canonical(keyword_binomial)) return {KeyVerdict::Kind::confirms};
    return {KeyVerdict::Kind::contradicts};
}

} // namespace server
