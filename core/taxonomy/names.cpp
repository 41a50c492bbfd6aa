// Name helpers of the taxonomy store: normalisation, label cutting, entity decoding, ranking.
#include "core/taxonomy/names.hpp"

#include "core/common/text.hpp"
#include "core/rank_level/rank_level.hpp"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace taxonomy {
namespace {

// Decodes the code point at `i`; invalid bytes read as one negative code point of one byte.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    UChar32 c = 0;
    auto length = static_cast<std::int32_t>(text.size());
    auto pos = static_cast<std::int32_t>(i);
    // U8_NEXT reads a byte before it compares the position with the length, so `i` must be below
    // text.size() on entry. It moves the position on by at least one byte, which is what lets the
    // loops built on this helper end.
    U8_NEXT(text.data(), pos, length, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

bool is_space(UChar32 c) {
    // The sign test comes first so that undecodable bytes count as ordinary, non-space characters
    // and stay inside the word they occur in.
    return c >= 0 && u_isUWhiteSpace(c);
}

void append_utf8(std::string& out, UChar32 c) {
    char buffer[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, 4, c, error);
    // Four bytes hold the longest UTF-8 sequence. When ICU reports that the code point cannot be
    // encoded, `out` stays as it was.
    if (!error) out.append(buffer, static_cast<std::size_t>(n));
}

std::string_view before_paren(std::string_view text) {
    auto paren = text.find('(');
    return paren == std::string_view::npos ? text : text.substr(0, paren);
}

// The coarse level of a source, which name_rank_key compares before source_priority. A "wikimedia"
// row (tier 1, priority 4) therefore beats an "avilist" row (tier 2, priority 0) when both are
// equally preferred.
int source_tier(std::string_view source) {
    if (source == "ebird") return 0;
    if (source == "wikimedia") return 1;
    return 2;
}

// The finer order, which settles rows of the same tier and so matters among the sources of tier 2.
// Sources with the same number tie here and are separated by the later key fields; an unlisted
// source gets 8 and ranks behind the listed ones.
int source_priority(std::string_view source) {
    static const std::pair<std::string_view, int> priorities[] = {
        {"avilist", 0}, {"mdd", 0},       {"ebird", 1}, {"ebird_ioc", 2}, {"ioc", 2},
        {"manual", 3},  {"wikimedia", 4}, {"inat", 5},  {"eol", 6},       {"bioclip", 7},
    };
    for (const auto& [name, priority] : priorities)
        if (name == source) return priority;
    return 8;
}

// The code point of a numeric reference body ("#x1F426", "#+65"), or nothing.
std::optional<UChar32> numeric_reference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    int base = 10;
    std::size_t i = 1;
    if (body[1] == 'x' || body[1] == 'X') {
        base = 16;
        i = 2;
    }
    if (i < body.size() && body[i] == '+') ++i;
    // A prefix without digits, such as "#x" or "#+", is no reference.
    if (i >= body.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < body.size(); ++i) {
        char c = body[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Testing after each digit keeps the value small enough that the next multiplication
        // cannot overflow, however many digits follow. "#x1F426" passes and ends as 128038.
        if (value > 0x10FFFF) return std::nullopt;
    }
    // Surrogates have no UTF-8 form, so the reference is refused and its text stays literal.
    if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
    return static_cast<UChar32>(value);
}

} // namespace

// The code is neither trimmed nor lower-cased here: "DE" and "de-AT" both give "en", so a caller
// that wants "de" must pass exactly that.
std::string sql_language(std::string_view code) {
    if (code.size() == 2 && code[0] >= 'a' && code[0] <= 'z' && code[1] >= 'a' && code[1] <= 'z')
        return std::string(code);
    return "en";
}

std::string trim(std::string_view text) {
    return std::string(common::trim_unicode(text));
}

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        // Remembering where the character began lets its original bytes be copied below, so
        // invalid bytes survive instead of being dropped or re-encoded.
        std::size_t at = i;
        UChar32 c = next_code_point(text, i);
        if (is_space(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before it collects
            // the next word.
            current.clear();
        } else {
            current.append(text.substr(at, i - at));
        }
    }
    // The last word has no white space behind it to trigger the push inside the loop.
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::string to_lower(std::string_view text) {
    return common::lower_unicode(text);
}

// Texts of different length are never equal, because both end iterators are given. Bytes outside
// A-Z are compared as they are, so "É" and "é" differ.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

std::string capitalize_genus(std::string_view text) {
    return common::upper_first(text);
}

bool starts_lowercase(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    UChar32 first = next_code_point(text, i);
    if (first < 0) return false;
    icu::UnicodeString head(first);
    icu::UnicodeString upper = head;
    // The root locale keeps the answer independent of the machine's language settings; under
    // Turkish rules "i" would map to a dotted capital.
    upper.toUpper(icu::Locale::getRoot());
    return upper != head;
}

std::string normalize_scientific(std::string_view text) {
    // The cut at the parenthesis comes before the split, so everything behind the first "(" is
    // lost, including words that follow the closing one.
    auto words = split_whitespace(trim(before_paren(text)));
    if (words.empty()) return {};
    std::string out = capitalize_genus(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
        out += ' ';
        out += to_lower(words[i]);
    }
    return out;
}

std::string scientific_name(std::string_view genus, std::string_view species,
                            const std::optional<std::string>& extra) {
    std::string g = trim(genus);
    auto words = split_whitespace(species);
    // The repeated genus is dropped only when another word remains. Genus "Parus" with "parus
    // major" gives "Parus major", while genus "Bubo" with the single word "bubo" keeps it and
    // gives "Bubo bubo".
    if (words.size() >= 2 && equals_ignore_ascii_case(words[0], g)) words.erase(words.begin());
    std::vector<std::string> parts;
    if (!g.empty()) parts.push_back(capitalize_genus(g));
    for (const auto& w : words)
        parts.push_back(to_lower(w));
    if (extra)
        for (const auto& w : split_whitespace(*extra))
            parts.push_back(to_lower(w));
    std::string out;
    for (const auto& p : parts) {
        // Separators go only between parts, so an empty genus leaves no leading space.
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

std::string binomial_of_label(std::string_view label) {
    return trim(before_paren(label));
}

std::optional<std::string> rank_level_base_name(std::string_view name) {
    return rank_level::base_name(name);
}

std::optional<std::pair<std::string, std::optional<double>>>
candidate_name_and_confidence(const nlohmann::json& candidate) {
    if (!candidate.is_object()) return std::nullopt;
    std::string name;
    // A label that is missing or not a string falls through to "scientificName". A label that is a
    // string is final: if nothing is left of it before "(", the result is nothing, even when
    // "scientificName" is filled.
    if (auto it = candidate.find("label"); it != candidate.end() && it->is_string())
        name = it->get<std::string>();
    else if (auto it2 = candidate.find("scientificName");
             it2 != candidate.end() && it2->is_string())
        name = it2->get<std::string>();
    else
        return std::nullopt;
    name = trim(binomial_of_label(name));
    if (name.empty()) return std::nullopt;
    std::optional<double> confidence;
    // A missing or non-numeric confidence does not discard the candidate; the name is returned
    // with the number absent.
    if (auto it = candidate.find("confidence"); it != candidate.end() && it->is_number())
        confidence = it->get<double>();
    else if (auto it2 = candidate.find("score"); it2 != candidate.end() && it2->is_number())
        confidence = it2->get<double>();
    return std::pair{name, confidence};
}

std::string decode_html_entities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00A0"},
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        auto semi = text.find(';', amp + 1);
        bool decoded = false;
        // The body may have at most nine characters, so an ampersand in running text is not paired
        // with a distant semicolon. "&#x1F426;" has a distance of 8 and is decoded;
        // "&#0000000065;" has 12 and stays literal.
        if (semi != std::string_view::npos && semi - amp <= 10) {
            std::string_view body = text.substr(amp + 1, semi - amp - 1);
            for (const auto& [entity, replacement] : named) {
                if (body == entity) {
                    out.append(replacement);
                    decoded = true;
                    break;
                }
            }
            if (!decoded) {
                if (auto cp = numeric_reference(body)) {
                    append_utf8(out, *cp);
                    decoded = true;
                }
            }
        }
        if (decoded) {
            // Decoded output is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
            i = semi + 1;
        } else {
            out.push_back('&');
            // Only the ampersand is passed over, so an entity inside the rejected stretch is still
            // found: "&x&lt;" gives "&x<".
            i = amp + 1;
        }
    }
    return out;
}

NameTallies name_tallies_of(const std::vector<NameRow>& rows) {
    NameTallies groups;
    for (const auto& row : rows) {
        auto& group = groups[to_lower(row.name)];
        // The set counts a source once, however many rows or spellings of the name it supplies.
        group.sources.insert(row.source);
        if (row.source_ordinal &&
            (!group.best_ordinal || *row.source_ordinal < *group.best_ordinal))
            group.best_ordinal = row.source_ordinal;
    }
    return groups;
}

NameRankKey name_rank_key(const NameRow& row, const NameTallies& groups) {
    std::int64_t attestations = 1;
    std::optional<std::int32_t> ordinal = row.source_ordinal;
    // Attestations and ordinal come from the whole group, so spellings that differ only in case
    // share them. A name that has no group falls back to one attestation and the row's own
    // ordinal.
    if (auto it = groups.find(to_lower(row.name)); it != groups.end()) {
        attestations = static_cast<std::int64_t>(it->second.sources.size());
        ordinal = it->second.best_ordinal;
    }
    // Smaller keys win and false sorts before true, so desirable flags are negated and the count
    // is made negative: three sources give -3, ahead of -1. In the ordinal pair, {false, 5} sorts
    // before {true, 0}, which puts a missing ordinal last.
    return {!row.is_preferred,
            source_tier(row.source),
            source_priority(row.source),
            -attestations,
            {!ordinal.has_value(), ordinal.value_or(0)},
            !row.is_canonical,
            row.name};
}

std::optional<NameRow> best_name(const std::vector<NameRow>& rows) {
    if (rows.empty()) return std::nullopt;
    NameTallies groups = name_tallies_of(rows);
    std::vector<NameRankKey> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows)
        keys.push_back(name_rank_key(row, groups));
    std::size_t winner = 0;
    // The first pass picks the name; the strict comparison keeps the earlier row on equal keys.
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (keys[i] < keys[winner]) winner = i;
    std::string winner_lower = to_lower(rows[winner].name);
    std::optional<std::size_t> chosen;
    // The second pass picks the spelling among rows with the winning name, and a capital start
    // outweighs the rank key. If a preferred "great tit" wins the first pass, an unpreferred
    // "Great Tit" is still the row returned.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (to_lower(rows[i].name) != winner_lower) continue;
        if (!chosen) {
            chosen = i;
            continue;
        }
        auto pair_of = [&](std::size_t k) {
            return std::pair{starts_lowercase(rows[k].name), keys[k]};
        };
        if (pair_of(i) < pair_of(*chosen)) chosen = i;
    }
    // `chosen` is set by now, since the winning row matches its own lower-cased name.
    return rows[*chosen];
}

} // namespace taxonomy
