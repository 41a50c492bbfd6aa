// The start-up dialogs over zenity, run with an argument vector (never a shell); the argument
// builders and answer readers are pure so they can be checked without a display.
#pragma once

#include "desktop/startup_guard/dialogs.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace startup_guard {

/// zenity reads backslash escapes in its texts: doubles every backslash so a text shows as given.
std::string zenity_text(std::string_view text);

/// Arguments of a choice: a question without its own buttons ("--switch") and one extra button
/// per label, so that closing the window (no output) and pressing a button (its label on
/// standard output) stay apart.
std::vector<std::string> zenity_choose_args(std::string_view title, std::string_view body,
                                            const std::vector<std::string> &buttons);
/// The pressed button from zenity's standard output; nothing when it names none.
std::optional<std::size_t> zenity_choice(std::string_view out,
                                         const std::vector<std::string> &buttons);

std::vector<std::string> zenity_text_args(std::string_view title, std::string_view initial,
                                          Lang lang);
std::vector<std::string> zenity_folder_args(std::string_view description);
std::vector<std::string> zenity_note_args(std::string_view title);
std::vector<std::string> zenity_error_args(std::string_view caption, std::string_view text);

/// Standard output without the line breaks at its end, invalid UTF-8 replaced.
std::string zenity_answer(std::string_view out);

class ZenityDialogs : public Dialogs {
public:
    std::optional<std::size_t> choose(std::string_view title, std::string_view body,
                                      const std::vector<std::string> &buttons) override;
    std::optional<std::string> ask_text(std::string_view title, std::string_view initial,
                                        Lang lang) override;
    std::optional<std::filesystem::path> pick_folder(std::string_view description) override;
    std::unique_ptr<BackgroundNote> start_note(std::string_view title) override;
    void show_error(std::string_view caption, std::string_view text) override;
    Lang ui_lang() override;
    void open_folder(const std::filesystem::path &folder) override;
};

} // namespace startup_guard
