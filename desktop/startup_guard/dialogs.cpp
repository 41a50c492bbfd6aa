// The no-display and scripted dialogs, and the choice between them and zenity.
#include "desktop/startup_guard/dialogs.hpp"

#include "desktop/startup_guard/zenity_dialogs.hpp"

#include <cstdio>
#include <cstdlib>

namespace startup_guard {

// With no answer, the guards show their error text and end the start with code 1. The inherited
// notify() goes through this method too, so notices are silently skipped.
std::optional<std::size_t> NoDisplayDialogs::choose(std::string_view, std::string_view,
                                                    const std::vector<std::string> &) {
    return std::nullopt;
}
std::optional<std::string> NoDisplayDialogs::ask_text(std::string_view, std::string_view, Lang) {
    return std::nullopt;
}
std::optional<std::filesystem::path> NoDisplayDialogs::pick_folder(std::string_view) {
    return std::nullopt;
}
std::unique_ptr<BackgroundNote> NoDisplayDialogs::start_note(std::string_view) {
    return nullptr;
}
// Caption and text are joined and written in one call. This is where a start without a display
// leaves its explanation.
void NoDisplayDialogs::show_error(std::string_view caption, std::string_view text) {
    std::string line = std::string(caption) + ": " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}
Lang NoDisplayDialogs::ui_lang() {
    return ui_lang_from_env();
}
void NoDisplayDialogs::open_folder(const std::filesystem::path &) {}

// The script methods append in call order and return the object, so that a test can chain them.
ScriptedDialogs &ScriptedDialogs::press(std::string label) {
    script_.push_back({Answer::Press, std::move(label)});
    return *this;
}
ScriptedDialogs &ScriptedDialogs::close() {
    script_.push_back({Answer::Close, std::nullopt});
    return *this;
}
ScriptedDialogs &ScriptedDialogs::type(std::optional<std::string> text) {
    script_.push_back({Answer::Type, std::move(text)});
    return *this;
}
// A cancelled picker is still queued as a Pick answer, with no value. That keeps it distinct from
// an answer missing from the script.
ScriptedDialogs &ScriptedDialogs::pick(std::optional<std::filesystem::path> folder) {
    script_.push_back({Answer::Pick, folder ? std::optional(folder->string()) : std::nullopt});
    return *this;
}

// Takes the front answer if it fits the question. One that does not fit stays in the queue: with
// only a Pick scripted, a choice is noted as a mismatch and a later folder picker still receives
// the Pick.
std::optional<ScriptedDialogs::Answer> ScriptedDialogs::next(Answer::Kind expected,
                                                             std::string_view what) {
    // Press and Close both answer a choice, so asking for Press accepts either of them. The other
    // kinds must match exactly.
    const bool choice = expected == Answer::Press;
    if (script_.empty() ||
        (choice ? (script_.front().kind != Answer::Press && script_.front().kind != Answer::Close)
                : script_.front().kind != expected)) {
        mismatches.push_back("no scripted answer for " + std::string(what));
        return std::nullopt;
    }
    Answer answer = std::move(script_.front());
    script_.pop_front();
    return answer;
}

std::optional<std::size_t> ScriptedDialogs::choose(std::string_view title, std::string_view body,
                                                   const std::vector<std::string> &buttons) {
    shown.push_back({"choose", std::string(title), std::string(body), buttons});
    auto answer = next(Answer::Press, "choose: " + std::string(title));
    if (!answer || answer->kind == Answer::Close) return std::nullopt;
    // Compares the complete label as shown, so the script must use the text of the language in
    // effect. A label that is not found has already been consumed and is noted as a mismatch.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == *answer->value) return i;
    mismatches.push_back("no button " + *answer->value + " in: " + std::string(title));
    return std::nullopt;
}

// Overrides the default, which would go through choose() and use up a scripted answer meant for
// the next real question.
void ScriptedDialogs::notify(std::string_view title) {
    shown.push_back({"notify", std::string(title), {}, {"OK"}});
}

std::optional<std::string> ScriptedDialogs::ask_text(std::string_view title,
                                                     std::string_view initial, Lang lang) {
    shown.push_back(
        {"ask_text",
         std::string(title),
         std::string(initial),
         {std::string(tr(lang, Msg::btn_continue)), std::string(tr(lang, Msg::btn_cancel))}});
    auto answer = next(Answer::Type, "ask_text: " + std::string(title));
    return answer ? answer->value : std::nullopt;
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_folder(std::string_view description) {
    shown.push_back({"pick_folder", std::string(description), {}, {}});
    auto answer = next(Answer::Pick, "pick_folder: " + std::string(description));
    // Both a mismatch and a scripted cancel end here. Only the mismatch has left an entry in
    // `mismatches`.
    if (!answer || !answer->value) return std::nullopt;
    return std::filesystem::path(*answer->value);
}

namespace {
class ScriptedNote : public BackgroundNote {
public:
    // Counts itself in on creation and out on destruction, so `notes_open` is the number of notes
    // still alive. The counter belongs to the ScriptedDialogs object, which must outlive its
    // notes.
    explicit ScriptedNote(int &open) : open_(open) { ++open_; }
    ~ScriptedNote() override { --open_; }

private:
    int &open_;
};
} // namespace

std::unique_ptr<BackgroundNote> ScriptedDialogs::start_note(std::string_view title) {
    shown.push_back({"note", std::string(title), {}, {}});
    return std::make_unique<ScriptedNote>(notes_open);
}

void ScriptedDialogs::show_error(std::string_view caption, std::string_view text) {
    shown.push_back({"error", std::string(caption), std::string(text), {}});
}

Lang ScriptedDialogs::ui_lang() {
    // The counter lets a test verify that Context::language() asks once and then uses its stored
    // answer.
    ++lang_asked;
    return lang;
}

void ScriptedDialogs::open_folder(const std::filesystem::path &folder) {
    shown.push_back({"open", folder.string(), {}, {}});
}

// A variable that is set but empty counts as not set, so DISPLAY="" with no WAYLAND_DISPLAY gives
// false.
bool display_available() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The choice is made once, here. A display variable that changes later has no effect on the object
// returned.
std::unique_ptr<Dialogs> make_dialogs() {
    if (display_available()) return std::make_unique<ZenityDialogs>();
    return std::make_unique<NoDisplayDialogs>();
}

} // namespace startup_guard
