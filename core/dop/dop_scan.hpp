// A small scanner over the Lua-like text of a ".dop" sidecar: no tree is built, a table is
// listed on demand from its "{" into byte ranges, and values are converted only when needed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dop {

/// One entry of a table: `key` for "name = value", none for a positional value; the value's raw
/// text is [value_start, value_end) (quotes and braces included).
struct Entry {
    std::optional<std::string_view> key;
    std::size_t value_start = 0;
    std::size_t value_end = 0;
};

/// Offset of the root table's "{" after the leading "Sidecar =", or none.
std::optional<std::size_t> root_open(std::string_view text);

/// The entries of the table whose "{" is at `open`, and the offset of its "}"; none when the
/// table is malformed.
std::optional<std::pair<std::vector<Entry>, std::size_t>> entries(std::string_view text,
                                                                  std::size_t open);

/// The first entry whose key is exactly `name`.
std::optional<Entry> get(const std::vector<Entry>& list, std::string_view name);

/// The entry's raw value, trimmed of white space; none when it is not valid UTF-8.
std::optional<std::string_view> scalar(std::string_view text, const Entry& entry);

/// `lua_unquote` of a value that begins with a double or single quote; none otherwise.
std::optional<std::string> str_value(std::string_view text, const Entry& entry);

/// The text between the outer quotes with \t, \r, \n and \<char> escapes resolved; none for raw
/// text shorter than two bytes or a result that is not valid UTF-8.
std::optional<std::string> lua_unquote(std::string_view raw);

/// Whether the entry's value is a table (begins with "{").
bool is_table(std::string_view text, const Entry& entry);

/// The entries of an entry's table value; none when it is not a table or is malformed.
std::optional<std::vector<Entry>> table_of(std::string_view text, const Entry& entry);

/// The "{" offsets of the items of Sidecar.Source.Items, in order; none when a level is missing.
std::optional<std::vector<std::size_t>> item_opens(std::string_view text);

/// The "{" offset of the item with the latest (modification, creation) date pair; on a tie the
/// later item. None without items.
std::optional<std::size_t> latest_item_open(std::string_view text);

/// Whether (modified, created) pair `a` sorts after or equal to `b` (bytewise).
bool dates_not_before(const std::pair<std::string, std::string>& a,
                      const std::pair<std::string, std::string>& b);

} // namespace dop
