// The start-up loop that opens the database: pending restore, open, another instance, or ask
// the user where to store the data and try again. The questions come through an interface so
// that the loop runs the same with native dialogs, without a display, and in tests.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace database {

/// The user's answer when the database cannot be created or opened in a folder.
struct StoreAnswer {
    enum class Kind {
        folder,    ///< use `folder` from now on
        retry,     ///< try the same folder again
        quit,      ///< the user chose Quit: end with exit code 0
        no_answer, ///< the question could not be shown or was closed: end with exit code 1
    };
    Kind kind = Kind::no_answer;
    std::filesystem::path folder;
};

/// What the open loop asks of the start-up questions and the data-folder memory.
class StartupQuestions {
public:
    virtual ~StartupQuestions() = default;
    /// Where to store the data now that `folder` failed with `error` (asked in the user's
    /// language).
    virtual StoreAnswer ask_where_to_store(const std::filesystem::path& folder,
                                           std::string_view error) = 0;
    /// Another running instance holds the database: writes `log_other_instance` and tells the
    /// user, before the start ends with exit code 1.
    virtual void other_instance(std::string_view detail) = 0;
    /// The start succeeded with `data_dir`: remember it for the next start.
    virtual void record_success(const std::filesystem::path& data_dir) = 0;
};

/// Logs "FATAL database is held by another instance — refusing to start (<detail>)".
void log_other_instance(std::string_view detail);

/// The questions when nothing can be shown: every question gets no answer, the other instance
/// is only logged and nothing is remembered.
class NoDisplayQuestions : public StartupQuestions {
public:
    StoreAnswer ask_where_to_store(const std::filesystem::path&, std::string_view) override {
        return {};
    }
    void other_instance(std::string_view detail) override { log_other_instance(detail); }
    void record_success(const std::filesystem::path&) override {}
};

/// The database is open in `data_dir`.
struct OpenedDatabase {
    db::Connection conn;
    std::filesystem::path data_dir;
};

/// The start has to end with this exit code (another instance, Quit, no answer).
struct EndStart {
    int exit_code = 1;
};

/// Loops: applies a pending restore, opens data_dir/"wrenlo.duckdb"; on success records it and
/// returns the connection. A failure caused by another instance is logged and told, and ends
/// the start with code 1; any other failure is logged and the user asked where to store the
/// data (a new folder, the same again, or the end of the start).
std::variant<OpenedDatabase, EndStart> open_loop(std::filesystem::path data_dir,
                                                 StartupQuestions& questions);

} // namespace database
