// Readers of an interrupted batch's stored work (its resume row's JSON), shared by the areas
// that restore their own kinds of batch.
#pragma once

#include "core/lrcat/scope.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// The work's text member `name`; nothing when absent or not a string.
std::optional<std::string> restore_text(const nlohmann::json& work, const char* name);
/// The work's "selection" when it reads as one.
std::optional<lrcat::LrSelection> restore_selection(const nlohmann::json& work);
/// Whether the work names an explicit part of its source (a non-blank selection node).
bool restore_names_a_part(const nlohmann::json& work);
/// The work's "albums" when it is an array of strings.
std::optional<std::vector<std::string>> restore_albums(const nlohmann::json& work);
/// A non-negative integer member of the work, if it has one.
std::optional<std::int64_t> restore_count(const nlohmann::json& work, const char* name);

} // namespace server
