// The search for Lightroom Classic over the registry tool's output, the environment and file
// tests, in the order that finds a standard installation without starting any process.
#include "desktop/platform/program_discovery.hpp"

#include "core/common/text.hpp"
#include "desktop/platform/lightroom_host.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace platform {

namespace {

// Searches in stages, from cheap file tests to registry queries and finally a sweep over drive
// letters. The registry helpers turn the tool's printed text into hints, which may be folders or
// executables and are unchecked until a caller tests them. The search stops at the first file that
// passes, while the trace collector goes through all its checks and reports them separately. No
// state is kept between calls; outside facts come in through the readers, and a missing reader
// counts as "not found".
constexpr std::string_view FIRST_PRODUCT = "Adobe\\Adobe Lightroom Classic";
constexpr std::string_view SECOND_PRODUCT = "Adobe\\Creative Cloud\\Adobe Lightroom Classic";
constexpr std::string_view UNINSTALL_ROOTS[] = {
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

std::string_view trim(std::string_view text) {
    return common::trim_ascii(text);
}

/// Lines split at line feeds, a carriage return before the feed removed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The pieces are views into `text`, which must outlive them. Empty text gives one empty line,
    // and text ending in a line feed gives an empty last one.
    std::vector<std::string_view> lines;
    while (true) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Leaving here matters: `npos + 1` wraps to 0, so the last line would be cut off again and
        // again without end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string strip_trailing_backslashes(std::string text) {
    // A drive root loses its separator too: "C:\" becomes "C:", ready for callers that add their
    // own.
    while (!text.empty() && text.back() == '\\')
        text.pop_back();
    return text;
}

bool test(const std::function<bool(const std::string&)>& check, const std::string& path) {
    // Calling an empty `std::function` throws, so a reader that was not supplied answers false
    // instead.
    return check && check(path);
}

/// A Windows path joined to a relative one with one separator between them.
std::string join(std::string_view base, std::string_view rest) {
    std::string out(base);
    // An empty base gets no separator, which leaves `rest` as it is; "C:\Apps" gains one and
    // "C:\Apps\" does not.
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += rest;
    return out;
}

/// The install folder hint of one matching uninstall key: its cleaned install location, else the
/// folder of the executable its display icon names.
std::optional<std::string> hint_of_key(const DiscoveryReaders& readers, const std::string& key) {
    const auto location_output = reg_query(readers, {key, "/v", "InstallLocation"});
    const auto icon_output = reg_query(readers, {key, "/v", "DisplayIcon"});
    std::optional<std::string> location;
    if (location_output) location = reg_string_value(*location_output, "InstallLocation");
    std::optional<std::string> icon;
    if (icon_output) icon = reg_string_value(*icon_output, "DisplayIcon");

    if (location) {
        std::string_view cleaned = trim(*location);
        while (!cleaned.empty() && cleaned.front() == '"')
            cleaned.remove_prefix(1);
        while (!cleaned.empty() && cleaned.back() == '"')
            cleaned.remove_suffix(1);
        // Quotes go before backslashes, since a closing quote hides the one in front of it:
        // "D:\LR\" in quotes ends as D:\LR. A value made up only of quotes or backslashes ends
        // empty and falls through to the icon.
        std::string folder = strip_trailing_backslashes(std::string(cleaned));
        if (!folder.empty()) return folder;
    }
    if (icon) {
        // An icon value often carries an index: C:\LR\Lightroom.exe,0 is cut after ".exe", and
        // dropping the file name leaves C:\LR.
        if (auto exe = exe_from_command(*icon)) {
            const auto slash = exe->rfind('\\');
            if (slash != std::string::npos) return exe->substr(0, slash);
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<char> drive_letters() {
    std::vector<char> letters;
    for (char c = 'C'; c <= 'Z'; ++c)
        letters.push_back(c);
    return letters;
}

std::optional<std::string> reg_string_value(std::string_view output,
                                            std::optional<std::string_view> name) {
    for (std::string_view raw : lines_of(output)) {
        const std::string_view line = trim(raw);
        // The type word divides the line: "InstallLocation REG_SZ D:\LR" gives the name before it
        // and the data after it. Neither type word contains the other, so an expandable value is
        // not mistaken for a plain one.
        std::string_view type = "REG_EXPAND_SZ";
        auto at = line.find(type);
        if (at == std::string_view::npos) {
            type = "REG_SZ";
            at = line.find(type);
        }
        if (at == std::string_view::npos) continue;
        const std::string_view value_name = trim(line.substr(0, at));
        const std::string_view data = trim(line.substr(at + type.size()));
        // The name must match exactly, letter case included. Callers that ask for a key's default
        // value pass no name, so the label printed for it does not matter.
        if (name && value_name != *name) continue;
        // An empty value does not end the search; a later line may still hold usable data.
        if (data.empty()) continue;
        return std::string(data);
    }
    return std::nullopt;
}

std::optional<std::string> exe_from_command(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (text.front() == '"') {
        const auto close = text.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        // Text after the closing quote, such as a "%1" argument, is dropped. The quoted part is
        // not checked for ".exe" and may even be empty.
        return std::string(text.substr(1, close - 1));
    }
    const std::string lower = common::ascii_lower(text);
    const auto at = lower.find(".exe");
    if (at == std::string::npos) return std::nullopt;
    // The position comes from the lower-case copy but cuts the original, which keeps its letter
    // case. In C:\Apps\LR.EXE /x the match is at 10, so the first 14 characters stay.
    return std::string(text.substr(0, at + 4));
}

std::optional<std::string> reg_query(const DiscoveryReaders& readers,
                                     const std::vector<std::string>& args) {
    if (!readers.reg_query) return std::nullopt;
    return readers.reg_query(args);
}

std::optional<std::string> lr_exe_from_registry(const DiscoveryReaders& readers) {
    const auto output = reg_query(
        readers,
        {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lightroom.exe", "/ve"});
    if (!output) return std::nullopt;
    for (std::string_view line : lines_of(*output)) {
        const auto at = line.find("REG_SZ");
        // Only the plain string type is looked for here, so an expandable value is passed over,
        // unlike in `reg_string_value`.
        if (at == std::string_view::npos) continue;
        // Only the first line with a string value counts; its second piece when split there.
        std::string_view piece = line.substr(at + 6);
        piece = piece.substr(0, piece.find("REG_SZ"));
        const std::string path(trim(piece));
        // A registered path that is gone ends the lookup at once; later lines are not tried.
        if (path.empty() || !test(readers.exists, path)) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

std::vector<std::string> registry_install_hints(const DiscoveryReaders& readers) {
    std::vector<std::string> hints;
    for (std::string_view root : UNINSTALL_ROOTS) {
        // Searches a whole uninstall tree by value data. The answer mixes key lines with the
        // values that matched, and only the key lines are followed up.
        const auto found =
            reg_query(readers, {std::string(root), "/s", "/f", "Lightroom Classic", "/d"});
        if (!found) continue;
        for (std::string_view raw : lines_of(*found)) {
            const std::string_view line = trim(raw);
            if (line.size() < 5 || !line.starts_with("HKEY_")) continue;
            // Each key found costs two more registry queries, made with the full key name as
            // printed.
            if (auto hint = hint_of_key(readers, std::string(line))) hints.push_back(*hint);
        }
    }

    const auto per_user = reg_query(
        readers,
        {"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lightroom.exe", "/ve"});
    if (per_user) {
        // This hint is normally the executable itself, not its folder; callers have to cope with
        // both.
        if (auto path = reg_string_value(*per_user, std::nullopt)) hints.push_back(*path);
    }

    const auto association = reg_query(readers, {"HKCR\\.lrcat", "/ve"});
    std::optional<std::string> prog_id;
    if (association) prog_id = reg_string_value(*association, std::nullopt);
    // The catalog extension leads to a type name, and that name to its open command. A break
    // anywhere in the chain just adds no hint.
    if (prog_id) {
        const auto command_output =
            reg_query(readers, {fmt::format("HKCR\\{}\\shell\\open\\command", *prog_id), "/ve"});
        std::optional<std::string> command;
        if (command_output) command = reg_string_value(*command_output, std::nullopt);
        if (command) {
            if (auto exe = exe_from_command(*command)) hints.push_back(*exe);
        }
    }
    return hints;
}

std::vector<std::string> lr_install_dir_candidates(const std::vector<std::string>& bases,
                                                   const std::vector<char>& drives) {
    std::vector<std::string> out;
    auto add = [&out](std::string candidate) {
        // Overlap is expected: a base of C:\Program Files yields the same folders as the sweep
        // over drive C. The comparison is exact, so paths differing only in letter case both stay.
        if (std::find(out.begin(), out.end(), candidate) == out.end())
            out.push_back(std::move(candidate));
    };
    for (const std::string& base : bases) {
        // Stripped because the format adds the separator; a base ending in a backslash would
        // otherwise give a doubled one and slip past the duplicate check.
        const std::string stripped = strip_trailing_backslashes(base);
        add(fmt::format("{}\\{}", stripped, FIRST_PRODUCT));
        add(fmt::format("{}\\{}", stripped, SECOND_PRODUCT));
    }
    for (char drive : drives) {
        // Lower-case letters are raised, so that 'd' and 'D' produce one set of folders. Other
        // characters pass through unchanged.
        const char letter =
            drive >= 'a' && drive <= 'z' ? static_cast<char>(drive - 'a' + 'A') : drive;
        add(fmt::format("{}:\\{}", letter, FIRST_PRODUCT));
        add(fmt::format("{}:\\Program Files\\{}", letter, FIRST_PRODUCT));
        add(fmt::format("{}:\\{}", letter, SECOND_PRODUCT));
        add(fmt::format("{}:\\Program Files\\{}", letter, SECOND_PRODUCT));
    }
    return out;
}

std::vector<std::string> program_files_values(const DiscoveryReaders& readers) {
    std::vector<std::string> values;
    if (!readers.env) return values;
    for (std::string_view name : PROGRAM_FILES_VARS) {
        // Unset variables are skipped, but two variables with the same value both stay in the
        // list.
        if (auto value = readers.env(name)) values.push_back(*value);
    }
    return values;
}

std::optional<std::string> find_lr_exe_windows(const DiscoveryReaders& readers) {
    const auto bases = program_files_values(readers);
    // The usual install places come first because they need only file tests; a hit here saves
    // every registry query.
    for (const std::string& base : bases) {
        const std::string exe = join(base, "Adobe\\Adobe Lightroom Classic\\Lightroom.exe");
        if (test(readers.exists, exe)) return exe;
    }
    if (auto registered = lr_exe_from_registry(readers)) return registered;
    for (const std::string& hint : registry_install_hints(readers)) {
        // A folder hint such as D:\LR becomes D:\LR\Lightroom.exe, while anything else is taken as
        // the executable's own path. The file test below then rejects stale hints of either kind.
        const std::string exe = test(readers.is_dir, hint) ? join(hint, "Lightroom.exe") : hint;
        if (test(readers.is_file, exe)) return exe;
    }
    // The last resort, as it may test around a hundred paths: up to four for each of 24 drives,
    // plus two for each Program Files value.
    for (const std::string& folder : lr_install_dir_candidates(bases, drive_letters())) {
        const std::string exe = join(folder, "Lightroom.exe");
        if (test(readers.is_file, exe)) return exe;
    }
    return std::nullopt;
}

LrInstallTraces collect_lr_traces_windows(const DiscoveryReaders& readers) {
    LrInstallTraces traces;
    const auto bases = program_files_values(readers);
    for (const std::string& base : bases) {
        // Tests the folder, not the executable in it, so this flag can be true while
        // `find_lr_exe_windows` finds nothing.
        if (test(readers.exists, join(base, FIRST_PRODUCT))) {
            traces.program_files_folder = true;
            break;
        }
    }
    if (readers.env) {
        if (auto appdata = readers.env("APPDATA"))
            traces.roaming_settings_folder =
                test(readers.exists, join(*appdata, "Adobe\\Lightroom"));
    }
    traces.app_paths_registration = lr_exe_from_registry(readers).has_value();
    for (const std::string& folder : lr_install_dir_candidates(bases, drive_letters())) {
        if (test(readers.exists, folder)) {
            traces.install_folder_candidate = true;
            break;
        }
    }
    // Hints are tested as they come, folder or file. The loop stops at the first that exists,
    // since the flag says only whether there is one.
    for (const std::string& hint : registry_install_hints(readers)) {
        if (test(readers.exists, hint)) {
            traces.registry_install_hint = true;
            break;
        }
    }
    return traces;
}

Result<std::string> pick_lrcat(LightroomHost& host) {
    auto chosen = host.pick_file("Lightroom Catalog", "lrcat");
    if (!chosen) return std::unexpected(chosen.error());
    // The outer result carries a dialog failure and the inner optional a cancel, so both must be
    // ruled out before the path is read.
    if (!*chosen) return std::string();
    const std::string& path = **chosen;
    // Lowered only for the test: D:\Photos\Main.LRCAT is accepted and returned with its own letter
    // case.
    const std::string lower = common::ascii_lower(path);
    if (lower.size() > 5 && lower.ends_with(".lrcat")) return path;
    return fail(Errc::invalid_argument, std::string(NOT_A_CATALOG));
}

} // namespace platform
