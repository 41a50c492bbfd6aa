// Builds small ZIP archives for tests, including hostile entries (names climbing out, links).
#pragma once

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct ZipEntry {
    std::string name;
    std::string content;
    /// A symbolic link whose target is `content`.
    bool link = false;
};

/// Writes `entries` in order to a new archive at `path` (stored, no compression when `stored`).
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      bool stored = false) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.ends_with("/")) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source =
                zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("zip add failed: " + entry.name);
        if (stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
        if (entry.link)
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

} // namespace testing_support
