// Display texts of the cloud client's error.
#include "desktop/lrcloud/api_error.hpp"

namespace server {

std::string ApiError::display() const {
    switch (kind) {
    case Kind::SignInRequired: return "Adobe sign-in required";
    case Kind::NotEntitled: return "no Lightroom entitlement on this Adobe account";
    case Kind::CatalogChanged: return "the Lightroom catalog changed";
    case Kind::NotFound: return "not found";
    case Kind::Cancelled: return "cancelled";
    case Kind::RateLimited: return "rate limited by Lightroom";
    case Kind::AlreadyExists: return "already exists";
    case Kind::Http: {
        std::string out = "Lightroom HTTP " + std::to_string(status);
        if (code) out += " (code " + *code + ")";
        if (message) out += ": " + *message;
        return out;
    }
    case Kind::Network: return "network error: " + text;
    case Kind::Unexpected: return "unexpected Lightroom response: " + text;
    }
    return "unexpected Lightroom response: " + text;
}

} // namespace server
