// Error classes by errno value; the probe lists the folder and reads one byte of a sample.
#include "core/source_health/io_class.hpp"

#include "core/platform/regular_file.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace source_health {

IoClass io_class_of(const std::error_code& error) {
    const std::error_condition cond = error.default_error_condition();
    if (cond.category() == std::generic_category()) {
        switch (cond.value()) {
        case ENOENT:
        case ENOTDIR: return IoClass::not_found;
        case EACCES:
        case EPERM: return IoClass::permission_denied;
        default: break;
        }
    }
    return IoClass::other;
}

std::string_view io_class_text(IoClass io_class) {
    switch (io_class) {
    case IoClass::permission_denied: return "source_permission_denied";
    case IoClass::not_found: return "source_not_found";
    case IoClass::other: break;
    }
    return "source_io_error";
}

namespace {

ProbeFailure probe_failure_of_errno(int err) {
    const std::error_code ec(err, std::generic_category());
    return ProbeFailure{ec.message(), io_class_of(ec)};
}

} // namespace

std::optional<ProbeFailure> probe_source(const std::filesystem::path& root,
                                         const std::optional<std::filesystem::path>& sample) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return probe_failure_of_errno(errno);
    errno = 0;
    // Reading one entry proves the listing works (a dead network mount fails here).
    const bool read_failed = ::readdir(dir) == nullptr && errno != 0;
    const int list_err = errno;
    ::closedir(dir);
    if (read_failed) return probe_failure_of_errno(list_err);
    if (!sample) return std::nullopt;

    // The sample is a stored photo, opened without waiting (a FIFO would hold the probe). One
    // that is no regular file any more fails as a folder in its place always did: the scan
    // halts and retires nothing.
    const platform::RegularFile file = platform::RegularFile::open(*sample);
    if (!file.ok()) {
        const int err = errno;
        if (err == EINVAL) return ProbeFailure{platform::open_failure_text(err), IoClass::other};
        auto failure = probe_failure_of_errno(err);
        if (failure.io_class == IoClass::not_found) return std::nullopt;
        return failure;
    }
    char byte = 0;
    const ssize_t n = ::read(file.fd(), &byte, 1);
    const int err = errno;
    if (n < 0) {
        auto failure = probe_failure_of_errno(err);
        if (failure.io_class == IoClass::not_found) return std::nullopt;
        return failure;
    }
    return std::nullopt;
}

} // namespace source_health
