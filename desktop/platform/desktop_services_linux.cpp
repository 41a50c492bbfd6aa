// The Linux desktop session: zenity for the file dialogs, xdg-open for links and documents,
// the FileManager1 interface for showing a file, gsettings for the text-scaling factor. Every
// program runs by argument vector, never through a shell.
#include "desktop/platform/desktop_services.hpp"

#include "core/common/text.hpp"
#include "desktop/platform/child_process.hpp"
#include "desktop/platform/file_manager.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// A variable that is set but empty counts as missing, so `DISPLAY=""` does not pass for a session.
bool set_and_not_empty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

/// The program found in PATH, as the shell would run it; nothing when none is executable.
std::optional<std::filesystem::path> find_in_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    // A view into the environment's own storage: nothing is copied, so the variable must not be
    // changed while the loop runs.
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry, as in "/usr/bin::/bin", is skipped rather than looked up in the working
        // folder.
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        // Tested after the look-up, because the last entry has no colon behind it and must still
        // be tried.
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

/// Starts `program` with `args` and lets a thread of its own wait for it (xdg-open may wait for
/// the program it starts): the caller never waits.
Result<void> start_unwaited(std::string_view program, std::vector<std::string> args) {
    // Looked up before the thread starts: the outcome of the run is dropped there, so a missing
    // program could not be reported later.
    if (!find_in_path(program))
        return fail(Errc::io,
                    fmt::format("{}: {}", program, std::generic_category().message(ENOENT)));
    try {
        // The thread may outlive this call, so it owns a copy of the name and the moved arguments;
        // capturing the view itself could leave it dangling.
        std::thread([program = std::string(program), args = std::move(args)] {
            (void)run_capture(program, args);
        }).detach();
    } catch (const std::system_error& e) {
        // The thread constructor throws when the system can give no more threads; callers get that
        // as an ordinary failure.
        return fail(Errc::io, fmt::format("{}: {}", program, e.what()));
    }
    // Success means that the program was found and the thread started, not that the target opened.
    return {};
}

class LinuxDesktop final : public DesktopServices {
public:
    Result<DialogAnswer> file_dialog(const DialogRequest& request) override {
        // Tested first, so that a missing session gets its own message instead of a zenity exit
        // code.
        if (!graphical_session()) return fail(Errc::unavailable, std::string(NO_GRAPHICAL_SESSION));
        auto run = run_capture("zenity", zenity_dialog_args(request));
        if (!run) return std::unexpected(run.error());
        // 1: the user closed or cancelled the dialog.
        if (run->exit_code == 1) return DialogAnswer();
        if (run->exit_code != 0)
            return fail(Errc::unavailable,
                        fmt::format("the file dialog could not be shown (zenity exit code {})",
                                    run->exit_code));
        std::vector<std::string> items = zenity_dialog_items(run->out);
        // Exit code 0 without a single name is answered like a cancelled dialog, so an answer that
        // holds a list has at least one item.
        if (items.empty()) return DialogAnswer();
        return DialogAnswer(std::move(items));
    }

    Result<void> open(const std::string& target) override {
        return start_unwaited("xdg-open", {target});
    }

    Result<void> show_in_file_manager(const std::filesystem::path& path) override {
        // The qualifier selects the free function; the bare name would find this member and call
        // itself without end.
        return platform::show_in_file_manager(path);
    }

    std::optional<double> text_scaling_factor() override {
        auto run =
            run_capture("gsettings", {"get", "org.gnome.desktop.interface", "text-scaling-factor"});
        // The factor is optional: a desktop without gsettings or without this key gives nothing,
        // not an error.
        if (!run || run->exit_code != 0) return std::nullopt;
        return parse_gsettings_double(run->out);
    }
};

} // namespace

std::shared_ptr<DesktopServices> system_desktop_services() {
    // Built at the first call, which the language makes safe between threads, then shared by later
    // callers.
    static const std::shared_ptr<DesktopServices> desktop = std::make_shared<LinuxDesktop>();
    return desktop;
}

bool graphical_session() {
    return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY");
}

std::vector<std::string> zenity_dialog_args(const DialogRequest& request) {
    std::vector<std::string> args{"--file-selection",
                                  "--title=" + (request.title.empty() ? "Wrenlo" : request.title)};
    switch (request.kind) {
    case DialogKind::open_file:
        break;
    case DialogKind::open_files:
        args.push_back("--multiple");
        // Must match the split in `zenity_dialog_items`. zenity's default separator is "|", which
        // would leave several files on one line.
        args.push_back("--separator=\n");
        break;
    case DialogKind::folder:
        args.push_back("--directory");
        break;
    case DialogKind::save_file:
        // zenity 3 replaces an existing file without a word unless asked to confirm.
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
        break;
    }
    // zenity takes the starting folder and the proposed name as one "--filename".
    std::string filename;
    // The closing slash makes zenity open inside the folder: "/home/a" alone gives "/home/a/", and
    // with the name "x.jpg" it gives "/home/a/x.jpg".
    if (request.start_dir) filename = request.start_dir->string() + "/";
    filename += request.proposed_name;
    if (!filename.empty()) args.push_back("--filename=" + filename);
    if (request.filter) {
        std::string patterns;
        for (const std::string& extension : request.filter->extensions)
            patterns += (patterns.empty() ? "*." : " *.") + extension;
        // Extensions come without their dot: the name "Images" with "jpg" and "png" becomes
        // "--file-filter=Images | *.jpg *.png".
        args.push_back(fmt::format("--file-filter={} | {}", request.filter->name, patterns));
    }
    return args;
}

std::vector<std::string> zenity_dialog_items(std::string_view out) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string_view::npos) end = out.size();
        std::string_view line = out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) items.emplace_back(line);
        // Steps over the newline. After a last line without one, this lands past the size and ends
        // the loop.
        start = end + 1;
    }
    return items;
}

Result<std::filesystem::path> dialog_item_path(std::string_view item) {
    // Anything without the "file:" scheme is taken as a plain path and kept byte for byte, so a
    // "%20" in it stays a "%20".
    if (item.size() < 5 || !common::equals_ascii_nocase(item.substr(0, 5), "file:"))
        return std::filesystem::path(std::string(item));
    auto bad = [&] {
        return fail(Errc::invalid_argument,
                    fmt::format("the chosen item {} is not a local file URL", item));
    };
    auto parsed = boost::urls::parse_uri(item);
    if (!parsed) return bad();
    const std::string host = std::string(parsed->encoded_host());
    std::string_view path = parsed->encoded_path();
    // Refuses a relative form such as "file:photo.jpg", which parses but names no absolute path.
    if (path.empty() || path.front() != '/') return bad();
    // The parser refused malformed escapes; a decoded NUL names no file.
    const std::string decoded_path = parsed->path();
    if (decoded_path.find('\0') != std::string::npos) return bad();
    std::string decoded = host.empty() || common::equals_ascii_nocase(host, "localhost")
                              ? std::string()
                              : "//" + host;
    decoded += decoded_path;
    return std::filesystem::path(decoded);
}

std::optional<double> parse_gsettings_double(std::string_view out) {
    std::string_view text = common::trim_ascii(out);
    double value = 0;
    // Unlike `strtod`, this ignores the locale, so "1.25" reads the same where the decimal sign is
    // a comma.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "1.25\n" passes once trimmed, "1.25x" stops early and
    // gives nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

} // namespace platform
