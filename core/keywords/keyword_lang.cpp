// Keyword language choices: parsing, composition from settings, leaf texts, written choices, root.
#include "core/keywords/keyword_lang.hpp"

#include "core/common/text.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

namespace keywords {

namespace {

// A spec ends in at most one of these suffixes when with_leaf_format built it, as in
// "en>fr+latin-leaf". Neither text is a suffix of the other, so a spec that matches one cannot
// match the other.
constexpr std::string_view kLeafMarkerPast = "+latin-leaf-past";
constexpr std::string_view kLeafMarker = "+latin-leaf";

/// `spec` (already trimmed) without one leaf marker at its end.
std::string_view spec_without_marker(std::string_view spec) {
    // Cutting the marker can expose a space, as "en +latin-leaf" becomes "en ", which is why
    // KeywordLang::parse trims once more afterwards.
    if (spec.ends_with(kLeafMarkerPast)) return spec.substr(0, spec.size() - kLeafMarkerPast.size());
    if (spec.ends_with(kLeafMarker)) return spec.substr(0, spec.size() - kLeafMarker.size());
    return spec;
}

bool starts_with_en(std::string_view code) {
    // A prefix test: "EN" and "en-GB" both count as English, and so does any longer code that
    // begins with these two letters.
    return code.size() >= 2 && common::equals_ascii_nocase(code.substr(0, 2), "en");
}

/// The scientific name up to its first "(", trimmed.
std::string_view lang_species_key(std::string_view scientific) {
    // Without a "(" the search gives npos and the whole name is kept. A name that starts with "("
    // gives an empty key, so callers test for that before a lookup.
    return common::trim_unicode(scientific.substr(0, scientific.find('(')));
}

/// Every locale code of the taxonomy, memoised on the handle; empty when the lookup fails.
std::vector<std::string> lang_all_locale_codes(const taxonomy::TaxonomyDb& tax) {
    auto codes = tax.memo<std::vector<std::string>>("keywords_locale_codes", "", [&]() -> Result<std::vector<std::string>> {
        auto locales = tax.locales();
        if (!locales) return std::unexpected(locales.error());
        std::vector<std::string> out;
        for (const auto& locale : *locales) out.push_back(locale.code);
        return out;
    });
    return codes ? *codes : std::vector<std::string>{};
}

/// Whether the taxonomy knows `key` but has no common name for it in any language; a failed
/// lookup counts as not nameless.
bool lang_species_nameless(const taxonomy::TaxonomyDb& tax, const std::string& key) {
    // All locales are passed so that a name in any language, not just the chosen ones, keeps the
    // species from counting as nameless.
    auto found = tax.common_names_cascade({key}, lang_all_locale_codes(tax));
    if (!found) return false;
    auto nameless = tax.nameless({key}, *found);
    return nameless && !nameless->empty();
}

} // namespace

KeywordLang KeywordLang::parse(std::string_view spec) {
    // The outer trim lets the marker be recognised at the very end, the inner one clears what
    // stood before it: " en>fr +latin-leaf " gives "en>fr". The result is still a view into
    // `spec`.
    auto body = common::trim_unicode(spec_without_marker(common::trim_unicode(spec)));
    if (body.empty()) return {Kind::Cascade, body};
    // The prefix is case-sensitive and is tested before "!", so "KW:fr" is read as a cascade and a
    // "!" after "kw:fr" stays part of the code. A bare "kw:" is a Language with an empty code.
    if (body.size() >= 3 && body.starts_with("kw:")) {
        auto code = body.substr(3);
        if (code.size() == 5 && common::equals_ascii_nocase(code, "latin")) return {Kind::Latin, {}};
        return {Kind::Language, code};
    }
    // One "!" is taken off: "en>fr!" becomes a strict "en>fr", and a lone "!" a strict cascade
    // without codes.
    if (body.back() == '!') return {Kind::StrictCascade, common::trim_unicode(body.substr(0, body.size() - 1))};
    return {Kind::Cascade, body};
}

std::vector<std::string> KeywordLang::cascade() const {
    switch (kind) {
    case Kind::Cascade:
    case Kind::StrictCascade: {
        std::vector<std::string> codes;
        for (auto piece : common::split_trimmed(text, ">")) codes.emplace_back(piece);
        return codes;
    }
    case Kind::Language: return {std::string(text)};
    case Kind::Latin: break;
    }
    return {};
}

std::optional<std::string_view> KeywordLang::name_code() const {
    switch (kind) {
    case Kind::Cascade:
    // The text before the first ">" is taken even when blank, so ">fr" gives an empty view here
    // while cascade() starts with "fr". Callers must check for emptiness as well as absence.
    case Kind::StrictCascade: return common::trim_unicode(text.substr(0, text.find('>')));
    case Kind::Language: return text;
    case Kind::Latin: break;
    }
    return std::nullopt;
}

bool KeywordLang::english_fallback() const {
    switch (kind) {
    // A plain cascade allows English without listing it: "fr>de" gives true, "fr>de!" false and
    // "fr>en!" true.
    case Kind::Cascade: return true;
    case Kind::StrictCascade: {
        auto codes = common::split_trimmed(text, ">");
        return std::any_of(codes.begin(), codes.end(), starts_with_en);
    }
    case Kind::Language: return starts_with_en(text);
    case Kind::Latin: break;
    }
    return false;
}

std::string names_spec(const std::vector<std::string>& codes) {
    std::vector<std::string> kept;
    for (const auto& raw : codes) {
        // Normalising comes before the repeat test, and the first occurrence fixes the position:
        // {"FR", " en", "fr"} gives "fr>en".
        auto code = common::lower_unicode(common::trim_unicode(raw));
        if (code.empty() || std::find(kept.begin(), kept.end(), code) != kept.end()) continue;
        kept.push_back(std::move(code));
    }
    std::string out;
    for (const auto& code : kept) {
        if (!out.empty()) out += '>';
        out += code;
    }
    return out;
}

std::string strict_names_spec(std::string_view spec, bool strict) {
    // All trailing marks go first, so repeated calls do not pile them up. Apply this before
    // with_leaf_format: a "!" added behind a leaf marker would keep the marker from being found at
    // the end.
    auto text = common::trim_unicode(spec);
    while (!text.empty() && text.back() == '!') text.remove_suffix(1);
    if (text.empty()) return {};
    std::string out(text);
    if (strict) out += '!';
    return out;
}

std::string keyword_lang_spec(std::string_view value, std::string_view fallback) {
    auto text = common::trim_unicode(value);
    // The fall-back is returned as it stands, without a "kw:" prefix, so it may be a whole
    // cascade.
    if (text.empty()) return std::string(fallback);
    if (common::equals_ascii_nocase(text, "latin")) return "kw:latin";
    return "kw:" + common::lower_unicode(text);
}

std::string with_leaf_format(std::string_view spec, std::string_view leaf_format, bool past) {
    // The old marker is removed first so that markers never stack: "en+latin-leaf" with another
    // format and `past` set becomes "en+latin-leaf-past". "common_latin" wins over `past`.
    std::string out(spec_without_marker(common::trim_unicode(spec)));
    if (common::equals_ascii_nocase(common::trim_unicode(leaf_format), "common_latin")) out += kLeafMarker;
    else if (past) out += kLeafMarkerPast;
    return out;
}

std::string_view spec_language(std::string_view spec) {
    return spec_without_marker(common::trim_unicode(spec));
}

bool leaf_with_latin(std::string_view spec) {
    auto text = common::trim_unicode(spec);
    return text.ends_with(kLeafMarker) && !text.ends_with(kLeafMarkerPast);
}

std::string format_leaf(std::string leaf, std::string_view scientific, std::string_view spec) {
    auto name = common::trim_unicode(scientific);
    if (!leaf_with_latin(spec) || name.empty()) return leaf;
    auto trimmed = common::trim_unicode(leaf);
    // Prevents "Parus major {Parus major}". candidate_lineage relies on this when it passes the
    // binomial as both leaf and scientific name.
    if (common::equals_ascii_nocase(trimmed, name)) return leaf;
    std::string out(trimmed);
    out += " {";
    out += name;
    out += '}';
    return out;
}

void append_common_name(std::vector<std::string>& list, const std::optional<std::string>& name) {
    if (!name) return;
    auto trimmed = common::trim_unicode(*name);
    if (trimmed.empty()) return;
    // The first spelling wins. Lineages are built with this too, so a leaf equal to a segment
    // already in the path adds no second level.
    for (const auto& present : list)
        if (common::equals_ascii_nocase(present, trimmed)) return;
    list.emplace_back(trimmed);
}

std::optional<std::string> localized_common(const taxonomy::TaxonomyDb* tax, std::string_view scientific,
                                            std::string_view spec,
                                            const std::optional<std::string>& chosen) {
    auto lang = KeywordLang::parse(spec);
    // Latin is decided before the chosen name is looked at, so a user's own name has no effect
    // there. A blank chosen name falls through to the taxonomy.
    if (lang.kind == KeywordLang::Kind::Latin) return std::nullopt;
    if (chosen) {
        auto name = common::trim_unicode(*chosen);
        if (!name.empty()) return std::string(name);
    }
    if (!tax) return std::nullopt;
    std::string key(lang_species_key(scientific));
    if (key.empty()) return std::nullopt;
    Result<std::map<std::string, std::string>> found;
    // Latin has already returned, so the default branch is Language with its single code. The two
    // cascade kinds pass their codes in the same way and differ in the lookup they call.
    switch (lang.kind) {
    case KeywordLang::Kind::Cascade: found = tax->common_names_cascade({key}, lang.cascade()); break;
    case KeywordLang::Kind::StrictCascade: found = tax->common_names_chain({key}, lang.cascade()); break;
    default: found = tax->common_names_exact({key}, std::string(lang.text)); break;
    }
    if (!found) return std::nullopt;
    auto it = found->find(key);
    if (it == found->end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> leaf_common_name(const taxonomy::TaxonomyDb* tax, std::string_view scientific,
                                            std::string_view spec,
                                            const std::optional<std::string>& chosen,
                                            const std::optional<std::string>& fallback) {
    if (auto name = localized_common(tax, scientific, spec, chosen)) return name;
    // The fall-back is treated as an English name, so "kw:fr" or "fr>de!" withholds it. It is
    // returned unchecked and may be blank.
    if (!KeywordLang::parse(spec).english_fallback()) return std::nullopt;
    std::string key(lang_species_key(scientific));
    if (!key.empty() && tax && lang_species_nameless(*tax, key)) return std::nullopt;
    return fallback;
}

std::vector<std::string> written_lang_specs(std::string_view spec) {
    std::vector<std::string> list{std::string(spec)};
    auto add_new = [](std::vector<std::string>& to, std::string text) {
        if (std::find(to.begin(), to.end(), text) == to.end()) to.push_back(std::move(text));
    };
    auto codes = KeywordLang::parse(spec).cascade();
    // Codes come without marker or "!". For "en>pt" the list becomes "en>pt", "en", "pt", "fr",
    // "de", "es", "it", "ja", "kw:latin"; the group language "en" is not added twice.
    if (codes.size() >= 2)
        for (auto& code : codes) add_new(list, std::move(code));
    for (auto code : kGroupLanguages) add_new(list, std::string(code));
    list.emplace_back("kw:latin");

    auto trimmed = common::trim_unicode(spec);
    // Either marker means that leaves may exist with and without the scientific name, so each
    // entry is listed in both shapes: "fr" yields "fr" and "fr+latin-leaf".
    if (!trimmed.ends_with(kLeafMarker) && !trimmed.ends_with(kLeafMarkerPast)) return list;
    std::vector<std::string> both;
    for (const auto& entry : list) {
        add_new(both, entry);
        add_new(both, with_leaf_format(entry, "", false));
        add_new(both, with_leaf_format(entry, "common_latin", true));
    }
    return both;
}

Lineage with_root(const Lineage& path, std::string_view root) {
    auto top = common::trim_unicode(root);
    // The comparison is exact, so applying the same root twice changes nothing, while a top
    // segment in another letter case still gets the root above it.
    if (path.empty() || top.empty() || path.front() == top) return path;
    Lineage out;
    out.reserve(path.size() + 1);
    out.emplace_back(top);
    out.insert(out.end(), path.begin(), path.end());
    return out;
}

} // namespace keywords
