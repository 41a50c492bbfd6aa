// Accelerator reset and CPU pin of the species encoder: marker files of the data folder only;
// the running encoder changes at the next start.
#include "core/bioclip/admin_routes.hpp"

#include "core/bioclip/encoder_ep.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace bioclip {

namespace {

AdminResponse no_data_dir() {
    return {500, nlohmann::ordered_json{{"error", "cannot resolve data dir"}}.dump()};
}

bool remove_file(const std::filesystem::path &path) {
    std::error_code ec;
    return std::filesystem::remove(path, ec) && !ec;
}

// Writes the text; the error text of the failing call, or nothing.
std::optional<std::string> write_file(const std::filesystem::path &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return std::error_code(errno, std::generic_category()).message();
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int saved = errno;
    if (std::fclose(f) != 0 || !ok)
        return std::error_code(ok ? errno : saved, std::generic_category()).message();
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> data_dir_of(const std::optional<std::filesystem::path> &db) {
    if (!db || !db->has_parent_path()) return std::nullopt;
    return db->parent_path();
}

AdminResponse reset_gpu_accel(const std::optional<std::filesystem::path> &database_path) {
    const auto dir = data_dir_of(database_path);
    if (!dir) return no_data_dir();
    remove_file(*dir / kSentinelFile);
    const bool cleared = remove_file(*dir / kLockFile);
    remove_file(*dir / kNoticeFile);
    remove_file(*dir / kRecordFile);
    remove_file(*dir / kDetectorRecordFile);
    nlohmann::ordered_json body;
    body["cleared"] = cleared;
    body["message"] = "GPU acceleration reset — restart Wrenlo to retry the GPU";
    body["ok"] = true;
    body["restartRequired"] = true;
    return {200, body.dump()};
}

AdminResponse pin_cpu_encoder(const std::optional<std::filesystem::path> &database_path) {
    const auto dir = data_dir_of(database_path);
    if (!dir) return no_data_dir();
    remove_file(*dir / kSentinelFile);
    if (auto error = write_file(*dir / kLockFile,
                                "Pinned to the CPU encoder from Settings (user request).\n"))
        return {500, nlohmann::ordered_json{{"error", "cannot write the lock: " + *error}}.dump()};
    remove_file(*dir / kRecordFile);
    write_file(*dir / kNoticeFile, "");
    nlohmann::ordered_json body;
    body["message"] = "Species encoder pinned to the CPU — restart Wrenlo to apply";
    body["ok"] = true;
    body["restartRequired"] = true;
    return {200, body.dump()};
}

} // namespace bioclip
