// Whole numbers read from JSON values whatever their stored kind (the parser keeps non-negative
// integers as unsigned): a float, even a whole one, or a value out of range is no integer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace common {

/// A JSON integer within the signed 64-bit range; none for anything else.
std::optional<std::int64_t> json_int64(const nlohmann::json& value);

/// A JSON integer that is not negative; none for anything else.
std::optional<std::uint64_t> json_uint64(const nlohmann::json& value);

} // namespace common
