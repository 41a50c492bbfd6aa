// What the single-detection edits share: their failure value and the keyword settings each one
// reads before it plans the keyword change of the photo.
#pragma once

#include "core/keywords/keyword_detail.hpp"

#include <string>

namespace server {

struct AppState;

/// A refused or failed detection edit: the HTTP status and the message of its "error".
struct EditFailure {
    int status = 500;
    std::string message;
};

/// The keyword settings of an edit, each read under its own lock, one after the other.
struct KeywordInputs {
    bool auto_write_keywords = true;
    /// The keyword language spec.
    std::string lang;
    keywords::KeywordDetail detail;
};

/// The current keyword settings of `app`. Never fails.
KeywordInputs keyword_inputs(AppState& app);

} // namespace server
