// The request log layer and its slow-or-fat rule.
#include "desktop/server/request_log.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_journal.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <string>

namespace server {
namespace {

/// An unsigned decimal number, an optional leading "+" allowed; nothing otherwise.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // Only one plus sign goes, so "+5" reads as 5 while "+" alone and "++5" give nothing.
    if (text.starts_with("+")) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before it can happen: the value times 10 plus the digit must stay
        // within the 64-bit maximum, which ends in 5. With 1844674407370955161 read so far, a 5
        // still fits and a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Returns the raw text of the first "wait=" pair, without percent-decoding. For
// "a=1&wait=25&wait=3" that is "25"; a query without the pair gives nothing.
std::optional<std::string_view> first_wait(std::string_view query) {
    while (true) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (pair.starts_with("wait=")) return pair.substr(5);
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

} // namespace

bool response_worth_flagging(std::string_view path, std::optional<std::string_view> query,
                             std::chrono::nanoseconds elapsed, std::optional<std::uint64_t> size) {
    // Size is tested first, so a fat answer is flagged however fast it was. An absent size skips
    // this test and leaves the decision to the time.
    if (size && *size >= 4'194'304) return true;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Thresholds in whole seconds, saturating; compared in nanoseconds.
    std::uint64_t threshold_s = 1;
    // A long poll is expected to last as long as the client asked: wait=25 gives a threshold of 26
    // s, hence a limit of 26.5 s. A missing or unreadable wait keeps the threshold at 1 s.
    if (path == "/pending-actions" && query)
        if (auto wait = first_wait(*query))
            if (auto value = parse_unsigned(*wait))
                threshold_s =
                    *value == std::numeric_limits<std::uint64_t>::max() ? *value : *value + 1;
    // 9223372036 whole seconds is the most that signed 64-bit nanoseconds can hold. Thresholds
    // from there on are answered with false, because the comparison below converts the limit to
    // nanoseconds and would overflow. The largest one let through, 9223372035 s plus 500 ms, still
    // fits.
    constexpr std::uint64_t max_seconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    if (threshold_s >= max_seconds) return false;
    auto limit = seconds(static_cast<std::int64_t>(threshold_s)) + milliseconds(500);
    return elapsed >= limit;
}

Layer log_requests() {
    return [](Request& request, const Next& next) -> Response {
        const std::string& path = request.path;
        bool quiet = path == "/stats" || path == "/pending-actions";
        // Each line is formatted into this thread's buffer, which keeps its storage from request
        // to request, and written in one call.
        thread_local std::string line;
        // The polled paths skip the two ordinary lines only; they are still timed, flagged and
        // journaled.
        if (!quiet) {
            line.assign("[wrenlo] → ").append(request.method).append(" ").append(request.target);
            stderr_line(line);
        }
        // The steady clock does not jump when the system time is changed. The span covers all
        // inner layers and the handler, but not the body of a streamed answer, which is produced
        // after its head.
        auto start = std::chrono::steady_clock::now();
        Response res = next(request);
        auto elapsed = std::chrono::steady_clock::now() - start;
        std::optional<std::uint64_t> size = res.body.size();
        if (response_worth_flagging(path, request.query, elapsed, size)) {
            std::string size_text =
                fmt::format("{:.1f} Mo", static_cast<double>(*size) / 1'048'576.0);
            double secs = std::chrono::duration<double>(elapsed).count();
            stderr_line(fmt::format("[wrenlo] ⚠ {} {} — {} en {:.2f} s", request.method,
                                    request.target, size_text, secs));
            applog::durable(fmt::format("slow/fat response: {} {} — {} in {:.2f} s", request.method,
                                        applog::escape_control(request.target), size_text, secs));
        }
        double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        // Reading the journal is not itself journaled, so looking at it does not push older
        // entries out of the ring.
        if (path != "/debug/recent-requests")
            record(request.method, request.target,
                                    static_cast<std::uint16_t>(res.status), ms, size);
        if (!quiet) {
            // The duration rounded to whole milliseconds, as printf's "%.0f" does.
            char number[32];
            // Both numbers go through the same small array: each to_chars call returns the end of
            // what it wrote, and append copies that range before the next call overwrites it. A
            // status needs at most 11 characters and a duration at most 13 digits.
            line.assign("[wrenlo] ← ").append(request.method).append(" ").append(path);
            line.append(" ").append(number, std::to_chars(number, number + sizeof number,
                                                          res.status).ptr);
            line.append(" ").append(reason_phrase(res.status)).append(" ");
            line.append(number, std::to_chars(number, number + sizeof number, ms,
                                              std::chars_format::fixed, 0).ptr);
            line.append(" ms");
            stderr_line(line);
        }
        return res;
    };
}

} // namespace server
