// The keyword language choice: its parsed form `KeywordLang`, the composition of a choice from the
// user's settings, species leaf texts, the specs keywords may have been written in, and the
// root keyword on top of every path.
#pragma once

#include "core/keywords/keyword_detail.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace keywords {

/// The default root keyword above every keyword path the application writes.
inline constexpr std::string_view kDefaultRootKeyword = "Wrenlo Tree Of Life";
/// The languages in which animal-group keywords exist, in table order.
inline constexpr std::string_view kGroupLanguages[] = {"en", "fr", "de", "es", "it", "ja"};

/// A keyword path, top first, leaf last.
using Lineage = std::vector<std::string>;

/// A parsed keyword language choice. Its texts are views into the choice's text, which must outlive
/// it; the leaf marker is not part of it.
struct KeywordLang {
    enum class Kind { Cascade, StrictCascade, Language, Latin };
    Kind kind = Kind::Cascade;
    /// `Cascade`: the ">"-joined codes; `StrictCascade`: the same without "!", trimmed;
    /// `Language`: the code after "kw:" (not trimmed); `Latin`: empty.
    std::string_view text;

    /// Parses any text; never fails and allocates nothing.
    static KeywordLang parse(std::string_view spec);
    /// The codes of a cascade (trimmed, empty ones dropped, repeats kept); the one code of a
    /// `Language` (even empty); nothing for `Latin`.
    std::vector<std::string> cascade() const;
    /// The language of single-name lookups: the first cascade piece trimmed (may be empty),
    /// the `Language` code; absent for `Latin`.
    std::optional<std::string_view> name_code() const;
    /// Whether an English name may stand in when the chosen languages have none.
    bool english_fallback() const;
};

/// Codes trimmed and lower-cased, empty and repeated ones dropped, joined with ">".
std::string names_spec(const std::vector<std::string>& codes);
/// The trimmed spec without its trailing "!"s, followed by one "!" when `strict`; empty stays
/// empty.
std::string strict_names_spec(std::string_view spec, bool strict);
/// "kw:latin" for "latin" (any ASCII case), `fallback` for an empty value, else "kw:" and the
/// lower-cased value (all after trimming).
std::string keyword_lang_spec(std::string_view value, std::string_view fallback);
/// The trimmed spec without leaf marker, then "+latin-leaf" when `leaf_format` is
/// "common_latin" (ASCII case ignored), else "+latin-leaf-past" when `past`.
std::string with_leaf_format(std::string_view spec, std::string_view leaf_format, bool past);
/// The trimmed spec without its leaf marker.
std::string_view spec_language(std::string_view spec);
/// Whether leaves carry the scientific name now ("+latin-leaf", not "+latin-leaf-past").
bool leaf_with_latin(std::string_view spec);

/// 'Great Tit {Parus major}' under a "+latin-leaf" spec; otherwise, for an empty scientific
/// name or a leaf equal to it (ASCII case ignored), the leaf unchanged.
std::string format_leaf(std::string leaf, std::string_view scientific, std::string_view spec);
/// Appends the trimmed name unless it is absent, blank, or already listed (ASCII case ignored).
void append_common_name(std::vector<std::string>& list, const std::optional<std::string>& name);

/// The species' common name in the chosen languages: absent for Latin; the trimmed chosen name
/// when given; otherwise the taxonomy's, absent without taxonomy or when a lookup fails.
std::optional<std::string> localized_common(const taxonomy::TaxonomyDb* tax, std::string_view scientific,
                                            std::string_view spec,
                                            const std::optional<std::string>& chosen);
/// `localized_common`, else (when the choice allows English and the taxonomy does not report the
/// species as nameless) the fall-back name.
std::optional<std::string> leaf_common_name(const taxonomy::TaxonomyDb* tax, std::string_view scientific,
                                            std::string_view spec,
                                            const std::optional<std::string>& chosen,
                                            const std::optional<std::string>& fallback);

/// Every language choice in which keywords of a photo may have been written, the given one first.
std::vector<std::string> written_lang_specs(std::string_view spec);

/// The path under the trimmed root, unless the path is empty, the root blank or already on top.
Lineage with_root(const Lineage& path, std::string_view root);

} // namespace keywords
