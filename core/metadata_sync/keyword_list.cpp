// Keyword list resolution over the template resolver.
#include "core/metadata_sync/keyword_list.hpp"

#include "core/common/text.hpp"

#include <algorithm>

namespace metadata_sync {

namespace {

// The first spelling wins: after "Fox", a later "fox" is dropped. Letters outside ASCII are
// compared as they are, so "É" and "é" stay two keywords.
void kwl_add_keyword(std::vector<std::string>& keywords, std::string_view candidate) {
    const std::string_view trimmed = common::trim_unicode(candidate);
    if (trimmed.empty()) return;
    for (const std::string& kept : keywords)
        if (common::equals_ascii_nocase(kept, trimmed)) return;
    keywords.emplace_back(trimmed);
}

void kwl_add_warning(std::vector<TokenWarning>& warnings, const TokenWarning& warning) {
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
        warnings.push_back(warning);
}

bool kwl_global_token_kept(std::string_view token) {
    return token == "date" || token == "lens" || token == "camera" || token == "location" ||
           token == "focal-length" || token == "subject-count";
}

// A language token counts as a subject token whatever its code, even when that language is not
// among the photo's allowed ones.
bool kwl_subject_token(std::string_view token) {
    static constexpr std::string_view subject_tokens[] = {
        "common-name", "synonyms", "specie", "genus", "family",
        "order",       "class",    "species-summary", "common-name-summary"};
    return std::find(std::begin(subject_tokens), std::end(subject_tokens), token) !=
               std::end(subject_tokens) ||
           split_alt_token(token).has_value();
}

/// The global item without its subject tokens (each reported once as not global).
std::string kwl_rewrite_global_item(std::string_view item, std::vector<TokenWarning>& warnings) {
    std::string out;
    std::string_view rest = item;
    for (;;) {
        const auto open = rest.find('{');
        const auto close = open == std::string_view::npos ? open : rest.find('}', open);
        if (close == std::string_view::npos) {
            out += rest;
            return out;
        }
        // The token starts at the last '{' before the '}', just as in resolve_template, so both
        // see the same tokens. In "{a {genus}" the text "{a " is copied as it stands and the token
        // is "genus".
        const auto start = rest.rfind('{', close);
        out += rest.substr(0, start);
        const std::string_view token = rest.substr(start + 1, close - start - 1);
        if (kwl_subject_token(token) && !kwl_global_token_kept(token)) {
            kwl_add_warning(warnings, TokenWarning::not_global(std::string(token)));
        } else {
            // Names that are no subject token pass through with their braces, including misspelled
            // ones; resolve_template then reports those as unknown.
            out += rest.substr(start, close - start + 1);
        }
        rest = rest.substr(close + 1);
    }
}

} // namespace

KeywordList resolve_keyword_list(std::string_view keyword_template, std::string_view global_template,
                                 const PhotoFacts& facts, const ResolveContext& context) {
    KeywordList out;
    // The groups come largest first, so the keywords of the most frequent subject lead the list.
    const auto groups = groupes(facts.subjects);
    const auto items = common::split_trimmed(keyword_template, ",");
    std::vector<std::pair<std::string, std::vector<std::string>>> missing;
    for (const auto& [subject, count] : groups) {
        const std::string label = libelle(subject);
        PhotoFacts group_facts = facts;
        // The copy holds one subject, repeated as often as it was detected. The resolver therefore
        // sees a single group: `several` warnings and the multi policy can't come into play, while
        // counts stay right. Three foxes and a wolf give "3 × Red Fox" in one pass and "1 × Wolf"
        // in the next.
        group_facts.subjects.assign(count, subject);
        for (std::string_view item : items) {
            // Only an item that is exactly this token yields one keyword per synonym. Inside a
            // longer item the resolver joins the synonyms with commas into one text.
            if (item == "{synonyms}") {
                for (const std::string& synonym : subject.synonyms)
                    kwl_add_keyword(out.keywords, synonym);
                continue;
            }
            const Resolution resolution = resolve_template(item, group_facts, context);
            bool blocked = false;
            for (const TokenWarning& warning : resolution.warnings) {
                // A well-formed language token is unknown when its language is not allowed. The
                // resolver leaves such a token in the text, so the item is blocked to keep
                // "{common-name:de}" out of the keywords.
                if (warning.kind == TokenWarning::Kind::unknown && split_alt_token(warning.token))
                    blocked = true;
                if (warning.kind == TokenWarning::Kind::missing) {
                    // Missing tokens are held back until every group has run, because only then is
                    // it known whether the value is lacking for all subjects or for some.
                    auto entry = std::find_if(missing.begin(), missing.end(),
                                              [&](const auto& e) { return e.first == warning.token; });
                    if (entry == missing.end()) {
                        missing.emplace_back(warning.token, std::vector<std::string>{});
                        entry = std::prev(missing.end());
                    }
                    auto& labels = entry->second;
                    if (std::find(labels.begin(), labels.end(), label) == labels.end())
                        labels.push_back(label);
                } else {
                    kwl_add_warning(out.warnings, warning);
                }
            }
            if (resolution.value && !blocked) kwl_add_keyword(out.keywords, *resolution.value);
        }
    }
    // With two groups, a token missing for both becomes one plain `missing` warning; missing for
    // one, it becomes `missing_for` with that subject's label.
    for (auto& [token, labels] : missing) {
        kwl_add_warning(out.warnings, labels.size() == groups.size()
                                          ? TokenWarning::missing_of(token)
                                          : TokenWarning::missing_for(token, labels));
    }
    // Global items resolve once against the whole photo, after the subject keywords, so a
    // duplicate keeps its earlier place. An item that was only "{genus}" is empty after rewriting
    // and adds nothing.
    for (std::string_view item : common::split_trimmed(global_template, ",")) {
        const std::string rewritten = kwl_rewrite_global_item(item, out.warnings);
        const Resolution resolution = resolve_template(rewritten, facts, context);
        for (const TokenWarning& warning : resolution.warnings)
            kwl_add_warning(out.warnings, warning);
        if (resolution.value) kwl_add_keyword(out.keywords, *resolution.value);
    }
    return out;
}

} // namespace metadata_sync
