// Folding, the alias table over the compiled-in text, and the rewriting of stored countries.
#include "core/country_names/country_names.hpp"

#include "core/common/text.hpp"
#include "core/taxonomy/names.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>

namespace country_names {
namespace {

// Maps a country name, with or without its code, to the canonical name and code given by a
// compiled-in alias text. The table's aliases and the names looked up both go through `fold`, so a
// change to it affects both sides alike. `canonical` decides whether a stored pair needs
// rewriting, and the two normalize functions write its answer to the images table. `resolve_name`
// looks up by name alone.
constexpr std::string_view kAliasText =
#include "core/country_names/country_aliases.inc"
    ;

// U8_NEXT gives a negative value for malformed bytes, which is no space here.
bool is_fold_space(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The folded form of one lower-case character, 0 to keep it.
char fold_letter(UChar32 c) {
    // clang-format off
    switch (c) {
    case 0x27: case 0x2019: return '\'';
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5: case 0x101: return 'a';
    case 0xE7: case 0x107: case 0x10D: return 'c';
    case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0x113: case 0x11B: return 'e';
    case 0xEC: case 0xED: case 0xEE: case 0xEF: case 0x12B: return 'i';
    case 0xF1: case 0x144: return 'n';
    case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6: case 0xF8: case 0x14D: return 'o';
    case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0x16B: return 'u';
    case 0xFD: case 0xFF: return 'y';
    case 0x15B: case 0x161: return 's';
    case 0x17A: case 0x17C: case 0x17E: return 'z';
    // 0 makes `fold` copy the character's own bytes, so ß or a Cyrillic letter stays as it is.
    default: return 0;
    }
    // clang-format on
}

// `text` without leading and trailing fold spaces.
std::string_view trim_fold_spaces(std::string_view text) {
    auto at = [&](std::int32_t& i, std::int32_t length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        return c;
    };
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        // The macro advances a copy, so `begin` stays on the first character that is kept.
        std::int32_t next = begin;
        if (!is_fold_space(at(next, length))) break;
        begin = next;
    }
    std::int32_t end = length;
    // Stopping at `begin` makes a text of nothing but spaces an empty view.
    while (end > begin) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(text.data(), 0, prev, c);
        if (!is_fold_space(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Trims and raises ASCII letters only: " fr " becomes "FR".
std::string upper_code(std::string_view code) {
    std::string out(common::trim_ascii(code));
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

std::string fold(std::string_view text) {
    const std::string lower = taxonomy::to_lower(trim_fold_spaces(text));
    std::string out;
    out.reserve(lower.size());
    const auto length = static_cast<std::int32_t>(lower.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(lower.data(), i, length, c);
        // A run of spaces becomes one, and malformed bytes are copied unchanged. "côte  d’ivoire"
        // with two spaces and a curly apostrophe folds to "cote d'ivoire".
        if (c >= 0 && is_fold_space(c)) {
            if (out.empty() || out.back() != ' ') out += ' ';
        } else if (char folded = c >= 0 ? fold_letter(c) : 0) {
            out += folded;
        } else {
            out.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

// Reads one alias per line as code, canonical name and alias, parted by tabs. Further fields are
// ignored, and a line with fewer than two tabs is skipped.
AliasTable AliasTable::parse(std::string_view text) {
    AliasTable table;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto trimmed = trim_fold_spaces(line);
        // The trimmed text serves only this test; the fields are cut from the untrimmed line.
        if (trimmed.empty() || trimmed.front() == '#') continue;
        const auto tab1 = line.find('\t');
        const auto tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        const std::string code(line.substr(0, tab1));
        const std::string name(line.substr(tab1 + 1, tab2 - tab1 - 1));
        // Without a third tab, find gives npos and the oversized length is cut at the end of the
        // line.
        const auto alias = line.substr(tab2 + 1, line.find('\t', tab2 + 1) - tab2 - 1);
        // The first name listed for a code stays; later lines only add aliases.
        table.canonical_by_code.try_emplace(code, name);
        std::string folded = fold(alias);
        table.aliases_by_code[code].insert(folded);
        auto [it, inserted] = table.code_by_alias.try_emplace(std::move(folded), code);
        // An alias shared by two codes becomes ambiguous and stays so, since an empty optional
        // differs from every code. `aliases_by_code` still has it under both, so a given code can
        // settle it.
        if (!inserted && it->second != code) it->second = std::nullopt;
    }
    return table;
}

const AliasTable& AliasTable::shipped() {
    // Parsed once, at the first call; C++ makes this initialisation safe across threads.
    static const AliasTable table = parse(kAliasText);
    return table;
}

std::optional<std::pair<std::string, std::string>> canonical(std::string_view country,
                                                             std::optional<std::string_view> code) {
    const std::string folded = fold(country);
    if (folded.empty()) return std::nullopt;
    const auto& table = AliasTable::shipped();
    // A code of spaces alone becomes empty and is treated as absent.
    const std::string given = code ? upper_code(*code) : std::string();
    std::string resolved;
    if (!given.empty()) {
        auto aliases = table.aliases_by_code.find(given);
        // A given code must list this name among its aliases. When the two disagree, the stored
        // pair is left alone instead of either being preferred.
        if (aliases == table.aliases_by_code.end() || !aliases->second.contains(folded))
            return std::nullopt;
        resolved = given;
    } else {
        auto it = table.code_by_alias.find(folded);
        if (it == table.code_by_alias.end() || !it->second) return std::nullopt;
        resolved = *it->second;
    }
    auto name = table.canonical_by_code.find(resolved);
    if (name == table.canonical_by_code.end()) return std::nullopt;
    // A canonical name stored with its code counts as canonical, whatever the code's case.
    if (!given.empty() && name->second == country) return std::nullopt;
    // Without a code, a name that is already canonical is returned too, so that its code gets
    // filled in.
    return std::pair{name->second, resolved};
}

// Takes no code, so an ambiguous alias gives nothing, while a canonical name listed as an alias is
// returned as well.
std::optional<std::pair<std::string, std::string>> resolve_name(std::string_view name) {
    const std::string folded = fold(name);
    if (folded.empty()) return std::nullopt;
    const auto& table = AliasTable::shipped();
    auto it = table.code_by_alias.find(folded);
    if (it == table.code_by_alias.end() || !it->second) return std::nullopt;
    auto canonical_name = table.canonical_by_code.find(*it->second);
    if (canonical_name == table.canonical_by_code.end()) return std::nullopt;
    return std::pair{canonical_name->second, *it->second};
}

std::size_t normalize_all(db::Connection& conn) {
    // Distinct pairs let one update serve all rows with the same spelling. COALESCE puts a null
    // code and an empty one in the same pair.
    auto pairs = conn.query("SELECT DISTINCT country, COALESCE(country_code, '') FROM images WHERE "
                            "nullif(trim(country), '') IS NOT NULL");
    if (!pairs) return 0;
    std::size_t total = 0;
    for (std::size_t row = 0; row < pairs->row_count(); ++row) {
        auto country = pairs->get_text(row, 0);
        auto code = pairs->get_text(row, 1);
        if (!country || !code) continue;
        auto fixed = canonical(*country, code->empty() ? std::nullopt
                                                       : std::optional<std::string_view>(*code));
        if (!fixed) continue;
        // The condition uses the same COALESCE as the query; a plain comparison with '' would miss
        // rows whose code is null.
        auto done =
            conn.execute("UPDATE images SET country = ?, country_code = ? WHERE country = ? AND "
                         "COALESCE(country_code, '') = ?",
                         {fixed->first, fixed->second, *country, *code});
        // A failed update adds nothing and the loop goes on. The lower bound keeps a negative row
        // count from wrapping to a huge unsigned one.
        if (done)
            total += static_cast<std::size_t>(std::max<std::int64_t>(0, done->rows_changed()));
    }
    return total;
}

// Rewrites one photo's country. An unknown id, a null country or nothing to change is a success;
// database errors are returned, where `normalize_all` passes over them.
Result<void> normalize_photo(db::Connection& conn, std::int64_t image_id) {
    auto row = conn.execute(
        "SELECT country, country_code FROM images WHERE id = ? AND country IS NOT NULL",
        {image_id});
    if (!row) return std::unexpected(row.error());
    if (row->row_count() == 0) return {};
    auto country = row->get_text(0, 0);
    if (!country) return {};
    auto code = row->get_text(0, 1);
    auto fixed = canonical(*country, code ? std::optional<std::string_view>(*code) : std::nullopt);
    if (!fixed) return {};
    auto done = conn.execute("UPDATE images SET country = ?, country_code = ? WHERE id = ?",
                             {fixed->first, fixed->second, image_id});
    if (!done) return std::unexpected(done.error());
    return {};
}

} // namespace country_names
