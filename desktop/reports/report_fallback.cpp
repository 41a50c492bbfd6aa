// Report bookkeeping (phases, send slots) in two process-wide tables, each behind one mutex held
// only for a look-up or an insertion; the saved report's record, text and gathered parts.
#include "desktop/reports/report_fallback.hpp"

#include "core/applog/applog.hpp"
#include "core/common/percent.hpp"
#include "core/common/text.hpp"
#include "core/hash/blake3.hpp"
#include "desktop/diagnostics/report_facts.hpp"
#include "desktop/reports/loopback_request.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>

namespace server {

namespace {

constexpr std::size_t REPORT_ID_CHARS = 80;

struct PhaseEntry {
    Phase phase;
    Clock::time_point at;
};

struct SlotEntry {
    std::shared_ptr<SendSlot> slot;
    Clock::time_point created;
};

template <class Entry> struct Table {
    std::mutex mutex;
    std::map<std::string, Entry, std::less<>> entries;
};

Table<PhaseEntry>& phases() {
    static Table<PhaseEntry> table;
    return table;
}

Table<SlotEntry>& slots() {
    static Table<SlotEntry> table;
    return table;
}

template <class Entry, class Stamp>
void drop_old(std::map<std::string, Entry, std::less<>>& entries, Clock::time_point now,
              Stamp stamp) {
    std::erase_if(entries,
                  [&](const auto& item) { return now - stamp(item.second) >= ENTRY_LIFETIME; });
}

std::string trimmed(std::string_view text) {
    return std::string(common::trim_unicode(text));
}

} // namespace

std::string_view phase_name(Phase phase) {
    switch (phase) {
    case Phase::collecting:
        return "collecting";
    case Phase::sending:
        return "sending";
    case Phase::done:
        return "done";
    case Phase::error:
        return "error";
    }
    return "error";
}

std::optional<std::string> phase_key(const std::optional<std::string>& report_id) {
    if (!report_id) return std::nullopt;
    std::string key;
    for (char c : common::trim_unicode(*report_id)) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!kept) continue;
        key.push_back(c);
        if (key.size() == REPORT_ID_CHARS) break;
    }
    if (key.empty()) return std::nullopt;
    return key;
}

void set_phase(const std::optional<std::string>& report_id, Phase phase, Clock::time_point now) {
    const auto key = phase_key(report_id);
    applog::durable(
        fmt::format("[report-bug] {} \u2192 {}", key.value_or("(no id)"), phase_name(phase)));
    if (!key) return;
    auto& table = phases();
    std::lock_guard lock(table.mutex);
    drop_old(table.entries, now, [](const PhaseEntry& entry) { return entry.at; });
    table.entries.insert_or_assign(*key, PhaseEntry{phase, now});
}

std::optional<std::pair<Phase, Clock::duration>>
phase_of(const std::optional<std::string>& report_id, Clock::time_point now) {
    const auto key = phase_key(report_id);
    if (!key) return std::nullopt;
    auto& table = phases();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(*key);
    if (it == table.entries.end()) return std::nullopt;
    return std::pair(it->second.phase, now - it->second.at);
}

std::optional<std::string> dedupe_key(const std::optional<std::string>& report_id,
                                      const std::optional<std::string>& kind,
                                      std::string_view title, std::string_view description,
                                      std::string_view email) {
    const auto key = phase_key(report_id);
    if (!key) return std::nullopt;
    std::string material;
    material.append(kind ? trimmed(*kind) : std::string("bug")).push_back('\0');
    material.append(trimmed(title)).push_back('\0');
    material.append(trimmed(description)).push_back('\0');
    material.append(trimmed(email)).push_back('\0');
    return fmt::format("{}:{}", *key, hash::blake3_hex(material));
}

std::shared_ptr<SendSlot> slot(const std::string& key, Clock::time_point now) {
    auto& table = slots();
    std::lock_guard lock(table.mutex);
    drop_old(table.entries, now, [](const SlotEntry& entry) { return entry.created; });
    auto [it, created] = table.entries.try_emplace(key);
    if (created) it->second = SlotEntry{std::make_shared<SendSlot>(), now};
    return it->second.slot;
}

std::expected<Sent, WebToCaseError> send_once(const std::shared_ptr<SendSlot>& slot,
                                              const std::function<DeskOutcome()>& job) {
    if (!slot) {
        if (auto sent = job(); !sent) return std::unexpected(sent.error());
        return Sent{};
    }
    std::lock_guard lock(slot->lock);
    if (slot->sent) return Sent{true};
    if (auto sent = job(); !sent) return std::unexpected(sent.error());
    slot->sent = true;
    return Sent{};
}

bool FallbackReport::is_suggestion() const {
    return is_suggestion_kind(kind);
}

Result<FallbackReport> FallbackReport::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail(Errc::invalid_argument, "invalid type, expected a map");
    FallbackReport report;
    std::optional<std::string> reason;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) {
            if (!reason) reason = fmt::format("{}: invalid type, expected a string", key);
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    report.kind = text("kind");
    report.title = text("title").value_or("");
    report.description = text("description").value_or("");
    report.email = text("email").value_or("");
    report.failure = text("failure").value_or("");
    report.report_id = text("reportId");
    if (auto it = value.find("attachments"); it != value.end() && !it->is_null()) {
        if (!it->is_array())
            return fail(Errc::invalid_argument, "attachments: invalid type, expected a sequence");
        for (const nlohmann::json& item : *it) {
            auto name = item.is_object() ? item.find("name") : item.end();
            auto data = item.is_object() ? item.find("data") : item.end();
            if (!item.is_object() || name == item.end() || !name->is_string() ||
                data == item.end() || !data->is_string())
                return fail(Errc::invalid_argument,
                            "attachments: invalid type, expected {\"name\": text, \"data\": text}");
            report.attachments.push_back({name->get<std::string>(), data->get<std::string>()});
        }
    }
    if (reason) return fail(Errc::invalid_argument, *reason);
    return report;
}

std::string report_text(const FallbackReport& report,
                        const std::optional<std::string>& os_version) {
    std::string text = fmt::format("Wrenlo {}\n\nTitle: {}\nE-mail: {}\n",
                                   report.is_suggestion() ? "Suggestion" : "Bug report",
                                   trimmed(report.title), trimmed(report.email));
    text += fmt::format("Wrenlo {} \u00b7 linux {}\n", WRENLO_VERSION, os_version.value_or(""));
    if (report.report_id) text += fmt::format("Report id: {}\n", *report.report_id);
    text += fmt::format("Not sent from the app: {}\n\n", trimmed(report.failure));
    text += trimmed(report.description);
    text += "\n";
    return text;
}

std::vector<ReportFile> build_archive() {
    return read_report_log_files_bounded();
}

std::optional<std::string> fetch_live_diagnostics(const std::string& base_url,
                                                  const std::string& token,
                                                  std::chrono::milliseconds wait) {
    auto answer = loopback_get(base_url, "/debug/diagnostics", token, wait);
    if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
    return std::move(answer->body);
}

std::string mailto_encode(std::string_view text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') lines.push_back('\r');
        lines.push_back(text[i]);
    }
    return common::percent_encoded(lines);
}

} // namespace server
