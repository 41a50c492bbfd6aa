// The triage view's answer of the detection list: one column-wise document in which repeated
// texts and numbers are stored once in tables, rare columns sparsely, ids as deltas, and the
// candidate lists as shared species entries and shared index lists.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace server {

/// An ordered table of distinct texts with their indices.
struct Interner {
    std::vector<std::string> texts;
    std::unordered_map<std::string, std::size_t> index;

    /// Nothing for an absent text; else its index, adding it at the end when new.
    std::optional<std::size_t> idx(const std::optional<std::string>& text);
};

/// {"k": positions holding a value, "v": those values}.
nlohmann::json sparse(const std::vector<std::optional<std::size_t>>& column);
nlohmann::json sparse(const std::vector<std::optional<std::int32_t>>& column);
nlohmann::json sparse(const std::vector<std::optional<std::string>>& column);

/// The first value, then each value minus the previous one (64-bit, wrapping).
std::vector<std::int64_t> deltas(const std::vector<std::int64_t>& values);

/// The "triage1" document of the triage statement's rows, keys in ascending byte order. Fails
/// with the text of the first row whose id, image id or (for a new photo) photo key cannot be
/// read.
Result<nlohmann::json> triage_document(const db::QueryResult& rows);

} // namespace server
