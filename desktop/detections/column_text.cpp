// Shared pieces of the column-wise list answers written from result chunks.
#include "desktop/detections/column_text.hpp"

#include "core/common/json_text.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace server {

using db::ColumnType;

// Whole accepts i32 and i64 only, while number accepts those and both float types, because
// column_number widens integers itself. So an i64 column fits either kind, but an f64 column does
// not fit whole.
bool column_fits(Kind kind, ColumnType type) {
    const bool whole = type == ColumnType::i32 || type == ColumnType::i64;
    switch (kind) {
    case Kind::whole: return whole;
    case Kind::number: return whole || type == ColumnType::f32 || type == ColumnType::f64;
    case Kind::text: return type == ColumnType::varchar;
    case Kind::flag: return type == ColumnType::boolean;
    }
    // Reached only by a value outside the four enumerators, which then fits no column.
    return false;
}

Result<void> check_columns(const db::ChunkStream& stream, std::span<const Kind> kinds) {
    const auto& schema = stream.schema();
    // The counts must match before the loop, which indexes the schema by positions of `kinds`.
    if (schema.size() != kinds.size())
        return fail(Errc::internal, fmt::format("the list statement has {} columns, not {}",
                                                schema.size(), kinds.size()));
    for (std::size_t c = 0; c < kinds.size(); ++c)
        if (!column_fits(kinds[c], schema[c]))
            return fail(Errc::internal, fmt::format("column {} ({}): value of an unexpected type",
                                                    c, stream.names()[c]));
    return {};
}

std::string unexpected_null(const db::ChunkStream& stream, std::size_t column) {
    return fmt::format("column {} ({}): unexpected NULL", column, stream.names()[column]);
}

std::optional<double> column_number(const db::ColumnView& v, std::size_t r) {
    if (v.type() == ColumnType::i32 || v.type() == ColumnType::i64) {
        // Integer cells are read as int64 and cast, so a whole number beyond 2^53 may be rounded.
        auto i = v.int64(r);
        return i ? std::optional<double>(static_cast<double>(*i)) : std::nullopt;
    }
    return v.f64(r);
}

// Either separator counts, whichever comes last: "a/b\c.jpg" gives "c.jpg" and "shots/" gives
// nothing. The result is a view into `path`, whose characters must outlive it.
std::optional<std::string_view> column_file_name(std::optional<std::string_view> path) {
    if (!path) return std::nullopt;
    const std::size_t cut = path->find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? *path : path->substr(cut + 1);
    if (name.empty()) return std::nullopt;
    return name;
}

bool append_text_or_null(std::string& out, std::optional<std::string_view> text) {
    if (!text) {
        out += "null";
        return true;
    }
    return common::append_json_string(out, *text);
}

void append_number_or_null(std::string& out, std::optional<double> value) {
    if (value)
        common::append_json_number(out, *value);
    else
        out += "null";
}

void append_index_or_null(std::string& out, std::optional<std::size_t> index) {
    if (index)
        common::append_json_int(out, static_cast<std::int64_t>(*index));
    else
        out += "null";
}

void append_members(std::string& out, std::vector<ColumnMember> members) {
    // Sorts the function's own copy, by bytes and not by alphabet: "Z" comes before "a".
    std::sort(members.begin(), members.end(),
              [](const ColumnMember& a, const ColumnMember& b) { return a.key < b.key; });
    out += '{';
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (k > 0) out += ',';
        out += '"';
        // Keys are written without escaping, so they must hold no quote, backslash or control
        // character; the value goes in verbatim and must already be complete JSON.
        out += members[k].key;
        out += "\":";
        out += members[k].json;
    }
    out += '}';
}

// `arrays` needs at least as many entries as `keys`. Keys "b", "a" with the texts "1,2" and ""
// append {"a":[],"b":[1,2]}.
void append_object(std::string& out, std::span<const std::string_view> keys,
                   std::span<const ArrayText> arrays) {
    std::vector<ColumnMember> members;
    members.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k)
        members.push_back({keys[k], "[" + arrays[k].text + "]"});
    append_members(out, std::move(members));
}

} // namespace server
