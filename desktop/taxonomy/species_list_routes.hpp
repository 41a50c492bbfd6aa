// The species-list routes; every answer is JSON, failures {"error": text}:
//   GET    "/species-lists"         -> {"activeId": id|null, "lists": [ListSummary]}; 500.
//   POST   "/species-lists"         {"name"?, "items"?: [{"nodeId","scientificName"}], "origin"?,
//                                    "area"?: {"south","west","north","east"}} -> {"id"};
//                                    400 "area out of range" | "empty or inverted area" |
//                                    "empty name" | database text (nothing stored).
//   GET    "/species-lists/{id}"    -> the list with its "items"; 404 "no such list"; 500.
//   PUT    "/species-lists/{id}"    {"name"?, "items"?} ("origin" and "area" ignored) ->
//                                    {"ok": true}; 404 "no such list"; 400 as for POST.
//   DELETE "/species-lists/{id}"    -> {"ok": true} (the active list: no list is active after);
//                                    404 "no such list"; 500.
//   POST   "/species-lists/active"  {"id"?: id|null} -> {"activeId": id|null}; 404 "no such list"
//                                    (the active list stays); 500.
// ListSummary: {"id","name","origin","count","area"|null,"updatedAt"}. Bodies that do not read
// are refused by the frame (400, 415, 422).
#pragma once

#include "desktop/server/request.hpp"

#include <string_view>

namespace server {

/// {"error": text} with `status`. Never fails.
Response species_list_error(int status, std::string_view text);
/// {"error": the error's message} with `status`. Never fails.
Response species_list_error(int status, const Error& error);

/// Every list and the active list's id. Errors as in the file comment.
Result<Response> handle_species_lists(ServerState& state, const Request& request);
/// Creates a list. Errors as in the file comment.
Result<Response> handle_species_list_create(ServerState& state, const Request& request);
/// One list with its items. Errors as in the file comment.
Result<Response> handle_species_list_get(ServerState& state, const Request& request);
/// Renames and/or refills a list. Errors as in the file comment.
Result<Response> handle_species_list_update(ServerState& state, const Request& request);
/// Deletes a list. Errors as in the file comment.
Result<Response> handle_species_list_delete(ServerState& state, const Request& request);
/// Makes a list active, or none. Errors as in the file comment.
Result<Response> handle_species_list_active(ServerState& state, const Request& request);

} // namespace server
