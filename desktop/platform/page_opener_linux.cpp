// The page opener on Linux: xdg-open with a private HTML launcher file, and the desktop entry
// with xdg-mime for the URI schemes.
#include "desktop/platform/page_opener.hpp"

#include "core/platform/atomic_file.hpp"
#include "core/platform/folders.hpp"
#include "core/xmp/text_util.hpp"
#include "desktop/platform/child_process.hpp"
#include "desktop/platform/env.hpp"

#include <sys/stat.h>

#include <sstream>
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

// xdg-mime is a shell script that may probe the desktop session; it never holds the start up.
constexpr std::chrono::seconds xdg_mime_limit{20};

// The entry the desktop opens `mime` with, as "xdg-mime query default" answers it.
std::optional<std::string> current_default(const std::string& mime) {
    auto ran = run_capture("xdg-mime", {"query", "default", mime}, xdg_mime_limit);
    if (!ran || ran->exit_code != 0) return std::nullopt;
    std::string answer = ran->out;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' ||
                               answer.back() == ' '))
        answer.pop_back();
    return answer;
}

// Sets the default in the file a linked mimeapps.list names: xdg-mime would put a regular file
// in place of the link, and the user's configuration would stop following their own copy.
Result<void> set_default_in_link_target(const std::filesystem::path& link, const std::string& mime,
                                        const std::string& entry_name) {
    namespace fs = std::filesystem;
    // Followed link by link: a link to a file not made yet still names where it goes.
    fs::path target = link;
    std::error_code ec;
    for (int hops = 0; fs::is_symlink(target, ec); ++hops) {
        const fs::path next = fs::read_symlink(target, ec);
        if (ec || hops == 40) return fail(Errc::io, "resolve " + link.string());
        target = (next.is_absolute() ? next : target.parent_path() / next).lexically_normal();
    }
    std::string text;
    if (fs::exists(target, ec)) {
        auto read = xmp::read_utf8_file(target);
        if (!read) return fail(Errc::io, "read " + target.string());
        text = std::move(*read);
    }
    return write_file_atomic(target, mimeapps_with_default(text, mime, entry_name));
}

} // namespace

std::string mimeapps_with_default(const std::string& text, const std::string& mime,
                                  const std::string& entry_name) {
    const std::string line = mime + "=" + entry_name;
    const std::string prefix = mime + "=";
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    bool in_defaults = false;
    bool placed = false;
    std::optional<std::size_t> section_end; // after the last line of [Default Applications]
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.starts_with("[")) {
            in_defaults = l.starts_with("[Default Applications]");
        } else if (in_defaults && l.starts_with(prefix)) {
            // The first line for the type takes the entry; a later one would never be read.
            if (placed) continue;
            out.push_back(line);
            placed = true;
            continue;
        }
        out.push_back(l);
        if (in_defaults && !l.empty()) section_end = out.size();
    }
    if (!placed) {
        if (section_end) {
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(*section_end), line);
        } else {
            if (!out.empty() && !out.back().empty()) out.push_back("");
            out.push_back("[Default Applications]");
            out.push_back(line);
        }
    }
    std::string result;
    for (const auto& l : out)
        result += l + "\n";
    return result;
}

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
    const std::string text = desktop_entry_text(product_name, executable, schemes);
    // Written only when it changed: a start leaves the user's files as they are.
    if (xmp::read_utf8_file(folder / name) == text) return name;
    if (auto written = write_file_atomic(folder / name, text); !written)
        return std::unexpected(written.error());
    return name;
}

Result<void> set_default_scheme_handler(const std::string& name,
                                        const std::vector<std::string>& schemes) {
    namespace fs = std::filesystem;
    const fs::path list = config_base_dir() / "mimeapps.list";
    for (const auto& scheme : schemes) {
        const std::string mime = "x-scheme-handler/" + scheme;
        if (current_default(mime) == name) continue;
        std::error_code ec;
        if (fs::is_symlink(list, ec)) {
            if (auto set = set_default_in_link_target(list, mime, name); !set) return set;
            continue;
        }
        auto ran = run_capture("xdg-mime", {"default", name, mime}, xdg_mime_limit);
        if (!ran) return fail(Errc::unsupported, "xdg-mime: " + ran.error().message);
        if (ran->exit_code != 0)
            return fail(Errc::unsupported,
                        "xdg-mime default failed with code " + std::to_string(ran->exit_code));
    }
    return {};
}

} // namespace platform
