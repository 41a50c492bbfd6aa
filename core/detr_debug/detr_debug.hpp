// Detector debug dumps: with WRENLO_DETR_DUMP set, every detector run leaves its image, its
// network input and manifest lines in that folder. Problems go to stderr, never to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inference {
struct Detection;
}

namespace detr_debug {

/// The dump folder, resolved once per process from WRENLO_DETR_DUMP (created with its parents);
/// nothing when unset, not valid UTF-8 or not creatable.
const std::optional<std::filesystem::path>& dump_dir();

/// The tag, resolved once per process from WRENLO_DETR_TAG; "untagged" when unset.
const std::string& tag();

/// True when the dump folder is set.
bool enabled();

/// Dumps a run's source pixels and input tensor; returns the dump name, or nothing when dumps
/// are off.
std::optional<std::string> dump_input(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height, std::span<const float> tensor);

/// Appends the detections line of a dumped run. Does nothing when dumps are off.
void log_detections(std::string_view dump_name,
                    const std::vector<inference::Detection>& detections);

/// Appends a runtime line naming the model. Does nothing when dumps are off.
void log_runtime(std::string_view model_name, std::string_view model_version);

/// Appends one finished line to "manifest.tsv" in `dir`; failures are printed to stderr.
void append(const std::filesystem::path& dir, std::string_view line);

/// The same operations on an explicit folder and tag (what the once-resolved ones call).
std::string dump_input_to(const std::filesystem::path& dir, std::string_view tag,
                          std::span<const std::uint8_t> rgba, std::uint32_t width,
                          std::uint32_t height, std::span<const float> tensor);
void log_detections_to(const std::filesystem::path& dir, std::string_view tag,
                       std::string_view dump_name,
                       const std::vector<inference::Detection>& detections);
void log_runtime_to(const std::filesystem::path& dir, std::string_view tag,
                    std::string_view model_name, std::string_view model_version);

} // namespace detr_debug
