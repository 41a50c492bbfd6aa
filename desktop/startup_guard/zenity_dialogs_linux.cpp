// zenity processes for the start-up dialogs; texts travel as single arguments, never markup.
#include "desktop/startup_guard/zenity_dialogs.hpp"

#include "core/common/text.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/platform/child_process.hpp"

#include <cstdio>

namespace startup_guard {

namespace {

// Runs zenity for the start-up questions and turns its standard output and exit code into answers.
// Free functions build the argument lists and read the output without shared state, and the
// ZenityDialogs methods join a builder, a process run and, where an answer is expected, a reader.
// A button press is recognised by its printed label, while text entry and folder choice also need
// exit code 0. When zenity cannot be run, questions give no answer, the note is null and an error
// message goes to stderr.
constexpr const char* zenity = "zenity";

// Owns the child process handle for as long as the note lives, so dropping the note is what
// releases the progress window's process handle.
class ZenityNote : public BackgroundNote {
public:
    explicit ZenityNote(platform::BackgroundChild child) : child_(std::move(child)) {}

private:
    platform::BackgroundChild child_;
};

} // namespace

std::string zenity_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Without the doubling zenity would read the "\n" inside "C:\new" as a line break; the
        // text leaves here as "C:\\new" and is shown as given.
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> zenity_choose_args(std::string_view title, std::string_view body,
                                            const std::vector<std::string>& buttons) {
    std::string text(title);
    // Title "A" and body "B" give "A", a blank line, then "B"; an empty title leaves no blank line
    // on top. These are real line breaks, so the backslash doubling below does not touch them.
    if (!body.empty()) text += (text.empty() ? "" : "\n\n") + std::string(body);
    std::vector<std::string> args{"--question",     "--switch",    "--no-markup",
                                  "--title=Wrenlo", "--width=520", "--text=" + zenity_text(text)};
    // Labels go in as they are because zenity prints the pressed one back and zenity_choice
    // compares it with the same list.
    for (const auto& label : buttons)
        args.push_back("--extra-button=" + label);
    return args;
}

std::optional<std::size_t> zenity_choice(std::string_view out,
                                         const std::vector<std::string>& buttons) {
    const std::string answer = zenity_answer(out);
    // Tested before the comparison so that a closed window, which prints nothing, cannot match a
    // button with an empty label.
    if (answer.empty()) return std::nullopt;
    // The first equal label wins, so labels within one question must differ: with two "Quit"
    // buttons the second would be reported as index 0.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == answer) return i;
    return std::nullopt;
}

std::vector<std::string> zenity_text_args(std::string_view title, std::string_view initial,
                                          Lang lang) {
    return {"--entry",
            "--title=Wrenlo",
            "--width=520",
            "--text=" + zenity_text(title),
            "--entry-text=" + std::string(initial),
            "--ok-label=" + std::string(tr(lang, Msg::btn_continue)),
            "--cancel-label=" + std::string(tr(lang, Msg::btn_cancel))};
}

std::vector<std::string> zenity_folder_args(std::string_view description) {
    return {"--file-selection", "--directory", "--title=" + std::string(description)};
}

// The bar pulsates because no percentage is fed to it, and it offers no cancel button, as a
// BackgroundNote carries no answer back.
std::vector<std::string> zenity_note_args(std::string_view title) {
    // zenity always reads the progress note's text as markup.
    return {"--progress",  "--pulsate",
            "--no-cancel", "--title=Wrenlo",
            "--width=520", "--text=" + common::escape_xml_text(zenity_text(title))};
}

std::vector<std::string> zenity_error_args(std::string_view caption, std::string_view text) {
    return {"--error", "--no-markup", "--width=520", "--title=" + std::string(caption),
            "--text=" + zenity_text(text)};
}

std::string zenity_answer(std::string_view out) {
    // zenity ends its answer with a line break: "Quit\n" must become "Quit" to equal its label.
    // Spaces and inner line breaks stay, since they may belong to a typed text or a folder name.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.remove_suffix(1);
    return platform::lossy_utf8(out);
}

std::optional<std::size_t> ZenityDialogs::choose(std::string_view title, std::string_view body,
                                                 const std::vector<std::string>& buttons) {
    auto run = platform::run_capture(zenity, zenity_choose_args(title, body, buttons));
    if (!run) return std::nullopt;
    // The exit code is left out of the decision: an extra button ends zenity with a non-zero code
    // just as closing the window does, so the printed label is what tells them apart.
    return zenity_choice(run->out, buttons);
}

std::optional<std::string> ZenityDialogs::ask_text(std::string_view title, std::string_view initial,
                                                   Lang lang) {
    auto run = platform::run_capture(zenity, zenity_text_args(title, initial, lang));
    // A non-zero code means cancelled or closed. Confirming an empty field exits with 0 and gives
    // an empty string, which callers can tell from no answer.
    if (!run || run->exit_code != 0) return std::nullopt;
    return zenity_answer(run->out);
}

std::optional<std::filesystem::path> ZenityDialogs::pick_folder(std::string_view description) {
    auto run = platform::run_capture(zenity, zenity_folder_args(description));
    if (!run || run->exit_code != 0) return std::nullopt;
    std::string path = zenity_answer(run->out);
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(path);
}

std::unique_ptr<BackgroundNote> ZenityDialogs::start_note(std::string_view title) {
    auto child = platform::BackgroundChild::start(zenity, zenity_note_args(title));
    // Callers must accept a null note: the work it announces can go on without a window.
    if (!child) return nullptr;
    return std::make_unique<ZenityNote>(std::move(*child));
}

void ZenityDialogs::show_error(std::string_view caption, std::string_view text) {
    auto run = platform::run_capture(zenity, zenity_error_args(caption, text));
    // Falls back to stderr just when the process gave no result; how the user closed the window
    // does not matter.
    if (!run) {
        std::string line = std::string(caption) + ": " + std::string(text) + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

Lang ZenityDialogs::ui_lang() {
    return ui_lang_from_env();
}

void ZenityDialogs::open_folder(const std::filesystem::path& folder) {
    (void)platform::run_capture("xdg-open", {folder.string()});
}

} // namespace startup_guard
