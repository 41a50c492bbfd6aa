// The start-up open loop: restore, open, other instance, ask, repeat.
#include "core/database/database_open_loop.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database.hpp"

#include <fmt/format.h>

namespace database {

void log_other_instance(std::string_view detail) {
    applog::durable(
        fmt::format("FATAL database is held by another instance — refusing to start ({})", detail));
}

std::variant<OpenedDatabase, EndStart> open_loop(std::filesystem::path data_dir,
                                                 StartupQuestions& questions) {
    // The restore and the open run again on each round because `data_dir` may have changed since
    // the last one; it is a by-value parameter, so the caller's path stays as it was.
    for (;;) {
        const auto path = data_dir / "wrenlo.duckdb";
        apply_pending_restore(path);
        auto conn = open(path);
        if (conn) {
            questions.record_success(data_dir);
            return OpenedDatabase{std::move(*conn), data_dir};
        }
        const std::string text = conn.error().message;
        // Checked before asking, since choosing another folder while an instance runs would start
        // a second, separate database.
        if (open_failure_is_other_instance(path, text)) {
            questions.other_instance(text);
            return EndStart{1};
        }
        applog::durable(fmt::format("[data-dir] cannot create or open the database in {} ({})",
                                    applog::escape_control(data_dir.string()), text));
        const StoreAnswer answer = questions.ask_where_to_store(data_dir, text);
        switch (answer.kind) {
        case StoreAnswer::Kind::folder:
            data_dir = answer.folder;
            break;
        case StoreAnswer::Kind::retry:
            break;
        case StoreAnswer::Kind::quit:
            return EndStart{0};
        case StoreAnswer::Kind::no_answer:
            // A default StoreAnswer lands here, which is what NoDisplayQuestions returns. Without
            // a display the loop therefore ends at the first failure and does not spin.
            return EndStart{1};
        }
    }
}

} // namespace database
