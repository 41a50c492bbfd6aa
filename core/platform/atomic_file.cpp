// Atomic replacement of a file through a temporary sibling and rename(2), with the list of the
// temporaries in flight that lets the next start remove what a crash left behind.
#include "core/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 10; ++i)
        out += digits[rng() % 36];
    return out;
}

Error io_error(std::string step, const std::filesystem::path& path, int err) {
    return Error{err == ENOSPC || err == EDQUOT ? Errc::no_space : Errc::io,
                 step + " " + path.string() + ": " + std::strerror(err)};
}

void (*before_rename_hook)(const std::filesystem::path&) = nullptr;

constexpr std::size_t SUFFIX_LENGTH = 10;

/// Whether `name` is shaped as a temporary of ours: ".<name>.<10 of [0-9a-z]>.tmp" or
/// "<name>.partial".
bool temporary_name(std::string_view name) {
    if (name.size() > 8 && name.ends_with(".partial")) return true;
    if (name.size() < 1 + 1 + 1 + SUFFIX_LENGTH + 4 || name[0] != '.' || !name.ends_with(".tmp"))
        return false;
    const std::string_view suffix = name.substr(name.size() - 4 - SUFFIX_LENGTH, SUFFIX_LENGTH);
    if (name[name.size() - 5 - SUFFIX_LENGTH] != '.') return false;
    for (char c : suffix)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

/// One line per entry: '+' or '-' then the path, '\\' and the line end escaped.
std::string intent_line(char mark, const std::filesystem::path& temp) {
    std::string line(1, mark);
    for (char c : temp.string()) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += '\n';
    return line;
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// The process's list of temporaries in flight: the file it is kept in and the paths listed.
struct Intents {
    std::mutex mutex;
    std::filesystem::path file;
    int fd = -1;
    std::multiset<std::string> in_flight;
    /// Folders already looked through for stale temporaries, and the ones found there.
    std::set<std::string> scanned;
    std::set<std::filesystem::path> stale;
};

Intents& intents() {
    static Intents* shared = new Intents; // outlives writes made by threads ending after main
    return *shared;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void note_temporary(const std::filesystem::path& temp) {
    Intents& list = intents();
    std::lock_guard lock(list.mutex);
    list.in_flight.insert(temp.string());
    if (list.fd < 0) return;
    write_all(list.fd, intent_line('+', temp));
    ::fdatasync(list.fd); // listed before the temporary exists
}

void temporary_gone(const std::filesystem::path& temp) {
    Intents& list = intents();
    std::lock_guard lock(list.mutex);
    if (auto it = list.in_flight.find(temp.string()); it != list.in_flight.end())
        list.in_flight.erase(it);
    if (list.fd < 0) return;
    // Nothing in flight: the list is empty again; else its end records this one as gone.
    if (list.in_flight.empty())
        (void)::ftruncate(list.fd, 0);
    else
        write_all(list.fd, intent_line('-', temp));
}

/// Removes the stale temporaries of `target` left in its folder by a run that ended between a
/// write and its rename. The folder is looked through once per run: later leftovers of this run
/// are removed as they fail.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              const std::filesystem::path& target) {
    Intents& list = intents();
    std::lock_guard lock(list.mutex);
    if (list.scanned.insert(folder.string()).second) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(".tmp") || !temporary_name(name)) continue;
            std::error_code type_ec;
            if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular) continue;
            list.stale.insert(it->path());
        }
    }
    const std::string prefix = "." + target.filename().string() + ".";
    for (auto it = list.stale.begin(); it != list.stale.end();) {
        const std::string name = it->filename().string();
        const bool mine = it->parent_path() == folder && name.starts_with(prefix) &&
                          name.size() == prefix.size() + SUFFIX_LENGTH + 4;
        if (mine && !list.in_flight.contains(it->string())) {
            ::unlink(it->c_str());
            it = list.stale.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void set_before_rename_hook_for_testing(void (*hook)(const std::filesystem::path& temp)) {
    before_rename_hook = hook;
}

void record_temporaries_in(const std::filesystem::path& intent_file) {
    Intents& list = intents();
    std::lock_guard lock(list.mutex);
    if (list.fd >= 0) ::close(list.fd);
    list.file = intent_file;
    list.fd =
        ::open(intent_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (list.fd >= 0 && list.in_flight.empty()) (void)::ftruncate(list.fd, 0);
}

std::size_t remove_abandoned_temporaries(const std::filesystem::path& intent_file) {
    std::ifstream in(intent_file, std::ios::binary);
    if (!in) return 0;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::multiset<std::string> listed;
    std::size_t start = 0;
    // A last line without its end was cut by the crash: its temporary was never created.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (line.size() < 2) continue;
        const std::string path = unescape(line.substr(1));
        if (line[0] == '+')
            listed.insert(path);
        else if (line[0] == '-')
            if (auto it = listed.find(path); it != listed.end()) listed.erase(it);
    }
    std::size_t removed = 0;
    for (const std::string& path : std::set<std::string>(listed.begin(), listed.end())) {
        const std::filesystem::path temp(path);
        std::error_code ec;
        if (!temp.is_absolute() || !temporary_name(temp.filename().string())) continue;
        if (std::filesystem::symlink_status(temp, ec).type() != std::filesystem::file_type::regular)
            continue;
        if (::unlink(temp.c_str()) == 0) ++removed;
    }
    if (int fd = ::open(intent_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW); fd >= 0)
        ::close(fd);
    return removed;
}

TemporaryIntent::TemporaryIntent(std::filesystem::path temp) : temp_(std::move(temp)) {
    note_temporary(temp_);
}

TemporaryIntent::~TemporaryIntent() {
    temporary_gone(temp_);
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned new_file_mode) {
    auto done = write_file_atomic_steps(path, bytes, new_file_mode);
    if (!done) return std::unexpected(std::move(done.error().cause));
    return {};
}

namespace {

using Publish = int (*)(const std::filesystem::path& temp, const std::filesystem::path& path);

/// Writes `bytes` to a fresh temporary beside `path`, flushes it and hands it to `publish`.
std::expected<void, AtomicWriteError> write_through_temporary(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              unsigned new_file_mode,
                                                              Publish publish);

/// Moves the written temporary under `path` only when that name is free; the system's error
/// (EEXIST when taken), 0 once done.
int publish_if_free(const std::filesystem::path& temp, const std::filesystem::path& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without the flag: a hard link fails on a taken name just the same.
    if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    // Nor links (FAT, exFAT): the name is taken by an empty file, then the bytes replace it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) == 0) return 0;
    const int err = errno;
    ::unlink(path.c_str());
    return err;
}

int replace(const std::filesystem::path& temp, const std::filesystem::path& path) {
    return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::expected<void, AtomicWriteError> write_file_atomic_steps(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              unsigned new_file_mode) {
    return write_through_temporary(path, bytes, new_file_mode, &replace);
}

Result<void> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                   unsigned new_file_mode) {
    auto done = write_through_temporary(path, bytes, new_file_mode, &publish_if_free);
    if (done) return {};
    std::error_code ec;
    if (done.error().step == AtomicStep::rename &&
        std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
        return fail(Errc::already_exists, done.error().cause.message);
    return std::unexpected(std::move(done.error().cause));
}

namespace {

std::expected<void, AtomicWriteError> write_through_temporary(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              unsigned new_file_mode,
                                                              Publish publish) {
    auto failed = [](AtomicStep step, const std::filesystem::path& temp, Error cause) {
        return std::unexpected(AtomicWriteError{step, temp, std::move(cause)});
    };
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    mode_t mode = static_cast<mode_t>(new_file_mode);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    remove_stale_temporaries(folder, path);
    std::filesystem::path temp;
    std::optional<TemporaryIntent> listed;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        std::string name = ".";
        name += path.filename().string();
        name += '.';
        name += random_suffix();
        name += ".tmp";
        temp = folder / name;
        listed.reset();
        listed.emplace(temp);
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
    if (before_rename_hook) before_rename_hook(temp);
    if (const int err = publish(temp, path); err != 0) {
        ::unlink(temp.c_str());
        return failed(AtomicStep::rename, temp, io_error("cannot replace", path, err));
    }
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir); // the rename itself survives a crash only once the folder is synced
        ::close(dir);
    }
    return {};
}

} // namespace

} // namespace platform
