// Adapter from the database open loop's questions to the start-up dialogs.
#include "desktop/startup_guard/database_questions.hpp"

namespace startup_guard {

database::StoreAnswer DatabaseQuestions::ask_where_to_store(const std::filesystem::path& folder,
                                                            std::string_view error) {
    using Kind = database::StoreAnswer::Kind;
    auto answer =
        startup_guard::ask_where_to_store(context_, context_.language(), folder, std::string(error));
    if (auto* exit = std::get_if<ExitRequest>(&answer))
        return {exit->code == 0 ? Kind::quit : Kind::no_answer, {}};
    auto& chosen = std::get<std::optional<Path>>(answer);
    if (!chosen) return {Kind::retry, {}};
    return {Kind::folder, *chosen};
}

void DatabaseQuestions::other_instance(std::string_view detail) {
    // Logs the FATAL line itself and tells the user; the loop then ends the start with code 1.
    other_instance_exit(context_, std::string(detail));
}

void DatabaseQuestions::record_success(const std::filesystem::path& data_dir) {
    startup_guard::record_success(context_.support_dir, data_dir);
}

} // namespace startup_guard
