// Native message boxes shown outside any window: the error box of the start-up code and the two
// notices that species identification moved from the graphics accelerator to the processor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace startup_guard {
class Dialogs;
} // namespace startup_guard

namespace shell {

/// Shows a modal error box with `title` and `message` and returns when it was closed; failures
/// are ignored. Uses the session's dialogs (zenity with a display, else standard error).
void show_native_error(std::string_view title, std::string_view message);

/// Replaces the dialogs behind `show_native_error` (tests script them); null restores the
/// session's own.
void set_native_error_dialogs(std::shared_ptr<startup_guard::Dialogs> dialogs);

/// The menu language once the page reported it, else the two-letter code of the session's
/// interface language.
std::string native_notice_lang();

/// Starts a detached thread that waits up to 10 s (40 polls of 250 ms) for the page's language,
/// then shows the launch notice (the first body). `sleep` replaces the pause between polls.
void spawn_native_error_thread(
    std::function<void(std::chrono::milliseconds)> sleep = nullptr);

/// Starts a detached thread that shows at once the notice of a fallback during an analysis
/// (the body that says the choice is kept).
void spawn_native_notice_thread();

} // namespace shell
