// Names of the framing classes and their parsing.
#include "core/shot_type/shot_type.hpp"

#include "core/common/text.hpp"

namespace shot_type {
namespace {

// Both parsers go through shot_type_of, which compares the text with name() for each value in ALL.
// A new value therefore needs an entry in ALL as well as a case in name(), or its text will not
// parse. The match is exact, so "Full" is refused, and the parsers differ only in their error
// message.
std::optional<ShotType> shot_type_of(std::string_view text) {
    for (ShotType type : ALL)
        if (name(type) == text) return type;
    return std::nullopt;
}

} // namespace

std::string_view name(ShotType type) {
    switch (type) {
    case ShotType::ExtremeCloseup:
        return "extreme_closeup";
    case ShotType::Closeup:
        return "closeup";
    case ShotType::Full:
        return "full";
    case ShotType::Large:
        return "large";
    case ShotType::ExtremelyLarge:
        return "extremely_large";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "full";
}

Result<ShotType> parse(std::string_view text) {
    if (auto type = shot_type_of(text)) return *type;
    return std::unexpected(Error{Errc::parse, "unknown shot type " + common::debug_quoted(text) +
                                                  ", expected enum ShotType"});
}

Result<ShotType> parse_name(std::string_view text) {
    if (auto type = shot_type_of(text)) return *type;
    return std::unexpected(Error{Errc::parse, "unknown variant " + common::debug_quoted(text) +
                                                  ", expected variant identifier"});
}

} // namespace shot_type
