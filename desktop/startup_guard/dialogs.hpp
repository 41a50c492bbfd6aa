// The start-up dialogs as the guards see them: a choice among buttons, a notice, a text input, a
// folder picker, a progress note the user cannot close, and the error box; with a no-display
// implementation and one scripted for tests.
#pragma once

#include "desktop/startup_guard/messages.hpp"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace startup_guard {

/// A progress note on screen; dropping it closes the note.
class BackgroundNote {
public:
    virtual ~BackgroundNote() = default;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// Shows `title`, `body` and one button per label (the first is the default). Returns the
    /// index of the pressed button; nothing when the dialog was closed or could not be shown.
    virtual std::optional<std::size_t> choose(std::string_view title, std::string_view body,
                                              const std::vector<std::string> &buttons) = 0;

    /// Shows `title` with a single button "OK". Never fails (a dialog that cannot be shown is
    /// skipped).
    virtual void notify(std::string_view title) { (void)choose(title, "", {"OK"}); }

    /// Asks for one line of text, starting from `initial`, with the buttons "Continue" and
    /// "Cancel" in `lang`. Nothing when cancelled, closed or not shown; an empty text is a text.
    virtual std::optional<std::string> ask_text(std::string_view title, std::string_view initial,
                                                Lang lang) = 0;

    /// Lets the user pick a folder. Nothing when cancelled or not shown.
    virtual std::optional<std::filesystem::path> pick_folder(std::string_view description) = 0;

    /// Shows a note with a moving progress bar that the user cannot close; it lasts while the
    /// result lives. Null when the note cannot be shown (the caller carries on).
    virtual std::unique_ptr<BackgroundNote> start_note(std::string_view title) = 0;

    /// The error box shown before the process ends. Never fails (falls back to stderr).
    virtual void show_error(std::string_view caption, std::string_view text) = 0;

    /// The user's interface language.
    virtual Lang ui_lang() = 0;

    /// Opens `folder` in the file manager and waits for the opener; failures are ignored.
    virtual void open_folder(const std::filesystem::path &folder) = 0;
};

/// For a start without a display: every question gets no answer, the error goes to stderr.
class NoDisplayDialogs : public Dialogs {
public:
    std::optional<std::size_t> choose(std::string_view, std::string_view,
                                      const std::vector<std::string> &) override;
    std::optional<std::string> ask_text(std::string_view, std::string_view, Lang) override;
    std::optional<std::filesystem::path> pick_folder(std::string_view) override;
    std::unique_ptr<BackgroundNote> start_note(std::string_view) override;
    void show_error(std::string_view caption, std::string_view text) override;
    Lang ui_lang() override;
    void open_folder(const std::filesystem::path &) override;
};

/// Dialogs answered from a script, recording what was shown (for tests). A question whose
/// scripted answer is missing or of another kind gets no answer and is noted in `mismatches`.
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        std::string
            kind; ///< "choose", "notify", "ask_text", "pick_folder", "note", "error", "open"
        std::string title;
        std::string body;
        std::vector<std::string> buttons;
    };

    /// The next choice presses the button with this label.
    ScriptedDialogs &press(std::string label);
    /// The next choice is closed without an answer.
    ScriptedDialogs &close();
    /// The next text input answers `text` (nothing: cancelled).
    ScriptedDialogs &type(std::optional<std::string> text);
    /// The next folder picker answers `folder` (nothing: cancelled).
    ScriptedDialogs &pick(std::optional<std::filesystem::path> folder);

    std::optional<std::size_t> choose(std::string_view title, std::string_view body,
                                      const std::vector<std::string> &buttons) override;
    void notify(std::string_view title) override;
    std::optional<std::string> ask_text(std::string_view title, std::string_view initial,
                                        Lang lang) override;
    std::optional<std::filesystem::path> pick_folder(std::string_view description) override;
    std::unique_ptr<BackgroundNote> start_note(std::string_view title) override;
    void show_error(std::string_view caption, std::string_view text) override;
    Lang ui_lang() override;
    void open_folder(const std::filesystem::path &folder) override;

    Lang lang = Lang::English;
    int lang_asked = 0;
    int notes_open = 0;
    std::vector<Shown> shown;
    std::vector<std::string> mismatches;

private:
    struct Answer {
        enum Kind { Press, Close, Type, Pick } kind;
        std::optional<std::string> value;
    };
    std::optional<Answer> next(Answer::Kind expected, std::string_view what);
    std::deque<Answer> script_;
};

/// Whether a graphical session is available (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool display_available();

/// The dialogs of this session: zenity when a display is available, else the no-display ones.
std::unique_ptr<Dialogs> make_dialogs();

} // namespace startup_guard
