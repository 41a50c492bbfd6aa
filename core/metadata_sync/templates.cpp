// Template resolution against a photo's facts, and the language-token helpers of the settings
// screen.
#include "core/metadata_sync/templates.hpp"

#include "core/common/text.hpp"

#include <algorithm>
#include <functional>

namespace metadata_sync {

namespace {

using SubjectGetter = std::function<std::optional<std::string>(const Subject&)>;
using Groups = std::vector<std::pair<Subject, std::size_t>>;

// Accepts two or three lower-case ASCII letters: "de" and "deu" pass, "DE" and "pt-br" don't. Text
// from users has to be lower-cased first, as parse_alt_languages does; split_alt_token doesn't, so
// "{common-name:DE}" is no language token.
bool tpl_is_code(std::string_view code) {
    if (code.size() < 2 || code.size() > 3) return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The joined list is one value to the callers: two subjects count as different as soon as their
// lists differ in a name or in the order.
std::optional<std::string> tpl_synonyms_of(const Subject& subject) {
    if (subject.synonyms.empty()) return std::nullopt;
    std::string out;
    for (const std::string& name : subject.synonyms) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

/// The subject's name in `code`, trimmed; blank counts as none.
std::optional<std::string> tpl_token_value(const Subject& subject, const std::string& code) {
    auto it = subject.alt_common.find(code);
    if (it == subject.alt_common.end()) return std::nullopt;
    std::string_view trimmed = common::trim_unicode(it->second);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

/// The getter of a single-valued base token; empty for other tokens.
SubjectGetter tpl_base_getter(std::string_view token) {
    if (token == "common-name") return [](const Subject& s) { return s.common_name; };
    if (token == "specie") return [](const Subject& s) { return s.scientific_name; };
    if (token == "genus") return [](const Subject& s) { return s.genus; };
    if (token == "family") return [](const Subject& s) { return s.family; };
    if (token == "order") return [](const Subject& s) { return s.order; };
    if (token == "class") return [](const Subject& s) { return s.class_name; };
    if (token == "synonyms") return &tpl_synonyms_of;
    return {};
}

/// The distinct present values of the getter over the groups, in group order.
std::vector<std::string> tpl_distinct_values(const Groups& groups, const SubjectGetter& getter) {
    // Group order is kept because tpl_single_valued takes the front value as the dominant one.
    std::vector<std::string> values;
    for (const auto& [subject, count] : groups) {
        auto value = getter(subject);
        if (value && std::find(values.begin(), values.end(), *value) == values.end())
            values.push_back(std::move(*value));
    }
    return values;
}

// Reduces the groups to one text. For "Red Fox" and "Wolf", `all` gives "Red Fox, Wolf",
// `dominant` gives "Red Fox" and `mixed` gives the context's label. Groups without a value are not
// counted, so the dominant value is that of the largest group that has one, and a single distinct
// value is returned whatever the policy.
std::optional<std::string> tpl_single_valued(const Groups& groups, const SubjectGetter& getter,
                                             const ResolveContext& context) {
    std::vector<std::string> values = tpl_distinct_values(groups, getter);
    if (values.empty()) return std::nullopt;
    if (values.size() == 1) return values.front();
    switch (context.multi) {
    case MultiPolicy::dominant: return values.front();
    case MultiPolicy::mixed: return context.mixed_label;
    case MultiPolicy::all: break;
    }
    std::string joined;
    for (const std::string& value : values) {
        if (!joined.empty()) joined += ", ";
        joined += value;
    }
    return joined;
}

/// '2 × Red Fox, 1 × Wolf'; groups without a label are left out.
std::optional<std::string> tpl_resume(const Groups& groups, const SubjectGetter& label_of) {
    std::string out;
    for (const auto& [subject, count] : groups) {
        auto label = label_of(subject);
        if (!label || label->empty()) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(count) + " \u00d7 " + *label;
    }
    // No labelled group at all, which includes a photo without subjects, makes the token missing
    // instead of an empty value.
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> tpl_common_name_summary_label(const Subject& s) {
    return s.common_name ? s.common_name : s.scientific_name;
}

std::optional<std::string> tpl_species_summary_label(const Subject& s) {
    return s.scientific_name ? s.scientific_name : s.common_name;
}

// The difference decides what resolve_template does: a `missing` token falls under the missing
// policy, while an `unknown` one stays in the text with its braces.
enum class TokenOutcome { value, missing, unknown };

struct TokenAnswer {
    TokenOutcome outcome = TokenOutcome::unknown;
    std::string value;
};

// Maps one token name to its answer. Language tokens are tried first, then facts of the photo,
// summaries and single-valued subject tokens; a name that matches none gets the default answer,
// `unknown`.
TokenAnswer tpl_token_answer(const std::string& token, const PhotoFacts& facts, const Groups& groups,
                             const ResolveContext& context) {
    auto from = [](const std::optional<std::string>& value) {
        return value ? TokenAnswer{TokenOutcome::value, *value} : TokenAnswer{TokenOutcome::missing, {}};
    };
    if (auto alt = split_alt_token(token)) {
        const auto& [base, code] = *alt;
        // A language that is not allowed makes the token unknown, even if a subject has a name in
        // it.
        if (std::find(facts.alt_languages.begin(), facts.alt_languages.end(), code) ==
            facts.alt_languages.end())
            return {};
        SubjectGetter getter = [code](const Subject& s) { return tpl_token_value(s, code); };
        if (base == "common-name") return from(tpl_single_valued(groups, getter, context));
        // split_alt_token accepts just two bases, so here the base is "common-name-summary".
        return from(tpl_resume(groups, getter));
    }
    if (token == "date") return from(facts.date);
    if (token == "camera") return from(facts.camera);
    if (token == "lens") return from(facts.lens);
    if (token == "focal-length") return from(facts.focal_length);
    if (token == "location") return from(facts.location);
    // Counts detections, not species: three foxes and a wolf give "4".
    if (token == "subject-count") {
        if (facts.subjects.empty()) return {TokenOutcome::missing, {}};
        return {TokenOutcome::value, std::to_string(facts.subjects.size())};
    }
    if (token == "common-name-summary") return from(tpl_resume(groups, &tpl_common_name_summary_label));
    if (token == "species-summary") return from(tpl_resume(groups, &tpl_species_summary_label));
    // An empty std::function tests false, which is how tpl_base_getter says that it doesn't know
    // the token.
    if (SubjectGetter getter = tpl_base_getter(token))
        return from(tpl_single_valued(groups, getter, context));
    return {};
}

/// The getter of the several check: base single-valued tokens, and the raw (untrimmed) name of a
/// 'common-name:<code>' token of any code; empty for other tokens.
SubjectGetter tpl_several_getter(const std::string& token) {
    // The summary tokens get no getter: they list each labelled group anyway, so differing values
    // need no warning.
    if (auto alt = split_alt_token(token)) {
        if (alt->first != "common-name") return {};
        std::string code = alt->second;
        return [code](const Subject& s) -> std::optional<std::string> {
            auto it = s.alt_common.find(code);
            if (it == s.alt_common.end()) return std::nullopt;
            return it->second;
        };
    }
    return tpl_base_getter(token);
}

bool tpl_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Turns each run of white space into one space. A space at either end survives;
// tpl_strip_separators removes those.
std::string tpl_collapse_spaces(std::string_view text) {
    std::string out;
    bool in_space = false;
    for (char c : text) {
        if (tpl_is_space(c)) {
            if (!in_space) out += ' ';
            in_space = true;
        } else {
            out += c;
            in_space = false;
        }
    }
    return out;
}

// Goes on behind the inserted text, so a replacement that contains `from` can't loop forever. It
// also means one call may leave new matches: "- - -" with "- -" replaced by "-" ends as "- -".
// `from` must not be empty.
bool tpl_replace_all(std::string& text, std::string_view from, std::string_view to) {
    bool changed = false;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
        changed = true;
    }
    return changed;
}

// The dashes and the middle dot take several bytes in UTF-8, so these are compared as strings and
// not as single characters.
constexpr std::string_view kTidySeparators[] = {"\u2014", "\u2013", "-", "/", "\u00b7", "|", ","};

/// Removes white space and separators from both ends.
std::string tpl_strip_separators(std::string text) {
    // Removing one mark can bare another, so this repeats until nothing changes. "/ - Fox" loses
    // "/" in the first round, the space and "-" in the second, and the last space in the third.
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        while (!text.empty() && tpl_is_space(text.front())) {
            text.erase(0, 1);
            changed = true;
        }
        while (!text.empty() && tpl_is_space(text.back())) {
            text.pop_back();
            changed = true;
        }
        for (std::string_view sep : kTidySeparators) {
            if (text.starts_with(sep)) {
                text.erase(0, sep.size());
                changed = true;
            }
            if (text.ends_with(sep)) {
                text.erase(text.size() - sep.size());
                changed = true;
            }
        }
    }
    return text;
}

// Cleans up what removed tokens leave behind. "Fox () - " loses the empty brackets, its double
// space is collapsed, and the dangling dash is stripped, leaving "Fox".
std::string tpl_tidy_free_text(std::string_view text) {
    std::string out = tpl_collapse_spaces(text);
    // One fix can make room for another, such as brackets vanishing from between two separators,
    // so the steps run until a whole pass changes nothing. The loop ends because the steps only
    // ever shorten the text once its white space is collapsed.
    for (;;) {
        const std::string before = out;
        for (std::string_view sep : kTidySeparators) {
            const std::string doubled = std::string(sep) + " " + std::string(sep);
            tpl_replace_all(out, doubled, sep);
        }
        tpl_replace_all(out, "()", "");
        tpl_replace_all(out, "[]", "");
        out = tpl_collapse_spaces(out);
        for (std::string_view mark : {".", ",", ";", ":", "!", "?", ")"})
            tpl_replace_all(out, " " + std::string(mark), mark);
        out = tpl_strip_separators(std::move(out));
        if (out == before) return out;
    }
}

} // namespace

std::string_view TokenWarning::kind_name() const {
    switch (kind) {
    case Kind::missing_for: return "missingFor";
    case Kind::several: return "several";
    case Kind::unknown: return "unknown";
    case Kind::not_global: return "notGlobal";
    case Kind::missing: break;
    }
    return "missing";
}

// The order is part of the contract: sync_tokens assigns its groups by position in this list.
const std::vector<std::string_view>& base_tokens() {
    static const std::vector<std::string_view> tokens = {
        "common-name", "synonyms", "specie",   "genus", "family",       "order",
        "class",       "date",     "camera",   "lens",  "focal-length", "location",
        "common-name-summary",     "species-summary",   "subject-count"};
    return tokens;
}

std::vector<SyncToken> sync_tokens(const std::vector<std::string>& codes) {
    std::vector<SyncToken> out;
    for (std::string_view token : base_tokens()) {
        const std::size_t at = out.size();
        // `at` is the index of the token: the first seven are taxonomy, the next five capture, the
        // rest aggregate. A token inserted in the list above means moving these bounds too.
        const char* group = at < 7 ? "taxonomy" : at < 12 ? "capture" : "aggregate";
        out.push_back({std::string(token), group});
    }
    for (const std::string& code : codes) {
        out.push_back({alt_token("common-name", code), "taxonomy"});
        out.push_back({alt_token("common-name-summary", code), "aggregate"});
    }
    return out;
}

// Splits at the first colon. A second colon would land in the code, which admits letters only, so
// such a token is refused.
std::optional<std::pair<std::string, std::string>> split_alt_token(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view base = token.substr(0, colon);
    const std::string_view code = token.substr(colon + 1);
    if (base != "common-name" && base != "common-name-summary") return std::nullopt;
    if (!tpl_is_code(code)) return std::nullopt;
    return std::pair{std::string(base), std::string(code)};
}

std::string alt_token(std::string_view base, std::string_view code) {
    return std::string(base) + ":" + std::string(code);
}

std::vector<std::string> parse_alt_languages(std::string_view text) {
    std::vector<std::string> codes;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string_view piece =
            text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        std::string code = common::ascii_lower(common::trim_unicode(piece));
        // Keeps the first three distinct valid codes and silently drops the rest. "EN, de,en"
        // gives "en" and "de".
        if (codes.size() < 3 && tpl_is_code(code) &&
            std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(std::move(code));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return codes;
}

std::vector<std::string> alt_token_languages(std::string_view template_text) {
    std::vector<std::string> codes;
    // Tries every '{' and reads up to the next brace of either kind. In "{{common-name:de}}" the
    // first '{' yields an empty candidate and the second one the token. A token whose '}' has not
    // been typed yet is found as well.
    for (auto open = template_text.find('{'); open != std::string_view::npos;
         open = template_text.find('{', open + 1)) {
        const auto end = template_text.find_first_of("{}", open + 1);
        const std::string_view candidate = template_text.substr(
            open + 1, end == std::string_view::npos ? std::string_view::npos : end - open - 1);
        if (auto alt = split_alt_token(candidate)) {
            if (std::find(codes.begin(), codes.end(), alt->second) == codes.end())
                codes.push_back(alt->second);
        }
    }
    return codes;
}

std::string without_language_tokens(std::string_view template_text, bool keyword_list,
                                    const std::vector<std::string>& codes) {
    std::string out(template_text);
    bool removed = false;
    for (const std::string& code : codes) {
        for (std::string_view base : {"common-name", "common-name-summary"}) {
            const std::string token = alt_token(base, code);
            // The double-brace form has to go first; removing the single form from
            // "{{common-name:de}}" would leave "{}" behind. `|=` doesn't short-circuit, so both
            // replacements run for each token.
            removed |= tpl_replace_all(out, "{{" + token + "}}", "");
            removed |= tpl_replace_all(out, "{" + token + "}", "");
        }
    }
    // Without a removal the template goes back exactly as it came, so the user's own spacing and
    // punctuation are not tidied.
    if (!removed) return std::string(template_text);
    if (!keyword_list) return tpl_tidy_free_text(out);
    std::string joined;
    for (std::string_view item : common::split_trimmed(out, ",")) {
        if (!joined.empty()) joined += ", ";
        joined += item;
    }
    return joined;
}

std::string libelle(const Subject& subject) {
    if (subject.common_name) return *subject.common_name;
    if (subject.scientific_name) return *subject.scientific_name;
    return {};
}

// Groups by the first identity a subject has: taxon id, scientific name, then common name.
// Subjects with none of these share the empty id and form one group. The first subject of a group
// stands for all of it, so details of later ones, such as their synonyms, are not used.
std::vector<std::pair<Subject, std::size_t>> groupes(const std::vector<Subject>& subjects) {
    auto identity = [](const Subject& s) -> std::string {
        if (s.taxon_id) return *s.taxon_id;
        if (s.scientific_name) return *s.scientific_name;
        if (s.common_name) return *s.common_name;
        return {};
    };
    Groups groups;
    std::vector<std::string> ids;
    for (const Subject& subject : subjects) {
        const std::string id = identity(subject);
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it == ids.end()) {
            ids.push_back(id);
            groups.emplace_back(subject, 1);
        } else {
            // `ids` and `groups` grow in step, so a position in one is valid in the other. This
            // holds only until the sort below.
            ++groups[static_cast<std::size_t>(it - ids.begin())].second;
        }
    }
    // Larger groups come first and equal sizes go by label, compared byte by byte. Equal labels
    // keep their order of detection, so the same input gives the same text each time.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return libelle(a.first) < libelle(b.first);
    });
    return groups;
}

// Walks the template from left to right, copying plain text and replacing one token per turn;
// inserted values are not scanned for tokens again. Subjects are grouped once up front, and each
// token is answered from those groups or the photo's facts. Problems are reported as warnings
// beside the result, in token order and with repeats.
Resolution resolve_template(std::string_view template_text, const PhotoFacts& facts,
                            const ResolveContext& context) {
    Resolution result;
    const Groups groups = groupes(facts.subjects);
    std::string out;
    std::string_view rest = template_text;
    for (;;) {
        const auto open = rest.find('{');
        if (open == std::string_view::npos) {
            out += rest;
            const std::string_view trimmed = common::trim_unicode(out);
            // Text without a letter or digit counts as empty: "{genus} - {family}" with both
            // missing and blank leaves "-", which becomes "". That is an empty value, not an
            // absent one; absence is kept for `skip_field`.
            result.value = common::has_alphanumeric(trimmed) ? std::string(trimmed) : std::string();
            return result;
        }
        const auto close = rest.find('}', open);
        // A '{' that is never closed ends the token search, and the rest is kept as literal text.
        if (close == std::string_view::npos) {
            out += rest;
            result.value = std::string(common::trim_unicode(out));
            return result;
        }
        // Takes the innermost '{', so stray opening braces before a token stay in the text.
        const auto start = rest.rfind('{', close);
        out += rest.substr(0, start);
        const std::string token(rest.substr(start + 1, close - start - 1));
        rest = rest.substr(close + 1);

        const TokenAnswer answer = tpl_token_answer(token, facts, groups, context);
        if (answer.outcome == TokenOutcome::unknown) {
            result.warnings.push_back(TokenWarning::unknown(token));
            // The token goes back with its braces so that the mistake stays visible in the result.
            // resolve_keyword_list relies on this text when it blocks an item.
            out += "{" + token + "}";
        } else if (answer.outcome == TokenOutcome::value) {
            out += answer.value;
        } else {
            result.warnings.push_back(TokenWarning::missing_of(token));
            if (context.missing == MissingPolicy::skip_field) {
                // One missing token gives up the whole field: the text built so far is dropped and
                // later tokens are not looked at, so they add no warnings.
                result.value.reset();
                return result;
            }
            if (context.missing == MissingPolicy::fallback) {
                // An entry for the full token wins over one for its base: "common-name:de" is
                // looked up first, then "common-name". Without either, the token leaves nothing,
                // as with `blank`.
                auto it = context.fallbacks.find(token);
                if (it == context.fallbacks.end()) {
                    auto alt = split_alt_token(token);
                    it = context.fallbacks.find(alt ? alt->first : token);
                }
                if (it != context.fallbacks.end()) out += it->second;
            }
        }
        // Runs whatever the multi policy is, so the user learns of differing values even when
        // `dominant` shows just one. The warning carries all the distinct values.
        if (SubjectGetter getter = tpl_several_getter(token)) {
            std::vector<std::string> values = tpl_distinct_values(groups, getter);
            if (values.size() > 1) result.warnings.push_back(TokenWarning::several(token, std::move(values)));
        }
    }
}

} // namespace metadata_sync
