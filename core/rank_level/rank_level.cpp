// Rank-level name rules over UTF-8 texts (ICU for white space and letter case).
#include "core/rank_level/rank_level.hpp"

#include "core/common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace rank_level {
namespace {

constexpr std::string_view SP_SUFFIX = "sp.";

/// The code point at byte `at` (advanced past it); a malformed byte reads as a negative value.
UChar32 code_point_at(std::string_view text, std::size_t& at) {
    UChar32 c = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(at);
    U8_NEXT(text.data(), i, length, c);
    at = static_cast<std::size_t>(i);
    return c;
}

bool holds_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const UChar32 c = code_point_at(text, at);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

} // namespace

std::optional<std::string> base_name(std::string_view name) {
    const std::string_view head = common::trim_unicode(name.substr(0, name.find('(')));
    if (!head.ends_with(SP_SUFFIX)) return std::nullopt;
    const std::string_view stem =
        common::trim_unicode(head.substr(0, head.size() - SP_SUFFIX.size()));
    if (stem.empty() || holds_white_space(stem)) return std::nullopt;
    std::size_t at = 0;
    const UChar32 first = code_point_at(stem, at);
    if (first < 0 || !u_isupper(first)) return std::nullopt;
    return std::string(stem);
}

bool is_rank_level(std::string_view name) {
    return base_name(name).has_value();
}

std::string key_for(std::string_view name) {
    const std::string_view trimmed = common::trim_unicode(name);
    if (trimmed.ends_with(SP_SUFFIX) && trimmed.find(' ') != std::string_view::npos)
        return std::string(trimmed);
    return std::string(trimmed) + " sp.";
}

} // namespace rank_level
