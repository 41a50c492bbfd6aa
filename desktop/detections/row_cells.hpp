// Typed reads of one row of a detection list statement, shared by the list's answer forms.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace server {

using nlohmann::json;

// Stored single-precision values reach the page widened: 0.1 is written 0.10000000149011612.
inline double cell_widen(double value) {
    return static_cast<double>(static_cast<float>(value));
}

/// Typed reads of one result row; the first failed required read is kept as the row's error.
class Cells {
public:
    Cells(const db::QueryResult& rows, std::size_t r) : rows_(rows), r_(r) {}

    const db::Value& at(std::size_t col) const { return rows_.at(r_, col); }
    bool null(std::size_t col) const { return std::holds_alternative<std::monostate>(at(col)); }

    std::optional<std::int64_t> int64(std::size_t col) {
        if (auto* v = std::get_if<std::int64_t>(&at(col))) return *v;
        wrong(col);
        return std::nullopt;
    }
    std::optional<std::string> text(std::size_t col) {
        if (auto* v = std::get_if<std::string>(&at(col))) return *v;
        wrong(col);
        return std::nullopt;
    }
    std::optional<bool> boolean(std::size_t col) {
        if (auto* v = std::get_if<bool>(&at(col))) return *v;
        wrong(col);
        return std::nullopt;
    }

    // NULL gives null; a value of another type fails the row.
    json opt_text(std::size_t col) { return null(col) ? json() : json(text(col).value_or("")); }
    json opt_int(std::size_t col) { return null(col) ? json() : json(int64(col).value_or(0)); }
    json opt_bool(std::size_t col) {
        return null(col) ? json() : json(boolean(col).value_or(false));
    }
    json opt_double(std::size_t col) {
        if (null(col)) return json();
        if (auto v = number(col)) return *v;
        wrong(col);
        return json();
    }
    json opt_float(std::size_t col) {
        if (null(col)) return json();
        if (auto v = number(col)) return cell_widen(*v);
        wrong(col);
        return json();
    }
    // Never fail: NULL or unreadable gives the replacement.
    json float_or_null(std::size_t col) const {
        auto v = number(col);
        return v ? json(cell_widen(*v)) : json();
    }
    double float_or_zero(std::size_t col) const { return cell_widen(number(col).value_or(0.0)); }
    std::optional<double> number(std::size_t col) const {
        if (auto* d = std::get_if<double>(&at(col))) return *d;
        if (auto* i = std::get_if<std::int64_t>(&at(col))) return static_cast<double>(*i);
        return std::nullopt;
    }
    std::optional<std::string> text_or_none(std::size_t col) const {
        if (auto* v = std::get_if<std::string>(&at(col))) return *v;
        return std::nullopt;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    void wrong(std::size_t col) {
        if (error_) return;
        error_ = null(col) ? fmt::format("column {} ({}): unexpected NULL", col,
                                         rows_.column_name(col))
                           : fmt::format("column {} ({}): value of an unexpected type", col,
                                         rows_.column_name(col));
    }

    const db::QueryResult& rows_;
    std::size_t r_;
    std::optional<std::string> error_;
};

inline json cell_file_name(const json& path) {
    if (!path.is_string()) return json();
    const std::string& text = path.get_ref<const std::string&>();
    std::size_t cut = text.find_last_of("/\\");
    std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    return name.empty() ? json() : json(std::move(name));
}

// A version column: 0 for a value of 0 or less, NULL or unreadable.
inline std::int64_t version(const Cells& cells, std::size_t col) {
    auto* v = std::get_if<std::int64_t>(&cells.at(col));
    return v && *v > 0 ? *v : 0;
}

} // namespace server
