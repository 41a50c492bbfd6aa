// Template resolution: the token vocabulary, grouping and summaries of a photo's subjects, the
// language-specific name tokens and the warnings the page is shown. Pure: reads only its
// arguments.
#pragma once

#include "core/metadata_sync/field_config.hpp"
#include "core/metadata_sync/photo_facts.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metadata_sync {

/// A remark of template or keyword-list resolution.
struct TokenWarning {
    enum class Kind { missing, missing_for, several, unknown, not_global };
    Kind kind = Kind::missing;
    std::string token;
    /// `missing_for`: labels of the subjects lacking the token; `several`: the different values.
    std::vector<std::string> values;

    static TokenWarning missing_of(std::string token) { return {Kind::missing, std::move(token), {}}; }
    static TokenWarning missing_for(std::string token, std::vector<std::string> labels) {
        return {Kind::missing_for, std::move(token), std::move(labels)};
    }
    static TokenWarning several(std::string token, std::vector<std::string> values) {
        return {Kind::several, std::move(token), std::move(values)};
    }
    static TokenWarning unknown(std::string token) { return {Kind::unknown, std::move(token), {}}; }
    static TokenWarning not_global(std::string token) {
        return {Kind::not_global, std::move(token), {}};
    }
    /// "missing", "missingFor", "several", "unknown", "notGlobal".
    std::string_view kind_name() const;

    friend bool operator==(const TokenWarning&, const TokenWarning&) = default;
};

/// What the caller hands to resolution.
struct ResolveContext {
    std::string mixed_label = "Mixed";
    /// Token -> fallback text (only non-empty ones).
    std::map<std::string, std::string> fallbacks;
    MissingPolicy missing = MissingPolicy::fallback;
    MultiPolicy multi = MultiPolicy::all;
};

/// The outcome of one template.
struct Resolution {
    std::vector<TokenWarning> warnings;
    /// Absent: the field must be skipped.
    std::optional<std::string> value;

    friend bool operator==(const Resolution&, const Resolution&) = default;
};

/// One entry of the token catalogue.
struct SyncToken {
    std::string id;
    std::string group;
    friend bool operator==(const SyncToken&, const SyncToken&) = default;
};

/// The fifteen base tokens, in catalogue order (also the tokens that may carry a fallback).
const std::vector<std::string_view>& base_tokens();
/// The base tokens, then per code 'common-name:<code>' ("taxonomy") and
/// 'common-name-summary:<code>' ("aggregate").
std::vector<SyncToken> sync_tokens(const std::vector<std::string>& codes);

/// (base, code) of a language-specific token: "common-name" or "common-name-summary", ":", two
/// or three letters a-z; nothing for anything else.
std::optional<std::pair<std::string, std::string>> split_alt_token(std::string_view token);
/// base + ":" + code.
std::string alt_token(std::string_view base, std::string_view code);
/// The codes of the stored "sync.alt_languages": trimmed, lower-cased, two or three letters
/// a-z, each once, at most three; other pieces are dropped.
std::vector<std::string> parse_alt_languages(std::string_view text);
/// The codes of the template's language-specific tokens, each once, in order of appearance.
std::vector<std::string> alt_token_languages(std::string_view template_text);
/// The template without the language-specific tokens of `codes`, tidied as a keyword list or
/// as free text; unchanged when none was there.
std::string without_language_tokens(std::string_view template_text, bool keyword_list,
                                    const std::vector<std::string>& codes);

/// The label of a subject: common name, else scientific name, else "".
std::string libelle(const Subject& subject);
/// Subjects grouped by identity (taxon id, else scientific name, else common name): (first
/// subject, count), largest first, then by label.
std::vector<std::pair<Subject, std::size_t>> groupes(const std::vector<Subject>& subjects);

/// Resolves `template_text` against the facts. Never fails.
Resolution resolve_template(std::string_view template_text, const PhotoFacts& facts,
                            const ResolveContext& context);

} // namespace metadata_sync
