// Paths as text for people and files: invalid UTF-8 replaced, and component-wise comparison.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

/// Whether `text` is well-formed UTF-8.
bool utf8_valid(std::string_view text);

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD. Never fails.
std::string lossy_utf8(std::string_view text);

/// The display form of a path (lossy UTF-8 of its bytes).
std::string display_text(const std::filesystem::path &path);

/// Equal component by component, so a trailing separator makes no difference; no link or case
/// resolution.
bool same_components(const std::filesystem::path &a, const std::filesystem::path &b);

/// How many elements iterating `std::filesystem::path(text)` gives ("/" as the root, one per
/// name, one empty element after a trailing separator), counted on the text without building
/// the path.
std::size_t path_element_count(std::string_view text);

/// Whether `inner` lies inside `outer` (component prefix, `outer` itself excluded).
bool strictly_inside(const std::filesystem::path &inner, const std::filesystem::path &outer);

} // namespace platform
