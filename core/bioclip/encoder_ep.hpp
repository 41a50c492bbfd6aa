// The species encoder's execution mode: the session kinds, the one-time CPU versus accelerator
// calibration remembered in "bioclip-encoder-ep.json", and the pool the engine holds.
#pragma once

#include "core/bioclip/model_session.hpp"
#include "core/common/result.hpp"
#include "core/ep_probe/ep_probe.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bioclip {

/// The execution mode: one accelerated session, one CPU session, or both.
enum class EncoderEp { dml, cpu, duo };

/// "dml", "cpu" or "duo".
std::string_view json_name(EncoderEp ep);
/// "Dml", "Cpu" or "Duo".
std::string_view log_name(EncoderEp ep);

/// The saved calibration.
struct EncoderEpRecord {
    std::uint32_t version = 2;
    EncoderEp ep = EncoderEp::cpu;
    double dml_ms = -1.0;
    double cpu_ms = 0.0;
    std::uint64_t measured_at = 0;
    std::optional<std::string> reason;
    bool operator==(const EncoderEpRecord &) const = default;
};

inline constexpr const char *kSentinelFile = "bioclip-accel.attempt";
inline constexpr const char *kSentinelText =
    "loading BioCLIP encoder (graph optimization in progress)\n";
inline constexpr const char *kLockFile = "bioclip-accel-disabled.lock";
inline constexpr const char *kNoticeFile = "bioclip-accel-notice.seen";
inline constexpr const char *kRecordFile = "bioclip-encoder-ep.json";
inline constexpr const char *kDetectorRecordFile = "detector-ep.json";

/// data_folder / "bioclip-encoder-ep.json".
std::filesystem::path encoder_ep_record_path(const std::filesystem::path &data_folder);

/// The record in the file, or nothing when it is missing, unreadable, not of the record's shape
/// (duplicate keys included) or older than version 2. Never fails, logs nothing.
std::optional<EncoderEpRecord> load_encoder_ep_record(const std::filesystem::path &path);

/// The record as the file holds it (indented JSON, no final line end).
std::string serialise_encoder_ep_record(const EncoderEpRecord &record);

/// Writes the record (created or truncated, not atomic). Fails with the I/O error.
Result<void> save_encoder_ep_record(const std::filesystem::path &path,
                                    const EncoderEpRecord &record);

/// Mode and reason from the calibration times and the values check.
std::pair<EncoderEp, std::optional<std::string>>
choose_encoder_mode_checked(double dml_ms, double cpu_ms, const ep_probe::EpVerdict &verdict);

/// The thread count of `value` ("+6" gives 6), or `fallback` when absent, malformed or 0.
unsigned resolve_cpu_threads(const std::optional<std::string> &value, unsigned fallback);

/// n - 4, at least 2.
unsigned duo_cpu_threads(unsigned n);

/// Intra-op threads of accelerated encoder sessions: half the processors when at least 3, else 2.
unsigned dml_encoder_threads(std::optional<unsigned> processors);

/// Thread counts of the calibrated path.
struct EncoderThreads {
    unsigned n = 4;
    unsigned cpu_threads = 4;
    unsigned duo_threads = 2;
};
/// The counts for `processors` (4 when unknown) and the value of WRENLO_ENCODER_THREADS.
EncoderThreads encoder_threads(std::optional<unsigned> processors,
                               const std::optional<std::string> &env_threads);

/// Graph level and its log label from WRENLO_OPT_LEVEL on the simple path.
struct GraphLevel {
    int level = 1;
    std::string label;
};
GraphLevel simple_path_graph_level(const std::optional<std::string> &env_level,
                                   bool use_accelerator, bool disable_gpu_accel);

/// Text of the diagnostics page: "cpu(degraded)", "cpu(env)", "dml(env)", "<ep>(calibrated)" or
/// "cpu(calibrating)".
std::string describe_windows_encoder_ep(bool degraded, const std::optional<std::string> &forced,
                                        const std::optional<EncoderEpRecord> &record);

/// Seconds since the Unix epoch, 0 before it.
std::uint64_t unix_secs();

/// A CPU session "BIOCLIP_ENCODER_CPU" at graph level 1. Fails with the builder's error,
/// "set optimization level: ..." or "load BioCLIP encoder: ...".
Result<ModelSession> load_plain_encoder_session_from_bytes(std::span<const std::uint8_t> bytes,
                                                           unsigned threads);

/// An accelerated session "BIOCLIP_ENCODER_DML" at graph level 3, with the crash sentinel present
/// during the build (removed afterwards whatever happened). Fails like the plain kind.
Result<ModelSession>
load_dml_encoder_session_from_bytes_guarded(std::span<const std::uint8_t> bytes,
                                            const std::optional<std::filesystem::path> &sentinel);

/// The faster of two timed encodes of a synthetic input after a warm-up, in milliseconds. Fails
/// with "calibration warm-up encode: ..." or "calibration timed encode: ...".
Result<double> calibrate_encode_ms(const ModelSession &session);

/// The encoder pool: the calibrated path (accelerator wanted, not disabled, sentinel in a data
/// folder) or the simple path. Fails with the load errors ("read encoder file {}: ...", "load
/// BioCLIP CPU encoder (calibration): ..." and the like).
Result<std::vector<ModelSession>>
load_encoder_session(const std::filesystem::path &encoder_path, bool use_accelerator,
                     bool disable_gpu_accel,
                     const std::optional<std::filesystem::path> &crash_sentinel);

} // namespace bioclip
