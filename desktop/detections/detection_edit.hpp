// What the single-detection edits share: their failure value and the keyword settings each one
// reads before it plans the keyword change of the photo.
#pragma once

#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/kw_action.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace db {
class Connection;
} // namespace db

namespace server {

struct AppState;
class ServerState;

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

/// The write-now wish of a plan: auto_write_keywords on, or the detection's photo belongs to a
/// Lightroom Classic catalog (false when it cannot be read).
bool write_keywords_now(const KeywordInputs& inputs, db::Connection& conn, std::int64_t detection_id);

/// Routes a planned keyword change and then the photo's other metadata; nothing without an
/// action. Called after the writer is released.
void deliver_keyword_action(ServerState& state, const std::optional<keywords::KwAction>& action);

} // namespace server
