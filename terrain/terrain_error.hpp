// Failures of relief work as values: a message and the chain of its causes, written
// "message: cause: cause" wherever the error is reported.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace terrain {

/// One failure of the terrain library: its message, then its causes from the nearest outward.
struct TerrainError {
    std::string message;
    std::vector<std::string> causes;

    /// The message followed by each cause after ": ". Never fails.
    std::string text() const;
    /// A new error whose message is `outer` and whose causes are this error's chain. Never fails.
    TerrainError wrapped(std::string outer) const;
};

template <class T> using TerrainResult = std::expected<T, TerrainError>;

/// Shorthand for an unexpected TerrainError with the given message and no cause.
inline std::unexpected<TerrainError> terrain_fail(std::string message) {
    return std::unexpected(TerrainError{std::move(message), {}});
}

/// The operating system's text for errno value `code` (e.g. "No such file or directory").
/// Never fails.
TerrainError system_error(int code);

} // namespace terrain
