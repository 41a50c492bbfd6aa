// The database open loop's questions answered with the start-up dialogs of this process.
#pragma once

#include "core/database/database_open_loop.hpp"
#include "desktop/startup_guard/startup_guard.hpp"

namespace startup_guard {

/// Asks through `context`'s dialogs and remembers the folder of a successful start.
class DatabaseQuestions : public database::StartupQuestions {
public:
    explicit DatabaseQuestions(Context& context) : context_(context) {}
    database::StoreAnswer ask_where_to_store(const std::filesystem::path& folder,
                                             std::string_view error) override;
    void other_instance(std::string_view detail) override;
    void record_success(const std::filesystem::path& data_dir) override;

private:
    Context& context_;
};

} // namespace startup_guard
