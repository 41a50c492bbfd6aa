// Encoder session kinds, the execution-mode calibration and its record file.
#include "core/bioclip/encoder_ep.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/crop.hpp"
#include "core/platform/processors.hpp"
#include "core/platform/regular_file.hpp"

#include <onnxruntime_c_api.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace bioclip {

namespace {

// Copies the value, as the pointer from `getenv` may not survive later changes to the environment.
// A variable set to empty text is returned as empty text, not as `nullopt`.
std::optional<std::string> env(const char *name) {
    const char *v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The outermost text of an error chain ("a: b: c" gives "a").
std::string outer_message(const Error &error) {
    const auto pos = error.message.find(": ");
    return pos == std::string::npos ? error.message : error.message.substr(0, pos);
}

// Puts the context in front and keeps the error code. `outer_message` relies on this ": "
// separator to cut a chain back to its first part for short log lines.
std::unexpected<Error> wrap(std::string_view context, const Error &error) {
    return std::unexpected(Error{error.code, std::string(context) + ": " + error.message});
}

Result<std::vector<std::uint8_t>> read_encoder_file(const std::filesystem::path &path) {
    // Never a blocking open: a FIFO or a device in the models folder is refused at once.
    platform::RegularFile file = platform::RegularFile::open(path);
    if (!file.ok())
        return fail(Errc::io, fmt::format("read encoder file {}: {}", path.string(),
                                          platform::open_failure_text(errno)));
    const auto bytes = file.read_resource();
    if (!bytes)
        return fail(Errc::io, fmt::format("read encoder file {}: read error", path.string()));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

Result<void> write_text(const std::filesystem::path &path, std::string_view text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(Errc::io, std::error_code(errno, std::generic_category()).message());
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // `fclose` may overwrite `errno`, so the value from a failed write is saved first. The close
    // itself is checked too, because buffered data can fail to reach the disk only then.
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed)
        return fail(Errc::io,
                    std::error_code(ok ? errno : saved, std::generic_category()).message());
    return {};
}

// A marker that cannot be written is logged and nothing more; loading the encoder goes on without
// it.
void arm_sentinel(const std::filesystem::path &sentinel) {
    if (auto written = write_text(sentinel, kSentinelText); !written)
        applog::durable(fmt::format("[bioclip] WARN: could not arm crash sentinel {}: {}",
                                    sentinel.string(), written.error().message));
}

void disarm_sentinel(const std::filesystem::path &sentinel) {
    std::error_code ec;
    std::filesystem::remove(sentinel, ec);
}

// Builds, sets the graph level and commits; the error texts are shared by every kind.
Result<ModelSession> build_encoder(std::span<const std::uint8_t> bytes, bool accelerated,
                                   unsigned threads, std::string_view label, int level,
                                   std::string_view builder_context) {
    auto builder = inference::build_session_with_threads(accelerated, threads, label);
    if (!builder) {
        // An empty context means the caller wants the builder's error without a prefix.
        if (builder_context.empty()) return std::unexpected(builder.error());
        return wrap(builder_context, builder.error());
    }
    const OrtApi *api = builder->api();
    // The C API returns a null status on success. The message belongs to the status, so it is
    // copied before the release. The level has to be set before the commit below, since the graph
    // is optimised while the session is created.
    if (OrtStatus *status = api->SetSessionGraphOptimizationLevel(
            builder->options(), static_cast<GraphOptimizationLevel>(level))) {
        std::string message = api->GetErrorMessage(status);
        api->ReleaseStatus(status);
        return fail(Errc::internal, "set optimization level: " + message);
    }
    auto session = std::move(*builder).commit_from_memory(bytes);
    if (!session) return wrap("load BioCLIP encoder", session.error());
    return ModelSession(std::move(*session));
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto d = std::chrono::steady_clock::now() - start;
    // Whole seconds and the remaining nanoseconds are converted separately: 1.25 s gives (1 +
    // 0.25) * 1000 = 1250 ms.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return (double(secs.count()) + double(nanos.count()) / 1e9) * 1000.0;
}

std::vector<float> synthetic_input() {
    std::vector<float> input(kEncoderInputValues);
    // A fixed pattern that repeats every 200 values from -1.0 to 0.99, so each timed run does the
    // same work without needing a photo.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = float(i % 200) / 100.0f - 1.0f;
    return input;
}

std::vector<ModelSession> ordered_duo(ModelSession dml, ModelSession cpu, double dml_ms,
                                      double cpu_ms) {
    // The faster session goes to the front of the pool, and a tie puts DirectML first. Building a
    // vector from braces copies its elements, so `ModelSession` must remain copyable.
    if (cpu_ms >= dml_ms) return {std::move(dml), std::move(cpu)};
    return {std::move(cpu), std::move(dml)};
}

Result<std::vector<ModelSession>>
simple_path(const std::filesystem::path &encoder_path, bool use_accelerator, bool disable_gpu_accel,
            const std::optional<std::filesystem::path> &sentinel) {
    // Armed before the file is read and removed only once the session exists, so a process that
    // dies in between leaves the marker on disk.
    if (sentinel) arm_sentinel(*sentinel);
    auto bytes = read_encoder_file(encoder_path);
    if (!bytes) return std::unexpected(bytes.error());
    // The disable flag wins over the request for the accelerator. The two are still passed on
    // separately because the graph level depends on which of them led to the CPU.
    const bool accelerated = use_accelerator && !disable_gpu_accel;
    const GraphLevel level =
        simple_path_graph_level(env("WRENLO_OPT_LEVEL"), use_accelerator, disable_gpu_accel);
    std::fprintf(stderr, "[bioclip] encoder EP=%s, graph optimization = %s\n",
                 accelerated ? "gpu" : "cpu", level.label.c_str());
    // WRENLO_ENCODER_THREADS counts only for the CPU session here. An unknown processor count is
    // taken as 4 for the CPU, while `dml_encoder_threads` has its own fallback of 2.
    const auto processors = platform::usable_processors();
    const unsigned threads =
        accelerated ? dml_encoder_threads(processors)
                    : resolve_cpu_threads(env("WRENLO_ENCODER_THREADS"), processors.value_or(4));
    auto session = build_encoder(*bytes, accelerated, threads,
                                 accelerated ? "BIOCLIP_ENCODER" : "BIOCLIP_ENCODER_CPU",
                                 level.level, "bioclip session builder");
    if (!session) return std::unexpected(session.error());
    if (sentinel) disarm_sentinel(*sentinel);
    std::vector<ModelSession> pool;
    pool.push_back(std::move(*session));
    return pool;
}

// Encodes one reference crop on both sides and compares the embeddings, with the CPU as the
// yardstick. A failure of the reference or of the CPU says nothing about DirectML and stays
// inconclusive, whereas a failing DirectML encode bans it.
ep_probe::EpVerdict values_check(const ModelSession &cpu, const ModelSession &dml) {
    auto reference = ep_probe::probe_reference_tensor(kEncoderSide);
    if (!reference)
        return ep_probe::EpVerdict::inconclusive("reference crop: " + reference.error().message);
    // Passes a copy, because the same tensor is needed again; the DirectML encode below may then
    // take it by move.
    auto cpu_embedding = encode_pixels(cpu, *reference);
    if (!cpu_embedding)
        return ep_probe::EpVerdict::inconclusive("CPU encode failed: " +
                                                 cpu_embedding.error().message);
    auto dml_embedding = encode_pixels(dml, std::move(*reference));
    if (!dml_embedding)
        return ep_probe::EpVerdict::banned("DirectML encode failed: " +
                                           dml_embedding.error().message);
    return ep_probe::encoder_outputs_agree(*cpu_embedding, *dml_embedding);
}

// Three sources are tried in order: the forced mode from the environment, the saved record, then a
// fresh measurement. The record lives in the sentinel's folder, so the sentinel path must have a
// parent, which `load_encoder_session` checks.
Result<std::vector<ModelSession>> calibrated_path(const std::filesystem::path &encoder_path,
                                                  const std::filesystem::path &sentinel) {
    const auto record_path = encoder_ep_record_path(sentinel.parent_path());
    const auto env_threads = env("WRENLO_ENCODER_THREADS");
    const EncoderThreads threads = encoder_threads(platform::usable_processors(), env_threads);
    if (env_threads)
        applog::durable(fmt::format("[bioclip] CPU encoder threads overridden to {} via {}",
                                    threads.cpu_threads, "WRENLO_ENCODER_THREADS"));

    if (auto forced = env("WRENLO_ENCODER_EP")) {
        const std::string lower = ascii_lower(*forced);
        // Case is ignored but blanks are not trimmed, so "DML" is accepted and " dml" is not. A
        // forced mode neither reads nor writes the record; once the variable is gone, an earlier
        // calibration applies again.
        if (lower == "cpu" || lower == "dml") {
            applog::durable(fmt::format("[bioclip] encoder EP forced to {} via WRENLO_ENCODER_EP",
                                        lower == "cpu" ? "CPU" : "DML"));
            auto bytes = read_encoder_file(encoder_path);
            if (!bytes) return std::unexpected(bytes.error());
            auto session = lower == "cpu"
                               ? load_plain_encoder_session_from_bytes(*bytes, threads.cpu_threads)
                               : load_dml_encoder_session_from_bytes_guarded(*bytes, sentinel);
            if (!session) return std::unexpected(session.error());
            return std::vector<ModelSession>{std::move(*session)};
        }
        // `dump` quotes and escapes the value, so odd characters stay visible on one log line.
        // Control then falls through to the record and the calibration.
        applog::durable(fmt::format(
            "[bioclip] WARN: WRENLO_ENCODER_EP={} not recognised (want cpu|dml) — calibrating "
            "instead",
            nlohmann::json(lower).dump()));
    }

    // A usable record skips all timing and the values check, so its choice holds on each start
    // until the file is removed or no longer loads.
    if (auto record = load_encoder_ep_record(record_path)) {
        applog::durable(fmt::format(
            "[bioclip] encoder mode={} from prior calibration (dml={:.0f}ms cpu={:.0f}ms, "
            "measured {})",
            log_name(record->ep), record->dml_ms, record->cpu_ms, record->measured_at));
        auto bytes = read_encoder_file(encoder_path);
        if (!bytes) return std::unexpected(bytes.error());
        if (record->ep == EncoderEp::dml) {
            auto dml = load_dml_encoder_session_from_bytes_guarded(*bytes, sentinel);
            if (!dml) return std::unexpected(dml.error());
            return std::vector<ModelSession>{std::move(*dml)};
        }
        if (record->ep == EncoderEp::cpu) {
            auto cpu = load_plain_encoder_session_from_bytes(*bytes, threads.cpu_threads);
            if (!cpu) return std::unexpected(cpu.error());
            return std::vector<ModelSession>{std::move(*cpu)};
        }
        // The CPU side is loaded first, and with the smaller duo thread count. If DirectML then
        // fails, a working session is already at hand and the start goes on with it. The record is
        // not rewritten, so the next start tries the duo again.
        auto cpu = load_plain_encoder_session_from_bytes(*bytes, threads.duo_threads);
        if (!cpu) return wrap("reload BioCLIP CPU encoder (duo)", cpu.error());
        auto dml = load_dml_encoder_session_from_bytes_guarded(*bytes, sentinel);
        if (!dml) {
            applog::durable(fmt::format("[bioclip] duo reload: DirectML side failed ({}); using "
                                        "CPU-only this launch (record kept as duo)",
                                        outer_message(dml.error())));
            return std::vector<ModelSession>{std::move(*cpu)};
        }
        applog::durable(fmt::format("[bioclip] duo encoder pool reloaded: {} sessions (dml + "
                                    "cpu@{}t)",
                                    2, threads.duo_threads));
        // The order comes from the recorded times, so the pool looks the same as on the day of the
        // calibration.
        return ordered_duo(std::move(*dml), std::move(*cpu), record->dml_ms, record->cpu_ms);
    }

    applog::durable("[bioclip] no encoder EP calibration on file — measuring CPU vs DirectML …");
    auto bytes = read_encoder_file(encoder_path);
    if (!bytes) return wrap("read BioCLIP encoder (calibration)", bytes.error());
    // Timed with the duo thread count, not with `cpu_threads`, so `cpu_ms` describes the CPU as it
    // would run beside DirectML. This very session also goes into the pool when the CPU is chosen.
    // A failure on the CPU side ends the calibration without writing a record.
    auto cpu = load_plain_encoder_session_from_bytes(*bytes, threads.duo_threads);
    if (!cpu) return wrap("load BioCLIP CPU encoder (calibration)", cpu.error());
    auto cpu_ms = calibrate_encode_ms(*cpu);
    if (!cpu_ms) return wrap("time BioCLIP CPU encoder (calibration)", cpu_ms.error());

    EncoderEpRecord record;
    std::vector<ModelSession> pool;
    record.cpu_ms = *cpu_ms;
    std::optional<ModelSession> dml;
    // The error is a placeholder, overwritten in both branches below, so that a failed load and a
    // failed timing are handled in one place.
    Result<double> dml_ms = fail(Errc::internal, "");
    auto dml_session = load_dml_encoder_session_from_bytes_guarded(*bytes, sentinel);
    if (dml_session) {
        dml = std::move(*dml_session);
        dml_ms = calibrate_encode_ms(*dml);
    } else {
        dml_ms = std::unexpected(dml_session.error());
    }
    // A DirectML failure is a result, not an error: the CPU mode is recorded with -1 as the time,
    // and later starts follow that record without trying DirectML again. The log line gets the
    // outer text only, while `reason` keeps the full chain.
    if (!dml_ms) {
        applog::durable(fmt::format("[bioclip] DirectML calibration failed ({}); using CPU "
                                    "encoder, pool size=1",
                                    outer_message(dml_ms.error())));
        dml.reset();
        record.ep = EncoderEp::cpu;
        record.dml_ms = -1.0;
        record.reason = "dml_failed: " + dml_ms.error().message;
        record.measured_at = unix_secs();
        pool.push_back(std::move(*cpu));
    } else {
        record.dml_ms = *dml_ms;
        // Speed alone is not enough: both sessions are still alive here, so their embeddings can
        // be compared before the mode is chosen.
        const ep_probe::EpVerdict verdict = values_check(*cpu, *dml);
        applog::durable("[bioclip] encoder values check: " + ep_probe::debug_string(verdict));
        auto [mode, reason] = choose_encoder_mode_checked(record.dml_ms, record.cpu_ms, verdict);
        record.ep = mode;
        record.reason = std::move(reason);
        // Only the sessions of the chosen mode are put into the pool: two for the duo, otherwise
        // one.
        if (mode == EncoderEp::duo)
            pool = ordered_duo(std::move(*dml), std::move(*cpu), record.dml_ms, record.cpu_ms);
        else if (mode == EncoderEp::cpu)
            pool.push_back(std::move(*cpu));
        else
            pool.push_back(std::move(*dml));
        applog::durable(fmt::format("[bioclip] encoder calibration: dml={:.0f}ms cpu={:.0f}ms "
                                    "(duo cpu threads={}) -> {}, pool size={}",
                                    record.dml_ms, record.cpu_ms, threads.duo_threads,
                                    log_name(mode), pool.size()));
        record.measured_at = unix_secs();
    }
    // The measured pool is usable even if the record cannot be saved; the cost is another
    // calibration at the next start.
    if (auto saved = save_encoder_ep_record(record_path, record); !saved)
        applog::durable(fmt::format("[bioclip] WARN: could not persist {}: {}",
                                    record_path.string(), saved.error().message));
    return pool;
}

} // namespace

// These names are stored in the record file and compared literally in `load_encoder_ep_record`.
// Changing one makes existing records unreadable and forces a new calibration. The last return
// covers values outside the enumeration.
std::string_view json_name(EncoderEp ep) {
    switch (ep) {
    case EncoderEp::dml:
        return "dml";
    case EncoderEp::cpu:
        return "cpu";
    case EncoderEp::duo:
        return "duo";
    }
    return "cpu";
}

std::string_view log_name(EncoderEp ep) {
    switch (ep) {
    case EncoderEp::dml:
        return "Dml";
    case EncoderEp::cpu:
        return "Cpu";
    case EncoderEp::duo:
        return "Duo";
    }
    return "Cpu";
}

std::filesystem::path encoder_ep_record_path(const std::filesystem::path &data_folder) {
    return data_folder / kRecordFile;
}

// A missing file, broken JSON, wrong types and an old version all give `nullopt`, without telling
// them apart. `calibrated_path` answers each of them by measuring again.
std::optional<EncoderEpRecord> load_encoder_ep_record(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    bool duplicate = false;
    std::set<std::string> keys;
    auto json = nlohmann::json::parse(
        ss.str(),
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
            // The parser would silently keep one of two equal keys, so repeats are caught during
            // parsing. Only the keys of the outermost object are compared; returning true keeps
            // every value.
            if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
                !keys.insert(parsed.get<std::string>()).second)
                duplicate = true;
            return true;
        },
        false);
    if (json.is_discarded() || duplicate || !json.is_object()) return std::nullopt;

    auto member = [&](const char *key) -> const nlohmann::json * {
        auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    };
    const auto *version = member("version");
    const auto *ep = member("ep");
    const auto *dml = member("dml_ms");
    const auto *cpu = member("cpu_ms");
    const auto *at = member("measured_at");
    // "reason" is not in this list because it may be absent, and members with other names are
    // ignored.
    if (!version || !ep || !dml || !cpu || !at) return std::nullopt;
    // A negative or fractional version fails the type test. The range test keeps the narrowing
    // below from wrapping: 4294967298 would otherwise be read as version 2.
    if (!version->is_number_unsigned() ||
        version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    if (!ep->is_string() || !dml->is_number() || !cpu->is_number() || !at->is_number_unsigned())
        return std::nullopt;
    EncoderEpRecord record;
    record.version = version->get<std::uint32_t>();
    const std::string name = ep->get<std::string>();
    if (name == "dml")
        record.ep = EncoderEp::dml;
    else if (name == "cpu")
        record.ep = EncoderEp::cpu;
    else if (name == "duo")
        record.ep = EncoderEp::duo;
    else
        return std::nullopt;
    record.dml_ms = dml->get<double>();
    record.cpu_ms = cpu->get<double>();
    record.measured_at = at->get<std::uint64_t>();
    // Absent and null both leave the reason empty; any other type than text rejects the whole
    // record.
    if (const auto *reason = member("reason")) {
        if (reason->is_string())
            record.reason = reason->get<std::string>();
        else if (!reason->is_null())
            return std::nullopt;
    }
    // Records of version 0 or 1 are discarded and lead to a new calibration, while higher versions
    // are accepted.
    if (record.version < 2) return std::nullopt;
    return record;
}

std::string serialise_encoder_ep_record(const EncoderEpRecord &record) {
    // The ordered type writes the members in the sequence assigned here, where the plain type
    // would sort them by name. A NaN or infinite time is written as null, which the loader then
    // refuses because it is not a number.
    nlohmann::ordered_json json;
    json["version"] = record.version;
    json["ep"] = std::string(json_name(record.ep));
    json["dml_ms"] = record.dml_ms;
    json["cpu_ms"] = record.cpu_ms;
    json["measured_at"] = record.measured_at;
    json["reason"] =
        record.reason ? nlohmann::ordered_json(*record.reason) : nlohmann::ordered_json(nullptr);
    return json.dump(2);
}

Result<void> save_encoder_ep_record(const std::filesystem::path &path,
                                    const EncoderEpRecord &record) {
    return write_text(path, serialise_encoder_ep_record(record));
}

std::pair<EncoderEp, std::optional<std::string>>
choose_encoder_mode_checked(double dml_ms, double cpu_ms, const ep_probe::EpVerdict &verdict) {
    // Comes first, so wrong values rule DirectML out however fast it is. Only a ban counts: an
    // inconclusive verdict leaves the decision to the times.
    if (verdict.kind == ep_probe::EpVerdict::Kind::Banned)
        return {EncoderEp::cpu, "wrong_values: " + verdict.text};
    // Both are used while the slower one takes at most three times as long: 100 ms and 250 ms give
    // the duo, since 250 <= 300. Zero, negative and non-finite times are kept out of this
    // comparison.
    if (std::isfinite(dml_ms) && std::isfinite(cpu_ms) && dml_ms > 0 && cpu_ms > 0 &&
        std::max(dml_ms, cpu_ms) <= 3.0 * std::min(dml_ms, cpu_ms))
        return {EncoderEp::duo, std::nullopt};
    // Reached with 100 ms against 400 ms, for example: 400 > 300 rules out the duo, and 100 < 320
    // picks DirectML. With the times swapped the CPU is chosen. A NaN CPU time makes the
    // comparison false and also ends at the CPU.
    if (std::isfinite(dml_ms) && dml_ms >= 0 && dml_ms < 0.8 * cpu_ms)
        return {EncoderEp::dml, std::nullopt};
    return {EncoderEp::cpu, std::nullopt};
}

// Accepts a whole number with surrounding blanks and one leading plus, so " +8 " gives 8. Empty
// text, "+", "0", "-2", "8 threads" and numbers too large for `unsigned` all give the fallback, so
// a bad setting never stops the start.
unsigned resolve_cpu_threads(const std::optional<std::string> &value, unsigned fallback) {
    if (!value) return fallback;
    std::string_view v = *value;
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!v.empty() && space(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && space(v.back()))
        v.remove_suffix(1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return fallback;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return fallback;
        // Tests before multiplying, because unsigned overflow would wrap unnoticed: n * 10 + digit
        // fits exactly when n <= (max - digit) / 10 in whole-number division.
        if (n > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10) return fallback;
        n = n * 10 + std::uint64_t(c - '0');
    }
    if (n == 0 || n > std::numeric_limits<unsigned>::max()) return fallback;
    return static_cast<unsigned>(n);
}

// Leaves four processors to the rest and uses at least two threads: 16 gives 12, 7 gives 3, and 6
// gives 2. The test for n < 4 stops the unsigned subtraction from wrapping to a huge count.
unsigned duo_cpu_threads(unsigned n) {
    const unsigned left = n < 4 ? 0 : n - 4;
    return left < 3 ? 2 : left;
}

unsigned dml_encoder_threads(std::optional<unsigned> processors) {
    if (!processors) return 2;
    // Half of the processors, but not below two: 16 gives 8, 6 gives 3, and both 4 and 1 give 2.
    const unsigned half = *processors / 2;
    return half >= 3 ? half : 2;
}

EncoderThreads encoder_threads(std::optional<unsigned> processors,
                               const std::optional<std::string> &env_threads) {
    EncoderThreads t;
    t.n = processors.value_or(4);
    // The environment value replaces both counts, so "6" on 8 processors gives 6 and 6. Without it
    // the result is 8 for the CPU alone and 4 for the duo.
    t.cpu_threads = resolve_cpu_threads(env_threads, t.n);
    t.duo_threads = resolve_cpu_threads(env_threads, duo_cpu_threads(t.n));
    return t;
}

GraphLevel simple_path_graph_level(const std::optional<std::string> &env_level,
                                   bool use_accelerator, bool disable_gpu_accel) {
    // A valid level from the environment outranks both flags. Only a single digit from 0 to 3
    // counts; "03", "10" or "3 " fall through to the defaults.
    if (env_level && env_level->size() == 1) {
        switch ((*env_level)[0]) {
        case '0':
            return {0, "Disable(env)"};
        case '1':
            return {1, "Level1(env)"};
        case '2':
            return {2, "Level2(env)"};
        case '3':
            return {3, "Level3(env)"};
        default:
            break;
        }
    }
    // Tested before the default so that a disabled accelerator gets level 1 and its own label even
    // when the accelerator was requested.
    if (disable_gpu_accel) return {1, "Level1(cpu-fallback)"};
    return {use_accelerator ? 3 : 1, "default"};
}

std::string describe_windows_encoder_ep(bool degraded, const std::optional<std::string> &forced,
                                        const std::optional<EncoderEpRecord> &record) {
    // The checks follow the precedence of the loading code: the degraded state first, then a
    // recognised forced mode, then the record. An unrecognised forced value is passed over, just
    // as `calibrated_path` does.
    if (degraded) return "cpu(degraded)";
    if (forced) {
        const std::string lower = ascii_lower(*forced);
        if (lower == "cpu") return "cpu(env)";
        if (lower == "dml") return "dml(env)";
    }
    if (record) return std::string(json_name(record->ep)) + "(calibrated)";
    return "cpu(calibrating)";
}

std::uint64_t unix_secs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge number when
    // cast to unsigned.
    return secs < 0 ? 0 : std::uint64_t(secs);
}

Result<ModelSession> load_plain_encoder_session_from_bytes(std::span<const std::uint8_t> bytes,
                                                           unsigned threads) {
    // Graph level 1 and no builder context, so a builder error reaches the caller without a prefix
    // and `calibrated_path` can add its own.
    return build_encoder(bytes, false, threads, "BIOCLIP_ENCODER_CPU", 1, "");
}

Result<ModelSession>
load_dml_encoder_session_from_bytes_guarded(std::span<const std::uint8_t> bytes,
                                            const std::optional<std::filesystem::path> &sentinel) {
    // The marker exists only while the session is being built. It is removed after success and
    // after a reported error alike, so it stays behind only when the process dies inside the
    // build.
    if (sentinel) arm_sentinel(*sentinel);
    auto session = build_encoder(bytes, true, dml_encoder_threads(platform::usable_processors()),
                                 "BIOCLIP_ENCODER_DML", 3, "");
    if (sentinel) disarm_sentinel(*sentinel);
    return session;
}

Result<double> calibrate_encode_ms(const ModelSession &session) {
    // The first run is not timed, since it can include one-time setup that would distort the
    // comparison. Its failure still ends the calibration.
    if (auto warm = encode_pixels(session, synthetic_input()); !warm)
        return wrap("calibration warm-up encode", warm.error());
    auto start = std::chrono::steady_clock::now();
    if (auto run = encode_pixels(session, synthetic_input()); !run)
        return wrap("calibration timed encode", run.error());
    const double t1 = elapsed_ms(start);
    start = std::chrono::steady_clock::now();
    if (auto run = encode_pixels(session, synthetic_input()); !run)
        return wrap("calibration timed encode", run.error());
    const double t2 = elapsed_ms(start);
    if (std::isnan(t2)) return t1;
    // Takes the better of two runs to lessen the effect of other load on the machine: 120 ms and
    // 95 ms give 95.
    return std::min(t1, t2);
}

Result<std::vector<ModelSession>>
load_encoder_session(const std::filesystem::path &encoder_path, bool use_accelerator,
                     bool disable_gpu_accel,
                     const std::optional<std::filesystem::path> &crash_sentinel) {
    // Calibration needs an enabled accelerator and a folder for its record, taken from the
    // sentinel path. A sentinel given as a bare file name has no parent, so that case uses the
    // simple path, as do a disabled accelerator and a missing sentinel.
    if (use_accelerator && !disable_gpu_accel && crash_sentinel &&
        crash_sentinel->has_parent_path())
        return calibrated_path(encoder_path, *crash_sentinel);
    return simple_path(encoder_path, use_accelerator, disable_gpu_accel, crash_sentinel);
}

} // namespace bioclip
