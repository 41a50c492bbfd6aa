// Report files: log tails, crash reports and the request journal, gathered for a problem report
// and packed into an in-memory zip archive.
#include "desktop/diagnostics/report_files.hpp"

#include "core/applog/applog.hpp"
#include "desktop/diagnostics/attachment_name.hpp"
#include "desktop/lightroom/lr_crash_reports.hpp"
#include "desktop/server/request_journal.hpp"

#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace server {

namespace {

// This name serves both to find the plug-in's log on disk and to label it in the report. Gathering
// yields pairs of name and bytes, leaving out sources that are absent or unreadable, and packing
// turns such a list into one archive held in memory. The two halves share no state, so a caller
// can pack a list it built itself.
constexpr const char* PLUGIN_LOG_NAME = "wrenlo-plugin.log";

std::optional<fs::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset; otherwise the paths built from it would be
    // relative and would search the working directory.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

// `name` made unique among `taken`: " (2)", " (3)"… before the extension.
std::string unique_name(const std::string& name, const std::set<std::string>& taken) {
    if (!taken.contains(name)) return name;
    const auto dot = name.rfind('.');
    // A dot in first place belongs to the name, not to an extension: ".env" becomes ".env (2)",
    // while "a.log" becomes "a (2).log".
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken.contains(candidate)) return candidate;
    }
}

// An archive and its in-memory buffer, both released on every path.
class MemoryZip {
public:
    MemoryZip() {
        zip_error_t error;
        zip_error_init(&error);
        buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (buffer_ != nullptr) {
            // Opening the archive takes over one reference to the buffer, and closing the archive
            // releases it. This second reference keeps the finished bytes alive for finish() to
            // read, and the destructor gives it back.
            zip_source_keep(buffer_);
            archive_ = zip_open_from_source(buffer_, ZIP_TRUNCATE, &error);
            if (archive_ == nullptr) zip_source_free(buffer_);
        }
        if (archive_ == nullptr) buffer_ = nullptr;
        zip_error_fini(&error);
    }
    ~MemoryZip() {
        // Reached with an open archive only when finish() was not called or its close failed;
        // discarding drops the entries without writing them.
        if (archive_ != nullptr) zip_discard(archive_);
        if (buffer_ != nullptr) zip_source_free(buffer_);
    }
    MemoryZip(const MemoryZip&) = delete;
    MemoryZip& operator=(const MemoryZip&) = delete;

    zip_t* archive() const { return archive_; }

    std::string error_text() const {
        return archive_ != nullptr ? zip_strerror(archive_) : "cannot create the archive";
    }

    // Writes the central directory and reads the finished bytes back.
    Result<std::string> finish() {
        // A failed close leaves the archive open, so its error text can still be read and the
        // destructor still discards it. A successful close frees the handle, which is why the
        // pointer is cleared next; call this once at most.
        if (zip_close(archive_) != 0) return fail(Errc::io, "zip: " + error_text());
        archive_ = nullptr;
        std::string out;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_open(buffer_) != 0) return fail(Errc::io, "zip: cannot read the archive");
        // The size field means something only when its bit is set in the valid mask, so both are
        // checked before the size is used.
        bool ok = zip_source_stat(buffer_, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
        if (ok) {
            out.resize(stat.size);
            ok = zip_source_read(buffer_, out.data(), stat.size) ==
                 static_cast<zip_int64_t>(stat.size);
        }
        zip_source_close(buffer_);
        if (!ok) return fail(Errc::io, "zip: cannot read the archive");
        return out;
    }

private:
    zip_source_t* buffer_ = nullptr;
    zip_t* archive_ = nullptr;
};

// The end-of-central-directory record of an archive without entries.
std::string empty_zip() {
    // The 4-byte signature and 18 zero bytes make the 22-byte record, with every count, size and
    // offset at zero.
    std::string out("PK\x05\x06", 4);
    out.append(18, '\0');
    return out;
}

} // namespace

std::optional<std::string> read_file_tail(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const auto end = in.tellg();
    if (end < 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(end);
    // With a limit of 100, a 250-byte file is read from offset 150, while a file of 100 bytes or
    // fewer is read whole.
    const std::size_t skip = size > limit ? size - limit : 0;
    in.seekg(static_cast<std::streamoff>(skip));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // The read runs to the end of the file, which may have grown since its size was taken. If 30
    // bytes were added to that 250-byte file, 130 are read and the first 30 are dropped here.
    if (bytes.size() > limit) bytes.erase(0, bytes.size() - limit);
    return bytes;
}

std::optional<ReportFile> read_app_log_tail() {
    const auto path = applog::log_path();
    if (!path) return std::nullopt;
    auto bytes = read_file_tail(*path);
    if (!bytes) return std::nullopt;
    return ReportFile("wrenlo-app.log", std::move(*bytes));
}

std::vector<fs::path> plugin_log_candidates(const std::optional<fs::path>& documents,
                                            const std::optional<fs::path>& user_profile) {
    std::vector<fs::path> candidates;
    const auto add = [&](fs::path path) {
        // Comparing with the last entry alone is enough for the one expected repeat: the documents
        // folder and the profile's own "Documents" are added one after the other.
        if (candidates.empty() || candidates.back() != path) candidates.push_back(std::move(path));
    };
    if (documents) add(*documents / PLUGIN_LOG_NAME);
    if (user_profile) {
        add(*user_profile / "Documents" / PLUGIN_LOG_NAME);
        add(*user_profile / "OneDrive" / "Documents" / PLUGIN_LOG_NAME);
    }
    return candidates;
}

std::optional<ReportFile> plugin_log_file(const std::vector<fs::path>& candidates) {
    for (const auto& path : candidates) {
        std::error_code ec;
        // The error-code overload makes a path that cannot be examined count as no match instead
        // of throwing.
        if (!fs::is_regular_file(path, ec)) continue;
        auto bytes = read_file_tail(path);
        // The first regular file found decides the result: if it cannot be read, the search stops
        // and does not fall through to a later candidate.
        if (!bytes) return std::nullopt;
        return ReportFile(PLUGIN_LOG_NAME, std::move(*bytes));
    }
    return std::nullopt;
}

std::vector<ReportFile> report_log_files() {
    std::vector<ReportFile> files;
    const auto home = env_path("HOME");
    const auto documents = home ? std::optional(*home / "Documents") : std::nullopt;
    if (auto plugin = plugin_log_file(plugin_log_candidates(documents, env_path("USERPROFILE"))))
        files.push_back(std::move(*plugin));
    for (const auto& crash : {newest_lr_crash_report_file(),
                              newest_wrenlo_crash_report_file()}) {
        // The pair is (content, file name).
        if (crash) files.emplace_back(crash->second, crash->first);
    }
    if (auto app_log = read_app_log_tail()) files.push_back(std::move(*app_log));
    if (const auto perf = applog::perf_log_path()) {
        if (auto bytes = read_file_tail(*perf)) files.emplace_back("wrenlo-perf.log", *bytes);
    }
    // Added without a condition, so the returned list has at least this entry even when no log or
    // crash report was found.
    files.emplace_back("wrenlo-requests.log", dump());
    // The browser shell has no embedded web view, so there are no web-view crash dumps.
    return files;
}

Result<std::string> zip_diagnostics(const std::vector<ReportFile>& files) {
    // libzip removes an archive without entries on close instead of writing it, so the empty list
    // gets its bytes directly.
    if (files.empty()) return empty_zip();
    MemoryZip zip;
    if (zip.archive() == nullptr) return fail(Errc::io, "zip: " + zip.error_text());
    std::set<std::string> taken;
    constexpr zip_uint16_t DOS_TIME = 0;                       // 00:00:00
    // The date packs years since 1980, month and day into bit fields, here 0, 1 and 1, giving 33.
    // A fixed time keeps the entries' timestamps independent of when the report is packed.
    constexpr zip_uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1; // 1980-01-01
    constexpr zip_uint32_t FILE_MODE = (0100644u) << 16;       // regular file, rw-r--r--
    for (const auto& [name, bytes] : files) {
        // Cleaning comes before the uniqueness check because two different names can become the
        // same once cleaned.
        const std::string entry_name = unique_name(sanitize_attachment_name(name), taken);
        taken.insert(entry_name);
        // The final 0 tells libzip not to free the bytes, and it does not copy them either. The
        // list must stay unchanged until finish() has closed the archive, because the data is read
        // then.
        zip_source_t* source = zip_source_buffer(zip.archive(), bytes.data(), bytes.size(), 0);
        if (source == nullptr) return fail(Errc::io, "zip: " + zip.error_text());
        const zip_int64_t index =
            zip_file_add(zip.archive(), entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // Adding takes ownership of the source only when it succeeds, so it is freed by hand here;
        // after that the archive owns it.
        if (index < 0) {
            zip_source_free(source);
            return fail(Errc::io, "zip: " + zip.error_text());
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(zip.archive(), at, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_dostime(zip.archive(), at, DOS_TIME, DOS_DATE, 0) != 0 ||
            zip_file_set_external_attributes(zip.archive(), at, 0, ZIP_OPSYS_UNIX, FILE_MODE) != 0)
            return fail(Errc::io, "zip: " + zip.error_text());
    }
    // Compression happens during this close, so its errors surface here and not in the loop.
    return zip.finish();
}

} // namespace server
