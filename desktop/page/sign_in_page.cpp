// Sign-in pages through a private launcher file.
#include "desktop/page/sign_in_page.hpp"

#include "core/applog/applog.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/platform/page_opener.hpp"
#include "desktop/server/server_state.hpp"

namespace server {

std::optional<std::filesystem::path> open_sign_in_page(const ServerState& state,
                                                       const std::string& url,
                                                       const char* file_name,
                                                       std::string_view what) {
    const auto env = platform::page_opener_env(state.options().app_support_dir);
    auto file = platform::write_launcher_file(url, env, file_name);
    if (!file) {
        applog::durable(std::string(what) + ": the sign-in page could not be written: " +
                        file.error().message);
        return std::nullopt;
    }
    if (auto opened = desktop_services(state)->open(file->string()); !opened)
        applog::durable(std::string(what) + ": the browser could not be opened: " +
                        opened.error().message);
    return *file;
}

} // namespace server
