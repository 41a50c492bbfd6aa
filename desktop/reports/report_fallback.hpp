// The bookkeeping that makes sending a report robust, and what it falls back on when sending
// fails: cleaned report ids and their phases (followed by the page), one send per report
// content, the saved report's record and text, its log files and live diagnostics, and the
// encoding of a "mailto:" link's subject and body.
#pragma once

#include "desktop/diagnostics/report_files.hpp"
#include "desktop/reports/report_body.hpp"
#include "desktop/reports/support_desk.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

using Clock = std::chrono::steady_clock;

/// How long a phase entry and a send slot are kept (dropped on the next write after that).
inline constexpr std::chrono::seconds ENTRY_LIFETIME{86'400};

/// Where a delivery stands.
enum class Phase : std::uint8_t { collecting, sending, done, error };

/// "collecting", "sending", "done" or "error".
std::string_view phase_name(Phase phase);

/// The report id trimmed, with only ASCII letters, digits and "-" kept, at most 80 of them;
/// nothing when that leaves nothing.
std::optional<std::string> phase_key(const std::optional<std::string>& report_id);

/// Logs "[report-bug] <id or (no id)> → <phase>" and, for a usable id, records the phase after
/// dropping the entries a day old or older.
void set_phase(const std::optional<std::string>& report_id, Phase phase,
               Clock::time_point now = Clock::now());

/// The id's last phase and the time since it was set; nothing for an unknown or unusable id.
std::optional<std::pair<Phase, Clock::duration>>
phase_of(const std::optional<std::string>& report_id, Clock::time_point now = Clock::now());

/// "<cleaned id>:<BLAKE3 hex of kind, title, description and e-mail>", each trimmed and ended by
/// a zero byte (an absent kind reads "bug"); nothing without a usable id.
std::optional<std::string> dedupe_key(const std::optional<std::string>& report_id,
                                      const std::optional<std::string>& kind,
                                      std::string_view title, std::string_view description,
                                      std::string_view email);

/// One report content's right to be sent: whoever holds `lock` may send; `sent` goes true once.
struct SendSlot {
    std::mutex lock;
    bool sent = false;
};

/// The process-wide slot of `key`, created on first use; slots a day old or older are dropped
/// first (a holder keeps its slot alive).
std::shared_ptr<SendSlot> slot(const std::string& key, Clock::time_point now = Clock::now());

/// A send that succeeded, or found its report sent already.
struct Sent {
    bool already_sent = false;
};

/// Runs `job` (always without slot). With a slot: waits for its lock; a slot already marked
/// sent answers `already_sent` without running the job; a job's success marks it; a failure
/// leaves it unmarked so the next identical report is sent.
std::expected<Sent, WebToCaseError> send_once(const std::shared_ptr<SendSlot>& slot,
                                              const std::function<DeskOutcome()>& job);

/// The report the page saves when it could not send it.
struct FallbackReport {
    std::optional<std::string> kind;
    std::string title;
    std::string description;
    std::string email;
    std::string failure;
    std::optional<std::string> report_id;
    std::vector<ReportBugAttachment> attachments;

    bool is_suggestion() const;
    /// Reads the page's object ("kind", "title", "description", "email", "failure", "reportId",
    /// "attachments"); every member may be missing or null. Fails with the reason ("title:
    /// invalid type: …") for a value that is not an object or a member of the wrong type.
    static Result<FallbackReport> from_json(const nlohmann::json& value);
};

/// The saved report's text: kind, title, e-mail, version and system line, report id, why it was
/// not sent, description.
std::string report_text(const FallbackReport& report, const std::optional<std::string>& os_version);

/// The report's log files, read on a thread of their own within 5 s; none after that.
std::vector<ReportFile> build_archive();

/// How long the live diagnostics are waited for.
inline constexpr std::chrono::milliseconds LIVE_DIAGNOSTICS_WAIT{4'000};

/// The body of GET "/debug/diagnostics" on the local server at `base_url` with `token`, when
/// it answers 200–299 within `wait`; nothing otherwise.
std::optional<std::string>
fetch_live_diagnostics(const std::string& base_url, const std::string& token,
                       std::chrono::milliseconds wait = LIVE_DIAGNOSTICS_WAIT);

/// `text` with every line end made CR LF, its UTF-8 bytes then percent-encoded ("%0D",
/// upper-case digits) except A–Z, a–z, 0–9, "-", ".", "_" and "~". Never fails.
std::string mailto_encode(std::string_view text);

} // namespace server
