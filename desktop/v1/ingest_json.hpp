// JSON texts that partners send to the ingestion routes outside a JSON request body: the
// optional bodies of runs and syncs and the "meta" part of a frame.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace server {

/// True when every byte is ASCII white space (space, tab, line feed, form feed, carriage
/// return); an empty text is blank.
bool is_blank(std::string_view text);

/// `text` parsed as JSON, refusing a key given twice in any object; fails with the reader's
/// description of the error. Never throws.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

} // namespace server
