// Signed and unsigned whole numbers of JSON values.
#include "core/common/json_numbers.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace common {

std::optional<std::int64_t> json_int64(const nlohmann::json& value) {
    // Tested first because is_number_integer() is also true for unsigned values; one above the
    // signed maximum would turn negative in the conversion below.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> json_uint64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Reached by values of the signed kind, which may still hold 0 or more when built in code, not
    // parsed.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

} // namespace common
