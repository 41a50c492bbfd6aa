// Helpers for the database-layer tests: a private log folder, and a migrated database file.
#pragma once

#include "core/database/database.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace db_test {

/// Points HOME and XDG_STATE_HOME at a temporary folder while it lives, so the application log
/// of the code under test can be read back.
class LogCapture {
public:
    LogCapture() {
        save("HOME", home_);
        save("XDG_STATE_HOME", state_);
        ::setenv("HOME", dir_.path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
    }
    ~LogCapture() {
        restore("HOME", home_);
        restore("XDG_STATE_HOME", state_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::filesystem::path log_file() const {
        return dir_.path() / "state" / "io.vuda.Wrenlo" / "logs" / "wrenlo.log";
    }
    std::string text() const { return testing_support::read_file(log_file()); }
    std::filesystem::path log_folder() const { return log_file().parent_path(); }

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            ::setenv(name, slot->c_str(), 1);
        else
            ::unsetenv(name);
    }
    testing_support::TempDir dir_;
    std::optional<std::string> home_;
    std::optional<std::string> state_;
};

/// Runs a query and returns its single integer (or -1).
inline std::int64_t count(db::Connection& conn, const std::string& sql) {
    auto r = conn.query(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    if (!r || r->row_count() == 0) return -1;
    return r->get_int64(0, 0).value_or(-1);
}

/// Names of the indexes of `table`, sorted, joined by ",".
inline std::string index_names(db::Connection& conn, const std::string& table) {
    auto r =
        conn.execute("SELECT string_agg(index_name, ',' ORDER BY index_name) FROM duckdb_indexes() "
                     "WHERE table_name = ?",
                     {table});
    EXPECT_TRUE(r);
    if (!r || r->row_count() == 0) return "";
    return r->get_text(0, 0).value_or("");
}

} // namespace db_test
