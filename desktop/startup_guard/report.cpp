// The start-up problem report: the user's address and description, the facts of this machine,
// and the outcome of the send.
#include "desktop/startup_guard/startup_guard.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/diagnostics/system_identity.hpp"
#include "desktop/server/update_channel.hpp"

#include <fstream>
#include <iterator>

namespace startup_guard {

namespace {

// Decodes the next code point of well-formed UTF-8 (lossy text) and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t &i) {
    // The cast matters because plain char may be signed; without it a lead byte such as 0xE3 could
    // turn negative and spoil the comparisons and shifts below.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return s[i++] & 0x7F;
    // The lead byte gives the length, and shifting 0x7F by that length leaves just its payload
    // bits. For E3 80 80 the length is 3, the mask 0x0F and the start value 3; two rounds of six
    // bits make 0x3000, the ideographic space.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len && i + k < s.size(); ++k)
        cp = (cp << 6) | (b(i + k) & 0x3F);
    // This can step past the end if the last sequence is cut short, so callers loop on `i <
    // text.size()` rather than on equality.
    i += len;
    return cp;
}

// Compares whole code points, so callers must decode first. Testing single bytes would confuse
// 0x85 or 0xA0 with continuation bytes inside other characters.
bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Unicode white space at both ends removed.
std::string trim_unicode(std::string_view raw) {
    // The decoder expects well-formed UTF-8, so raw input is made lossy first; the result is cut
    // from this copy, not from `raw`.
    const std::string text = platform::lossy_utf8(raw);
    std::size_t start = 0, end = text.size();
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        if (!unicode_space(next_code_point(text, i))) {
            start = at;
            break;
        }
        // Moves past each leading space, so text made up of spaces alone ends with `start` at the
        // size and gives an empty string.
        start = i;
    }
    // UTF-8 is awkward to walk backwards, so this goes forward and remembers the end of the last
    // non-space character. For " a b " `start` is 1 and `last_end` goes 2, then 4, which yields "a
    // b" with its inner space kept.
    std::size_t last_end = start;
    for (std::size_t i = start; i < text.size();) {
        if (!unicode_space(next_code_point(text, i))) last_end = i;
    }
    end = last_end;
    return text.substr(start, end - start);
}

// Gives nullopt for a file that can't be opened or read or isn't valid UTF-8, whereas an empty
// file gives an empty string; the report can tell the two apart.
std::optional<std::string> read_text(const Path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !platform::utf8_valid(text)) return std::nullopt;
    return text;
}

std::string log_tail(std::size_t max_bytes) {
    auto path = applog::log_path();
    if (!path) return {};
    // Opening at the end makes `tellg` return the file size, from which the start of the tail is
    // worked out.
    std::ifstream in(*path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const auto size = static_cast<std::size_t>(in.tellg());
    // With a limit of 65536, a log of 100000 bytes is read from offset 34464 and a shorter one
    // from 0. The comparison also keeps the unsigned subtraction from wrapping.
    const std::size_t start = size > max_bytes ? size - max_bytes : 0;
    in.seekg(static_cast<std::streamoff>(start));
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cut can fall in the middle of a multi-byte character, so the tail may begin with invalid
    // bytes and needs the lossy conversion.
    return platform::lossy_utf8(tail);
}

} // namespace

bool email_looks_valid(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const auto domain = address.substr(at + 1);
    // The search for a dot has to come first: it rejects an empty domain, on which `front()` would
    // be undefined.
    if (domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
    if (address.back() == '.') return false;
    const std::string text = platform::lossy_utf8(address);
    for (std::size_t i = 0; i < text.size();)
        if (unicode_space(next_code_point(text, i))) return false;
    return true;
}

data_dir_guard::ReportFacts gather_report_facts(const data_dir_guard::Problem &problem,
                                                const std::optional<Path> &last_known,
                                                const Path &legacy_dir, const Path &default_dir) {
    // These initialisers are positional, so reordering the members of `ReportFacts` means
    // reordering them here too. The empty ones are filled in below.
    data_dir_guard::ReportFacts facts{problem, last_known,     config::config_path(),    {}, {},
                                      {},      WRENLO_VERSION, server::update_channel(), {}, {}};
    facts.config_text = read_text(facts.config_file);
    facts.disks = data_dir_guard::mounted_disks();
    facts.candidates = data_dir_guard::gather_candidates(
        default_dir, legacy_dir, data_dir_guard::problem_path(problem), last_known);
    facts.system = server::os_version().value_or("linux");
    facts.log_tail = log_tail(65536);
    return facts;
}

// Cancelling either question ends the report with nothing sent. A refused address is offered again
// in its trimmed form for correction, and an empty description is accepted.
void report(Context &ctx, Lang lang, const data_dir_guard::Problem &problem,
            const std::optional<Path> &last_known, const Path &legacy_dir,
            const Path &default_dir) {
    std::string initial;
    std::string email;
    while (true) {
        auto answer = ctx.dialogs.ask_text(tr(lang, Msg::report_email_prompt), initial, lang);
        if (!answer) return;
        email = trim_unicode(*answer);
        if (email_looks_valid(email)) break;
        ctx.dialogs.notify(tr(lang, Msg::report_email_invalid));
        initial = email;
    }
    auto description = ctx.dialogs.ask_text(tr(lang, Msg::report_description_prompt), "", lang);
    if (!description) return;

    // Gathered after both answers, so a cancelled report costs no disk or log reading.
    const auto facts = gather_report_facts(problem, last_known, legacy_dir, default_dir);
    const std::string subject = data_dir_guard::report_subject(problem);
    const std::string text = data_dir_guard::report_text(facts);
    // `send_report` is optional; when it isn't set, a failed result takes its place and the user
    // sees the ordinary failure message with "no sender".
    auto sent = ctx.send_report ? ctx.send_report(subject, email, trim_unicode(*description), text)
                                : Result<void>(fail(Errc::io, "no sender"));
    if (sent)
        ctx.dialogs.notify(tr(lang, Msg::report_sent));
    else
        ctx.dialogs.notify(fill(tr(lang, Msg::report_failed), "error", sent.error().message));
}

} // namespace startup_guard
