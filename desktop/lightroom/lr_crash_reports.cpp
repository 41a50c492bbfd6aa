// Crash report discovery and summaries: newest first, at most 30 days old, the faulting thread's
// first ten frames and three known crash signatures.
#include "desktop/lightroom/lr_crash_reports.hpp"

#include "core/common/json_depth.hpp"
#include "core/common/text.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/platform/env.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Walks the report folders for files with a given prefix, then either condenses them into JSON
// summaries or hands back the full text of one. Both routes take their order from
// `recent_ips_files` and use `parse_ips` as the gate, so a text it rejects is passed over and the
// next older report gets its turn. Nothing is kept between calls: each one lists the folders and
// reads the files again.
constexpr std::size_t MAX_FRAMES = 10;
// Counts finished summaries, not files looked at, so unreadable or rejected reports use up none of
// the five places.
constexpr std::size_t MAX_SUMMARIES = 5;

/// The member `key` of an object; null for anything else.
const json* member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// A missing or non-string value becomes JSON null, which keeps the key present in the summary.
json string_or_null(const json* value) {
    return value && value->is_string() ? *value : json();
}

/// A non-negative integer member, else nothing.
std::optional<std::uint64_t> index_of(const json* value) {
    if (!value) return std::nullopt;
    // The parser stores non-negative integers as unsigned; the signed branch below covers values
    // held as signed. Negative numbers, fractions and strings give nothing.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// Prefers "symbol + symbolLocation (image)" and falls back to "image + imageOffset". With two
// images, an imageIndex of 2 is out of range, so the label is "image#2", and an imageOffset of
// 4096 without a symbol gives "image#2 + 4096". Missing offsets print as 0.
std::string frame_text(const json& frame, const json* images) {
    std::string label = "?";
    if (auto index = index_of(member(frame, "imageIndex"))) {
        const json* name = nullptr;
        if (images && *index < images->size()) name = member((*images)[*index], "name");
        label =
            name && name->is_string() ? name->get<std::string>() : fmt::format("image#{}", *index);
    }
    if (const json* symbol = member(frame, "symbol"); symbol && symbol->is_string())
        return fmt::format("{} + {} ({})", symbol->get<std::string>(),
                           index_of(member(frame, "symbolLocation")).value_or(0), label);
    return fmt::format("{} + {}", label, index_of(member(frame, "imageOffset")).value_or(0));
}

// A case-sensitive substring search that stops at the first hit. One call means "at least one of
// these parts"; callers join two calls with && when both must occur, possibly in different frames.
bool any_contains(const std::vector<std::string>& frames,
                  std::initializer_list<std::string_view> parts) {
    for (const std::string& frame : frames)
        for (std::string_view part : parts)
            if (frame.find(part) != std::string::npos) return true;
    return false;
}

std::optional<std::string> read_utf8(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Text that is not valid UTF-8 counts as unreadable, so it never reaches the JSON parser or
    // the caller.
    if (in.bad() || !platform::utf8_valid(text)) return std::nullopt;
    return text;
}

std::vector<json> summaries_of(std::string_view prefix) {
    std::vector<json> out;
    for (const fs::path& path : recent_ips_files(prefix)) {
        auto text = read_utf8(path);
        if (!text) continue;
        if (auto summary = parse_ips(*text, platform::display_text(path.filename())))
            out.push_back(std::move(*summary));
        // Checked after each readable file, so older reports are not opened once the list is full.
        if (out.size() == MAX_SUMMARIES) break;
    }
    return out;
}

} // namespace

std::vector<fs::path> recent_ips_files(std::string_view prefix) {
    const auto home = platform::env_text("HOME");
    if (!home) return {};
    const fs::path reports = fs::path(*home) / "Library" / "Logs" / "DiagnosticReports";
    // Taken from the file clock because `last_write_time` below returns times of that clock; a
    // system clock value would not be comparable.
    const auto cutoff =
        fs::file_time_type::clock::now() - std::chrono::seconds(CRASH_REPORT_MAX_AGE_SECONDS);

    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    // Both folders feed one list that is sorted afterwards, so a retired report can come before
    // one in the main folder if it is newer.
    for (const fs::path& folder : {reports, reports / "Retired"}) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        // A missing or unlistable folder skips only itself; the other one is still searched.
        if (ec) continue;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const std::string name = platform::display_text(it->path().filename());
            if (!name.starts_with(prefix) || !name.ends_with(".ips")) continue;
            // A separate error code keeps one file's failed time lookup apart from the state of
            // the folder listing.
            std::error_code time_ec;
            const auto modified = it->last_write_time(time_ec);
            if (time_ec || modified < cutoff) continue;
            kept.emplace_back(modified, it->path());
        }
    }
    // Compares times only. Reports with equal times keep the order in which they were found, main
    // folder before "Retired".
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> paths;
    for (auto& [time, path] : kept)
        paths.push_back(std::move(path));
    return paths;
}

// Splits the text at the first line feed and parses the two parts separately, since together they
// are not one JSON document. Wrong or missing members do not fail the parse: they become null, an
// empty list or false.
std::optional<json> parse_ips(std::string_view text, std::string_view file_name) {
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) return std::nullopt;
    const json header = common::parse_outside_json(common::trim_ascii(text.substr(0, feed)));
    if (header.is_discarded()) return std::nullopt;
    if (const json* bug = member(header, "bug_type"); bug && bug->is_string()) {
        const auto& kind = bug->get_ref<const std::string&>();
        // Rejects only a non-empty string other than "309". A header whose bug_type is absent,
        // empty or not a string goes on to the body.
        if (!kind.empty() && kind != "309") return std::nullopt;
    }
    const json body = common::parse_outside_json(common::trim_ascii(text.substr(feed + 1)));
    if (body.is_discarded()) return std::nullopt;

    // Without a usable faultingThread the first thread is taken.
    const std::uint64_t faulting = index_of(member(body, "faultingThread")).value_or(0);
    const json* thread = nullptr;
    // An index past the end, such as 7 with five threads, leaves `thread` null; the frames are
    // then empty and the three known flags false.
    if (const json* threads = member(body, "threads");
        threads && threads->is_array() && faulting < threads->size())
        thread = &(*threads)[faulting];
    const json* images = member(body, "usedImages");
    // `frame_text` indexes the images by number, which the JSON library allows only on arrays, so
    // any other type is treated as absent.
    if (images && !images->is_array()) images = nullptr;

    std::vector<std::string> frames;
    if (const json* list = thread ? member(*thread, "frames") : nullptr; list && list->is_array()) {
        for (std::size_t i = 0; i < list->size() && i < MAX_FRAMES; ++i)
            frames.push_back(frame_text((*list)[i], images));
    }

    json thread_name;
    if (thread) {
        const json* name = member(*thread, "name");
        // The queue is used only when there is no name member at all; a name that is present but
        // not a string yields null.
        thread_name = string_or_null(name ? name : member(*thread, "queue"));
    }
    const json* exception = member(body, "exception");

    json summary = json::object();
    summary["file"] = std::string(file_name);
    summary["timestamp"] = string_or_null(member(header, "timestamp"));
    summary["app"] = string_or_null(member(header, "app_name"));
    summary["appVersion"] = string_or_null(member(header, "app_version"));
    summary["osVersion"] = string_or_null(member(header, "os_version"));
    summary["exceptionType"] = string_or_null(exception ? member(*exception, "type") : nullptr);
    summary["signal"] = string_or_null(exception ? member(*exception, "signal") : nullptr);
    summary["faultingThreadName"] = thread_name;
    summary["topFrames"] = frames;
    // Both functions must occur among the collected frames, in any order. A match deeper than
    // MAX_FRAMES goes unseen, here and in the two flags below.
    summary["knownCfstreamRace"] =
        any_contains(frames, {"CFStreamClose"}) && any_contains(frames, {"CFArrayGetCount"});
    // Needs the task frame and at least one of the two destructors.
    summary["knownDuckdbTeardown"] =
        any_contains(frames, {"PipelineTask::ExecuteTask"}) &&
        any_contains(frames, {"~PipelineExecutor", "~ExpressionState"});
    // One of the four parts is enough here.
    summary["knownDuckdbOptimizer"] =
        any_contains(frames, {"ExpressionMatcher", "ExpressionRewriter",
                              "Optimizer::", "CreatePreparedStatement"});
    return summary;
}

std::optional<std::pair<std::string, std::string>> newest_crash_report(std::string_view prefix) {
    for (const fs::path& path : recent_ips_files(prefix)) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) return std::nullopt; // unlike the other steps, unreadable metadata ends the search
        // Tested before reading, so an oversized report is never loaded; one of exactly
        // MAX_ATTACH_BYTES still passes.
        if (size > MAX_ATTACH_BYTES) continue;
        auto text = read_utf8(path);
        if (!text) continue;
        const std::string name = platform::display_text(path.filename());
        // The summary serves only as a validity test and is dropped; the caller gets the raw text.
        if (parse_ips(*text, name)) return std::pair(std::move(*text), name);
    }
    return std::nullopt;
}

std::vector<json> recent_lr_crash_summaries() {
    return summaries_of(LR_PREFIX);
}

std::vector<json> recent_wrenlo_crash_summaries() {
    return summaries_of(WRENLO_PREFIX);
}

std::optional<std::pair<std::string, std::string>> newest_lr_crash_report_file() {
    return newest_crash_report(LR_PREFIX);
}

std::optional<std::pair<std::string, std::string>> newest_wrenlo_crash_report_file() {
    return newest_crash_report(WRENLO_PREFIX);
}

} // namespace server
