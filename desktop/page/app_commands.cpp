// Bodies of the application's desktop commands. Every outside program goes through the desktop
// session (argument vectors, never a shell) and is not waited for.
#include "desktop/page/app_commands.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/platform/atomic_file.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/platform/http_opener.hpp"
#include "desktop/platform/page_opener.hpp"
#include "desktop/reports/report_fallback.hpp"
#include "desktop/shell/text_scale.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace server {

namespace {

// These limits count characters, not bytes: accented or non-Latin text takes more bytes than the
// numbers suggest, and percent-encoding makes it longer still in the finished link.
constexpr std::size_t SUBJECT_CHARS = 200;
constexpr std::size_t BODY_CHARS = 1500;
constexpr std::size_t NOTE_CHARS = 200;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "né" is the
// bytes 6E C3 A9: 6E and C3 count, A9 & 0xC0 is 0x80 and does not, so the answer is 2.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// The error_code overload turns a failed lookup, such as a folder that may not be read, into false
// instead of an exception. Folders count as existing here, unlike in is_file.
bool exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// An explicit JSON null is the answer "done, nothing to return". It differs from an empty Outcome,
// for which run_body sends no reply at all.
nlohmann::json null() {
    return nlohmann::json(nullptr);
}

// Item checks of the share arguments: the reason of a refused item, empty when it fits.
std::string number_item(const nlohmann::json& value) {
    if (value.is_number()) return {};
    return fmt::format("invalid type: {}, expected a number",
                       describe_value(value));
}

// Borrows the Args readers to check one entry. Their own error texts, and the "share_files" name
// in them, are dropped for the fixed reasons below; the decoded bytes are thrown away as well,
// since only the fit matters.
std::string share_file_item(const nlohmann::json& value) {
    if (!value.is_object())
        return fmt::format("invalid type: {}, expected struct ShareFile",
                           describe_value(value));
    const Args fields("share_files", value);
    if (auto name = fields.text("filename"); !name) return "missing or invalid field `filename`";
    if (auto data = fields.bytes("data"); !data) return "missing or invalid field `data`";
    return {};
}

/// "anchor": absent, null, or an array of exactly four numbers.
Result<void> read_anchor(const Args& args, std::string_view command) {
    // Item types are checked before the length, so [1, "a"] is refused for the string and [1, 2,
    // 3] for its length of 3.
    auto anchor = args.optional_array_of("anchor", "a sequence of four numbers", &number_item);
    if (!anchor) return std::unexpected(anchor.error());
    // The null test must come first: a JSON null has size 0, so an absent anchor would otherwise
    // be refused as "invalid length 0".
    if (!anchor->is_null() && anchor->size() != 4)
        return fail(Errc::invalid_argument,
                    fmt::format("invalid args `anchor` for command `{}`: invalid length {}, "
                                "expected an array of length 4",
                                command, anchor->size()));
    return {};
}

} // namespace

// The environment is read again on each call. A variable holding only blanks counts as unset and
// falls through to the setting, while a blank setting ends as the empty text that callers take for
// "no address".
std::string support_address(const server::ServerState& state) {
    if (const char* env = std::getenv("WRENLO_SUPPORT_EMAIL"))
        if (auto trimmed = common::trim_unicode(env); !trimmed.empty()) return std::string(trimmed);
    if (state.hooks().get_setting)
        if (auto stored = state.hooks().get_setting("support_email", ""))
            return std::string(common::trim_unicode(*stored));
    return {};
}

// An http(s) target goes to the browser and leaves at once; the character and file checks below
// apply only to what is left, which is taken as a path. The returned text is an error, so an
// engaged optional means failure.
std::optional<std::string> open_local_target(platform::DesktopServices& desktop,
                                             std::string_view target) {
    if (platform::url_http_valide(target)) {
        if (auto opened = platform::ouvrir_url_http(desktop, target); !opened)
            return opened.error().message;
        return std::nullopt;
    }
    // Characters with a meaning for a command interpreter are refused even though no shell ever
    // sees the path: a name that holds them is not one the application ships.
    if (target.find_first_of(std::string_view("\0\"&|^%<>\n\r", 10)) != std::string_view::npos)
        return std::string(LOCAL_TARGET_REFUSED);
    const std::filesystem::path path{std::string(target)};
    // Only the last suffix counts: "Guide.PDF" gives ".pdf" and passes, "guide.pdf.exe" gives
    // ".exe" and is refused.
    const std::string extension = common::ascii_lower(path.extension().string());
    // The tests on the name come before is_file, so a wrong extension or a relative path is
    // refused without touching the disk. A folder named "x.html" fails is_file.
    if ((extension != ".pdf" && extension != ".html") || !path.is_absolute() || !is_file(path))
        return std::string(LOCAL_TARGET_REFUSED);
    if (auto opened = desktop.open(path.string()); !opened) return opened.error().message;
    return std::nullopt;
}

// The address goes in as given; only subject and body are encoded. Cutting happens before
// encoding, so a cut cannot split a percent sequence.
std::string bug_report_mailto(std::string_view address, std::string_view subject,
                              std::string_view body) {
    const std::string_view cut_subject = common::first_chars(subject, SUBJECT_CHARS);
    std::string cut_body(body);
    // A body of exactly 1500 characters stays whole. One of 1501 becomes its first 1499 plus the
    // ellipsis, 1500 in all.
    if (char_count(body) > BODY_CHARS)
        cut_body = std::string(common::first_chars(body, BODY_CHARS - 1)) + "…";
    return fmt::format("mailto:{}?subject={}&body={}", address,
                       mailto_encode(cut_subject),
                       mailto_encode(cut_body));
}

Outcome get_version(const Call& call) {
    return nlohmann::json(call.state.options().version);
}

Outcome app_edition(const Call&) {
    return nlohmann::json("direct");
}

// With no address configured the answer is an empty text, not a rejection; open_bug_report_email
// rejects in the same situation.
Outcome support_email(const Call& call) {
    return nlohmann::json(support_address(call.state));
}

Outcome reveal_in_finder(const Call& call) {
    auto path = call.args.text("path");
    if (!path) return reject(path.error());
    // The explicit length 4 keeps the leading NUL in the searched set; built from the bare
    // literal, the view would end at that NUL and be empty.
    const bool unsafe =
        path->empty() || path->find_first_of(std::string_view("\0\n\r\"", 4)) != std::string::npos;
    // The three refusals share one text, so the page cannot tell a relative path from one that
    // does not exist. The character test runs first and spares the disk lookup.
    if (unsafe || !std::filesystem::path(*path).is_absolute() || !exists(*path))
        return std::unexpected(std::string(REVEAL_REFUSED));
    if (auto shown = server::desktop_services(call.state)->show_in_file_manager(*path); !shown)
        return reject(shown.error());
    return null();
}

Outcome open_html_external(const Call& call) {
    auto html = call.args.text("html");
    if (!html) return reject(html.error());
    // A private folder: a planted link in a shared temporary folder cannot redirect the write.
    auto folder = platform::private_launch_folder(
        platform::page_opener_env(call.state.options().app_support_dir));
    if (!folder) return reject(folder.error());
    // The name is fixed, so each call replaces the document of the call before.
    const std::filesystem::path file = *folder / "wrenlo-web-journal.html";
    // The write must be complete before the file is opened by name below. Mode 0600 leaves reading
    // and writing to the owner alone. The file stays after the command, because the opened program
    // may read it later.
    if (auto written = platform::write_file_atomic(file, *html, 0600); !written)
        return reject(written.error());
    if (auto opened = server::desktop_services(call.state)->open(file.string()); !opened)
        return reject(opened.error());
    return null();
}

// Once both arguments are read, each way out leaves one line in the durable log: no address,
// opener failed, or opened.
Outcome open_bug_report_email(const Call& call) {
    auto subject = call.args.text("subject");
    if (!subject) return reject(subject.error());
    auto body = call.args.text("body");
    if (!body) return reject(body.error());
    const std::string address = support_address(call.state);
    if (address.empty()) {
        applog::durable(
            fmt::format("[report-bug] fallback: mail client error: {}", NO_SUPPORT_ADDRESS));
        return std::unexpected(std::string(NO_SUPPORT_ADDRESS));
    }
    const std::string link = bug_report_mailto(address, *subject, *body);
    auto opened = server::desktop_services(call.state)->open(link);
    if (!opened) {
        applog::durable(
            fmt::format("[report-bug] fallback: mail client error: {}", opened.error().message));
        return reject(opened.error());
    }
    // Records that the desktop took the link, not that the user sent the mail.
    applog::durable("[report-bug] fallback: mail client opened");
    return null();
}

// The limit applies to kind and failure separately, so a long kind does not eat into the room of
// the failure text.
Outcome log_bug_report_failure(const Call& call) {
    auto kind = call.args.text("kind");
    if (!kind) return reject(kind.error());
    auto failure = call.args.text("failure");
    if (!failure) return reject(failure.error());
    applog::durable(fmt::format("[report-bug] {} not sent: {}",
                                common::first_chars(*kind, NOTE_CHARS),
                                common::first_chars(*failure, NOTE_CHARS)));
    return null();
}

// The subtitle is checked and then dropped: a valid call is answered null with no effect, a
// missing or non-text one is still rejected.
Outcome set_window_subtitle(const Call& call) {
    if (auto subtitle = call.args.text("subtitle"); !subtitle)
        return reject(subtitle.error());
    return null();
}

Outcome open_privacy_settings(const Call& call) {
    if (auto pane = call.args.optional_text("pane"); !pane)
        return reject(pane.error());
    return nlohmann::json(false);
}

// Arguments are checked although the command ends in a refusal, so a malformed call learns what is
// wrong with it and only a well-formed one gets NO_NATIVE_SHARE.
Outcome share_image(const Call& call) {
    if (auto filename = call.args.text("filename"); !filename)
        return reject(filename.error());
    if (auto data = call.args.bytes("data"); !data) return reject(data.error());
    if (auto anchor = read_anchor(call.args, "share_image"); !anchor)
        return reject(anchor.error());
    return std::unexpected(std::string(NO_NATIVE_SHARE));
}

Outcome share_files(const Call& call) {
    if (auto files = call.args.array_of("files", "a sequence of ShareFile", &share_file_item);
        !files)
        return reject(files.error());
    if (auto anchor = read_anchor(call.args, "share_files"); !anchor)
        return reject(anchor.error());
    return std::unexpected(std::string(NO_NATIVE_SHARE));
}

// Answers the path unchanged, without looking whether it exists. "kind" may be absent or null, but
// a value of another type than text rejects the call.
Outcome grant_access(const Call& call) {
    auto path = call.args.text("path");
    if (!path) return reject(path.error());
    if (auto kind = call.args.optional_text("kind"); !kind)
        return reject(kind.error());
    return nlohmann::json(*path);
}

Outcome apple_photo_access(const Call&) {
    return nlohmann::json(false);
}

Outcome system_accent_color(const Call&) {
    return null();
}

Outcome system_text_scale(const Call& call) {
    return nlohmann::json(text_scale::system_text_scale(*server::desktop_services(call.state)));
}

} // namespace server
