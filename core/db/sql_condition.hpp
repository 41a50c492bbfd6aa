// SQL conditions that functions take as text: the text can only be a compile-time constant of
// our own code, and every value from outside travels as a bound parameter beside it.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

/// A piece of SQL text known at compile time (a literal); nothing read at run time fits here.
class SqlText {
public:
    consteval SqlText(const char* text) : text_(text) {}
    std::string_view view() const { return text_; }

private:
    std::string_view text_;
};

/// SQL text put together by our own code from compile-time pieces only (`SqlText`: fixed
/// fragments and table aliases); nothing read at run time can enter it.
class ComposedSql {
public:
    ComposedSql(SqlText text) : text_(text.view()) {}
    /// Text that our own SQL builders assembled at run time from their constants only (such as
    /// a derived table around a shared label expression); never text read from outside.
    static ComposedSql from_builders(std::string text) {
        ComposedSql out("");
        out.text_ = std::move(text);
        return out;
    }
    ComposedSql& operator+=(const ComposedSql& more) {
        text_ += more.text_;
        return *this;
    }
    friend ComposedSql operator+(ComposedSql left, const ComposedSql& right) {
        left += right;
        return left;
    }
    friend ComposedSql operator+(ComposedSql left, SqlText right) {
        left.text_ += right.view();
        return left;
    }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

/// A WHERE condition: constant text with `?` placeholders and their values, in order.
class SqlCondition {
public:
    SqlCondition(SqlText text, std::vector<Param> params = {})
        : sql_(text.view()), params_(std::move(params)) {}

    /// `head`, then `count` placeholders joined by ",", then `tail` (an IN list of values
    /// known only at run time); `params` holds every value in order.
    static SqlCondition with_placeholders(SqlText head, std::size_t count, SqlText tail,
                                          std::vector<Param> params) {
        std::string sql(head.view());
        for (std::size_t i = 0; i < count; ++i)
            sql += i == 0 ? "?" : ",?";
        sql += tail.view();
        return SqlCondition(Composed{}, std::move(sql), std::move(params));
    }

    /// "NOT (condition)" with the same parameters: the complement used to keep rows.
    SqlCondition negated() const { return SqlCondition(Composed{}, "NOT (" + sql_ + ")", params_); }

    const std::string& sql() const { return sql_; }
    const std::vector<Param>& params() const { return params_; }

private:
    struct Composed {};
    SqlCondition(Composed, std::string sql, std::vector<Param> params)
        : sql_(std::move(sql)), params_(std::move(params)) {}
    std::string sql_;
    std::vector<Param> params_;
};

} // namespace db
