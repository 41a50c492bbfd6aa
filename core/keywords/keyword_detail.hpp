// The shape of the species keyword hierarchy, kept free of other includes so that the taxonomy
// store can key its lineage cache by it.
#pragma once

#include <cstdint>
#include <string_view>

namespace keywords {

/// `Extended`: kingdom to genus, binomial, leaf (the default). `Simple`: animal group, order,
/// family, leaf.
class KeywordDetail {
public:
    enum Value : std::uint8_t { Extended, Simple };

    constexpr KeywordDetail(Value value = Extended) : value_(value) {}
    constexpr operator Value() const { return value_; }

    /// `Simple` for exactly "simple" in any ASCII letter case (no trimming); `Extended` for
    /// every other value, the empty one included. Never fails.
    static constexpr KeywordDetail from_setting(std::string_view value) {
        constexpr std::string_view simple = "simple";
        if (value.size() != simple.size()) return Extended;
        for (std::size_t i = 0; i < simple.size(); ++i) {
            char c = value[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != simple[i]) return Extended;
        }
        return Simple;
    }

private:
    Value value_;
};

} // namespace keywords
