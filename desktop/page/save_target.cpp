// The save dialog's answer as the path to write, and the refusal of control characters in names.
#include "desktop/page/save_target.hpp"

#include "core/common/text.hpp"
#include "core/platform/atomic_file.hpp"

#include <system_error>

namespace server {

Result<void> refuse_control_characters(std::string_view name) {
    if (common::has_control_character(name))
        return fail(Errc::invalid_argument, std::string(CONTROL_CHARACTER_IN_NAME));
    return {};
}

Result<std::optional<SaveTarget>> choose_save_path(platform::DesktopServices& desktop,
                                                   platform::DialogRequest request,
                                                   std::string_view extension) {
    while (true) {
        auto answer = desktop.file_dialog(request);
        if (!answer) return std::unexpected(answer.error());
        if (!*answer || (*answer)->empty()) return std::optional<SaveTarget>();
        auto chosen = platform::dialog_item_path((*answer)->front());
        if (!chosen) return std::unexpected(chosen.error());
        std::filesystem::path path = *chosen;
        if (extension.empty() ||
            common::ascii_lower(path.extension().string()) == "." + std::string(extension))
            return std::optional(SaveTarget{path, true});
        path.replace_extension(std::string(extension));
        // The dialog confirmed the name the user typed, not this one: only a free name is
        // written without asking. Anything there (or a name that cannot be looked at) is asked.
        std::error_code ec;
        if (std::filesystem::symlink_status(path, ec).type() ==
            std::filesystem::file_type::not_found)
            return std::optional(SaveTarget{path, false});
        request.proposed_name = path.filename().string();
        request.start_dir = path.parent_path();
    }
}

Result<void> write_save_target(const SaveTarget& target, std::string_view bytes) {
    return target.named_in_dialog ? platform::write_file_atomic(target.path, bytes)
                                  : platform::write_new_file_atomic(target.path, bytes);
}

} // namespace server
