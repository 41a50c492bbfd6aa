// Failures as values: every fallible call across modules returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <utility>

/// Broad failure kinds; the server maps them to HTTP statuses in one place.
enum class Errc {
    invalid_argument, ///< bad input from a caller or a client
    not_found,
    already_exists,
    conflict,
    unauthorized,
    forbidden,
    too_large,
    unsupported,      ///< a format or feature this build does not handle
    parse,            ///< malformed file or text
    io,               ///< file system failure
    no_space,
    database,         ///< DuckDB or SQLite reported an error
    busy,             ///< a lock or resource is held elsewhere
    timeout,
    cancelled,
    unavailable,      ///< a component (model, taxonomy, network) is not loaded or reachable
    internal,
};

struct Error {
    Errc code = Errc::internal;
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

/// Shorthand for `std::unexpected(Error{code, message})`.
inline std::unexpected<Error> fail(Errc code, std::string message) {
    return std::unexpected(Error{code, std::move(message)});
}
