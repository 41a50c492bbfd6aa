// The one error of the Lightroom cloud client. Its display texts reach the page and the log.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace server {

struct ApiError {
    enum class Kind {
        SignInRequired,
        NotEntitled,
        CatalogChanged,
        NotFound,
        Cancelled,
        RateLimited,
        AlreadyExists,
        Http,
        Network,
        Unexpected,
    };
    Kind kind = Kind::Unexpected;
    /// Http only.
    std::uint16_t status = 0;
    std::optional<std::string> code;
    std::optional<std::string> message;
    /// Network and Unexpected only.
    std::string text;

    static ApiError of(Kind kind) { return ApiError{kind}; }
    static ApiError http(std::uint16_t status, std::optional<std::string> code,
                         std::optional<std::string> message) {
        return ApiError{Kind::Http, status, std::move(code), std::move(message)};
    }
    static ApiError network(std::string text) {
        return ApiError{Kind::Network, 0, std::nullopt, std::nullopt, std::move(text)};
    }
    static ApiError unexpected(std::string text) {
        return ApiError{Kind::Unexpected, 0, std::nullopt, std::nullopt, std::move(text)};
    }

    /// "Adobe sign-in required", "Lightroom HTTP 409 (code 1002): …", "network error: …", …
    std::string display() const;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

/// `std::unexpected(error)`, for returning an error from an `ApiResult`.
inline std::unexpected<ApiError> api_fail(ApiError error) {
    return std::unexpected(std::move(error));
}

} // namespace server
