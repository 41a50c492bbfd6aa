// Builds small ZIP archives for tests, including hostile entries (names climbing out, links), and
// reads archives held in memory back.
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
    /// A file whose Unix mode says it can be run (0755).
    bool executable = false;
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
        else if (entry.executable)
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (0100755u) << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

/// The entries (name, content) of an archive held in `bytes`, in order; throws when it is not a
/// readable archive.
inline std::vector<ZipEntry> read_zip_entries(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        throw std::runtime_error("not a zip archive");
    }
    std::vector<ZipEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        ZipEntry entry{stat.name, std::string(stat.size, '\0')};
        if (zip_file_t* file = zip_fopen_index(archive, i, 0)) {
            zip_fread(file, entry.content.data(), stat.size);
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

} // namespace testing_support
