// Failures of relief work as values: the chain's text and the system error's wording.
#include "terrain/terrain_error.hpp"

#include <system_error>

namespace terrain {

std::string TerrainError::text() const {
    std::string out = message;
    for (const std::string& cause : causes) {
        out += ": ";
        out += cause;
    }
    return out;
}

TerrainError TerrainError::wrapped(std::string outer) const {
    TerrainError error{std::move(outer), {}};
    error.causes.reserve(causes.size() + 1);
    error.causes.push_back(message);
    error.causes.insert(error.causes.end(), causes.begin(), causes.end());
    return error;
}

TerrainError system_error(int code) {
    return TerrainError{std::generic_category().message(code), {}};
}

} // namespace terrain
