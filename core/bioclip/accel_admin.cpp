// Accelerator reset and CPU pin of the species encoder: marker files of the data folder only;
// the running encoder changes at the next start.
#include "core/bioclip/accel_admin.hpp"

#include "core/bioclip/encoder_ep.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace bioclip {

namespace {

bool remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::remove(path, ec) && !ec;
}

// Writes the text; the error text of the failing call, or nothing.
std::optional<std::string> write_file(const std::filesystem::path& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::error_code(errno, std::generic_category()).message();
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int saved = errno;
    if (std::fclose(f) != 0 || !ok)
        return std::error_code(ok ? errno : saved, std::generic_category()).message();
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> data_dir_of(const std::optional<std::filesystem::path>& db) {
    if (!db || !db->has_parent_path()) return std::nullopt;
    return db->parent_path();
}

bool reset_gpu_accel(const std::filesystem::path& data_dir) {
    remove_file(data_dir / kSentinelFile);
    const bool cleared = remove_file(data_dir / kLockFile);
    remove_file(data_dir / kNoticeFile);
    remove_file(data_dir / kRecordFile);
    remove_file(data_dir / kDetectorRecordFile);
    return cleared;
}

Result<void> pin_cpu_encoder(const std::filesystem::path& data_dir) {
    remove_file(data_dir / kSentinelFile);
    if (auto error = write_file(data_dir / kLockFile,
                                "Pinned to the CPU encoder from Settings (user request).\n"))
        return fail(Errc::io, "cannot write the lock: " + *error);
    remove_file(data_dir / kRecordFile);
    write_file(data_dir / kNoticeFile, "");
    return {};
}

} // namespace bioclip
