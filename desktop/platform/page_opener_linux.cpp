// The page opener on Linux: xdg-open with a private HTML launcher file, and the desktop entry
// with xdg-mime for the URI schemes.
#include "desktop/platform/page_opener.hpp"

#include "core/platform/atomic_file.hpp"
#include "desktop/platform/child_process.hpp"
#include "desktop/platform/env.hpp"

#include <sys/stat.h>

#include <thread>

namespace platform {

namespace {

std::string html_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A path in an Exec line: quoted when it holds a character the desktop entry format reserves.
std::string exec_argument(const std::string& path) {
    if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos) return path;
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::filesystem::path data_home() {
    if (auto value = env_text("XDG_DATA_HOME"); value && !value->empty()) return *value;
    return std::filesystem::path(env_text("HOME").value_or("")) / ".local" / "share";
}

} // namespace

PageOpenerEnv page_opener_env(const std::filesystem::path& fallback_dir) {
    PageOpenerEnv env;
    auto set = [](const char* name) {
        auto value = env_text(name);
        return value && !value->empty();
    };
    env.graphical = set("DISPLAY") || set("WAYLAND_DISPLAY");
    if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
        env.runtime_dir = std::filesystem::path(*runtime);
    env.fallback_dir = fallback_dir;
    return env;
}

Result<std::filesystem::path> private_launch_folder(const PageOpenerEnv& env) {
    namespace fs = std::filesystem;
    fs::path folder = env.runtime_dir ? *env.runtime_dir / "wrenlo" : env.fallback_dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Errc::io, "create " + folder.string() + ": " + ec.message());
    // Only this user may read the folder and the files handed to the opener.
    if (::chmod(folder.c_str(), 0700) != 0)
        return fail(Errc::io, "restrict " + folder.string());
    return folder;
}

Result<std::filesystem::path> write_launcher_file(const std::string& url, const PageOpenerEnv& env,
                                                  const std::string& file_name) {
    namespace fs = std::filesystem;
    // The file holds a one-time code.
    auto folder = private_launch_folder(env);
    if (!folder) return std::unexpected(folder.error());
    std::error_code ec;
    const fs::path file = *folder / file_name;
    const std::string target = html_escaped(url);
    const std::string page =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">"
        "<title>Wrenlo</title></head><body><a href=\"" + target +
        "\">Open Wrenlo</a></body></html>\n";
    fs::remove(file, ec);
    if (auto written = write_file_atomic(file, page, 0600); !written)
        return std::unexpected(written.error());
    if (::chmod(file.c_str(), 0600) != 0) return fail(Errc::io, "restrict " + file.string());
    return file;
}

std::string page_address_line(const std::string& url) {
    return "Wrenlo is ready: open " + url + " in your browser";
}

void open_page(const std::string& url, const PageOpenerEnv& env,
               std::function<void(const std::string& line)> print_line) {
    if (!env.graphical) {
        print_line(page_address_line(url));
        return;
    }
    auto file = write_launcher_file(url, env);
    if (!file) {
        print_line(page_address_line(url));
        return;
    }
    // The opener may wait for the browser it starts; the caller never waits for it.
    std::thread([opener = env.opener, path = file->string(), url, print_line] {
        auto ran = run_capture(opener, {path});
        if (!ran || ran->exit_code != 0) print_line(page_address_line(url));
    }).detach();
}

std::string desktop_entry_text(const std::string& product_name,
                               const std::filesystem::path& executable,
                               const std::vector<std::string>& schemes) {
    std::string mime;
    for (const auto& scheme : schemes)
        mime += "x-scheme-handler/" + scheme + ";";
    return "[Desktop Entry]\nType=Application\nName=" + product_name +
           "\nExec=" + exec_argument(executable.string()) + " %u\nTerminal=false\nNoDisplay=true\n"
           "MimeType=" + mime + "\n";
}

Result<std::string> write_desktop_entry(const std::string& identifier,
                                        const std::string& product_name,
                                        const std::filesystem::path& executable,
                                        const std::vector<std::string>& schemes) {
    namespace fs = std::filesystem;
    const fs::path folder = data_home() / "applications";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Errc::io, "create " + folder.string() + ": " + ec.message());
    const std::string name = identifier + ".desktop";
    if (auto written =
            write_file_atomic(folder / name, desktop_entry_text(product_name, executable, schemes));
        !written)
        return std::unexpected(written.error());
    return name;
}

Result<void> set_default_scheme_handler(const std::string& name,
                                        const std::vector<std::string>& schemes) {
    for (const auto& scheme : schemes) {
        auto ran = run_capture("xdg-mime", {"default", name, "x-scheme-handler/" + scheme});
        if (!ran) return fail(Errc::unsupported, "xdg-mime: " + ran.error().message);
        if (ran->exit_code != 0)
            return fail(Errc::unsupported,
                        "xdg-mime default failed with code " + std::to_string(ran->exit_code));
    }
    return {};
}

} // namespace platform
