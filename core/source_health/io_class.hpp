// Classes of the I/O failures met on a photo source, and the probe that classifies a source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace source_health {

/// What sort of failure a read of a source met.
enum class IoClass : std::uint8_t {
    permission_denied = 0, ///< "source_permission_denied"
    not_found = 1,         ///< "source_not_found"
    other = 2,             ///< "source_io_error"
};

/// The class of an error: ENOENT/ENOTDIR are not found, EACCES/EPERM denied, anything else other.
IoClass io_class_of(const std::error_code& error);

/// The text form of a class ("source_permission_denied", "source_not_found", "source_io_error").
std::string_view io_class_text(IoClass io_class);

/// Why a source is unhealthy: the operating system's message and its class.
struct ProbeFailure {
    std::string message;
    IoClass io_class = IoClass::other;
};

/// Lists `root`, then (when given) reads one byte of `sample`: nothing when healthy (a sample
/// that no longer exists is fine, the folder itself was listed), else the first failure.
std::optional<ProbeFailure> probe_source(const std::filesystem::path& root,
                                         const std::optional<std::filesystem::path>& sample);

} // namespace source_health
