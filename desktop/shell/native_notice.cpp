// Native error box and accelerator notices.
#include "desktop/shell/native_notice.hpp"

#include "desktop/shell/app_menu.hpp"
#include "desktop/startup_guard/dialogs.hpp"
#include "desktop/startup_guard/messages.hpp"

#include <mutex>
#include <thread>

namespace shell {

namespace {

// Guards the pointer below, not the dialogs it points to.
std::mutex native_dialogs_mutex;
std::shared_ptr<startup_guard::Dialogs> native_dialogs_override;

std::string_view native_lang_code(startup_guard::Lang lang) {
    using startup_guard::Lang;
    switch (lang) {
    case Lang::English: return "en";
    case Lang::French: return "fr";
    case Lang::German: return "de";
    case Lang::Spanish: return "es";
    case Lang::Italian: return "it";
    case Lang::Japanese: return "ja";
    }
    // Fallback for a value outside the enumeration.
    return "en";
}

void show_gpu_notice(bool remembered) {
    auto [title, body] = app_menu::gpu_notice(native_notice_lang(), remembered);
    show_native_error(title, body);
}

} // namespace

void set_native_error_dialogs(std::shared_ptr<startup_guard::Dialogs> dialogs) {
    std::lock_guard lock(native_dialogs_mutex);
    native_dialogs_override = std::move(dialogs);
}

void show_native_error(std::string_view title, std::string_view message) {
    // The pointer is copied under the lock and used after it. The box stays open until someone
    // closes it, and holding the mutex that long would block `set_native_error_dialogs`; the copy
    // also keeps the dialogs alive if they are replaced meanwhile.
    std::shared_ptr<startup_guard::Dialogs> dialogs;
    {
        std::lock_guard lock(native_dialogs_mutex);
        dialogs = native_dialogs_override;
    }
    if (dialogs) {
        dialogs->show_error(title, message);
        return;
    }
    startup_guard::make_dialogs()->show_error(title, message);
}

// Asked anew for each notice, so a language the page reports later takes over from the
// environment's.
std::string native_notice_lang() {
    if (app_menu::lang_known()) return app_menu::current_lang();
    return std::string(native_lang_code(startup_guard::ui_lang_from_env()));
}

void spawn_native_error_thread(std::function<void(std::chrono::milliseconds)> sleep) {
    if (!sleep) sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    std::thread([sleep = std::move(sleep)] {
        // The language is checked before each pause, so a known one costs no wait. After the last
        // poll the notice is shown anyway, in the session's language.
        for (int i = 0; i < 40 && !app_menu::lang_known(); ++i)
            sleep(std::chrono::milliseconds(250));
        show_gpu_notice(false);
    }).detach();
}

void spawn_native_notice_thread() {
    // Has its own thread because the box blocks until it is closed.
    std::thread([] { show_gpu_notice(true); }).detach();
}

} // namespace shell
