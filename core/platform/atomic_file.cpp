// Atomic replacement of a file through a temporary sibling and rename(2).
#include "core/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace platform {

namespace {

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 10; ++i) out += digits[rng() % 36];
    return out;
}

Error io_error(std::string step, const std::filesystem::path& path, int err) {
    return Error{err == ENOSPC || err == EDQUOT ? Errc::no_space : Errc::io,
                 step + " " + path.string() + ": " + std::strerror(err)};
}

} // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned new_file_mode) {
    auto done = write_file_atomic_steps(path, bytes, new_file_mode);
    if (!done) return std::unexpected(std::move(done.error().cause));
    return {};
}

std::expected<void, AtomicWriteError> write_file_atomic_steps(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              unsigned new_file_mode) {
    auto failed = [](AtomicStep step, const std::filesystem::path& temp, Error cause) {
        return std::unexpected(AtomicWriteError{step, temp, std::move(cause)});
    };
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    mode_t mode = static_cast<mode_t>(new_file_mode);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        std::string name = ".";
        name += path.filename().string();
        name += '.';
        name += random_suffix();
        name += ".tmp";
        temp = folder / name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return failed(AtomicStep::write, temp, io_error("cannot create", temp, errno));
    }
    if (fd < 0) return failed(AtomicStep::write, temp, io_error("cannot create", temp, EEXIST));

    auto abandon = [&](std::string step, const std::filesystem::path& what, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(AtomicStep::write, temp, io_error(std::move(step), what, err));
    };
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write", temp, errno);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fchmod(fd, mode) != 0) return abandon("cannot set permissions of", temp, errno);
    if (::fsync(fd) != 0) return abandon("cannot flush", temp, errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return failed(AtomicStep::write, temp, io_error("cannot close", temp, err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return failed(AtomicStep::rename, temp, io_error("cannot replace", path, err));
    }
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir); // the rename itself survives a crash only once the folder is synced
        ::close(dir);
    }
    return {};
}

} // namespace platform
