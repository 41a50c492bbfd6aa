// USearch wrapping: views of index files, the shard set and the search breadth setting.
#include "core/bioclip/species_index.hpp"

#include "core/applog/applog.hpp"
#include "core/platform/regular_file.hpp"

#include <usearch/index_dense.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace bioclip {

namespace us = unum::usearch;

namespace {

// The library trusts the vector matrix size written at the head of the file and reads past the
// mapping when it is larger than the file; a truncated or foreign file must fail, not crash.
Result<void> check_matrix_header(const std::string &path) {
    // The view's own open would wait on a FIFO: only a regular file goes on to it.
    platform::RegularStream f = platform::open_regular_stream(path);
    // EINVAL is read here as "opened, but not a regular file". It is the one open failure reported
    // from this check, because the view must not be tried on such a path.
    if (!f && errno == EINVAL)
        return fail(Errc::io, fmt::format("usearch view {}: not a regular file", path));
    if (!f) return {}; // the view reports the open failure itself
    // The file begins with two 32-bit numbers, rows and bytes per row, followed by the matrix
    // itself. 1024 dimensions of f32 make 4096 bytes per row.
    std::uint32_t dims[2] = {0, 0};
    const std::size_t got = std::fread(dims, 1, sizeof dims, f.get());
    std::fseek(f.get(), 0, SEEK_END);
    const long size = std::ftell(f.get());
    if (got != sizeof dims || size < 0) return {}; // too short: the view says so
    // Smallest size that holds the two numbers, the matrix and the index head after it. With 1000
    // rows of 4096 bytes that is 8 + 4096000 + the head. Widening dims[0] first makes the product
    // 64-bit; multiplied as 32-bit values it could wrap to a small number and let a bad header
    // pass. The largest 64-bit product still leaves room for the two small terms.
    const std::uint64_t needed =
        sizeof dims + std::uint64_t(dims[0]) * dims[1] + sizeof(us::index_dense_head_buffer_t);
    if (needed > std::uint64_t(size))
        return fail(Errc::parse, fmt::format("usearch view {}: File is corrupted: its vector "
                                             "matrix is larger than the file",
                                             path));
    return {};
}

} // namespace

// Keeps the USearch type out of the header, so files that include it do not need the library. The
// index is a view over a mapped file, and the mapping lives as long as this object.
struct VectorIndex::Impl {
    std::filesystem::path path;
    us::index_dense_t index;
};

// Takes sole ownership. The accessors and `search` dereference `impl_` unchecked, so it must not
// be null.
VectorIndex::VectorIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
VectorIndex::~VectorIndex() = default;

const std::filesystem::path &VectorIndex::path() const {
    return impl_->path;
}
std::size_t VectorIndex::size() const {
    return impl_->index.size();
}
std::size_t VectorIndex::expansion_search() const {
    return impl_->index.expansion_search();
}

Result<Neighbours> VectorIndex::search(std::span<const float> query, std::size_t k) const {
    Neighbours out;
    // Asking for nothing, or searching an empty index, is a success with empty lists. It comes
    // before the dimension check, so a query of the wrong length is not reported in these cases.
    if (k == 0 || impl_->index.size() == 0) return out;
    // The library receives a bare pointer and reads as many floats as the index has dimensions, so
    // a shorter query would be read past its end.
    if (query.size() != impl_->index.dimensions())
        return fail(Errc::invalid_argument,
                    fmt::format("usearch search: query of {} values, index of {} dimensions",
                                query.size(), impl_->index.dimensions()));
    try {
        auto result = impl_->index.search(query.data(), k);
        if (!result)
            return fail(Errc::internal, fmt::format("usearch search: {}", result.error.what()));
        out.keys.resize(result.size());
        out.distances.resize(result.size());
        // Keys and distances are written in parallel, entry i of both describing the same
        // neighbour. The buffers are sized before the copy and then cut to the count really
        // written, which is below k when the index holds fewer vectors.
        const std::size_t n = result.dump_to(out.keys.data(), out.distances.data());
        out.keys.resize(n);
        out.distances.resize(n);
    } catch (const std::exception &e) {
        return fail(Errc::internal, fmt::format("usearch search: {}", e.what()));
    }
    return out;
}

std::optional<std::size_t> ef_search_setting(const std::optional<std::string> &value) {
    // Three outcomes: a missing or malformed value gives the default, zero gives nullopt so that
    // the caller leaves the index's own value alone, and any other number is returned. "+64" gives
    // 64; "-5", "64 " and "++5" give 512.
    if (!value) return kDefaultExpansionSearch;
    std::string_view v = *value;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return kDefaultExpansionSearch;
    std::size_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return kDefaultExpansionSearch;
        // Tests for overflow before multiplying, as n * 10 + digit would wrap silently. For a
        // 64-bit size_t, 18446744073709551615 is still accepted, while the same number ending in 6
        // falls back to the default.
        if (n > (std::numeric_limits<std::size_t>::max() - std::size_t(c - '0')) / 10)
            return kDefaultExpansionSearch;
        n = n * 10 + std::size_t(c - '0');
    }
    if (n == 0) return std::nullopt;
    return n;
}

Result<std::shared_ptr<const VectorIndex>> load_index(const std::filesystem::path &path,
                                                      std::size_t expected_size) {
    auto impl = std::make_unique<VectorIndex::Impl>();
    impl->path = path;
    try {
        // An index must be made with a metric before it can view a file: cosine distance over f32
        // values.
        us::metric_punned_t metric(kIndexDimensions, us::metric_kind_t::cos_k,
                                   us::scalar_kind_t::f32_k);
        auto made = us::index_dense_t::make(metric);
        if (!made) return fail(Errc::internal, fmt::format("usearch new: {}", made.error.what()));
        impl->index = std::move(made.index);
        const std::string text = path.string();
        // Must run before the view below, which is the step that would read past the mapping.
        if (auto header = check_matrix_header(text); !header)
            return std::unexpected(header.error());
        const auto start = std::chrono::steady_clock::now();
        auto viewed = impl->index.view(us::memory_mapped_file_t(text.c_str()));
        if (!viewed)
            return fail(Errc::io, fmt::format("usearch view {}: {}", text, viewed.error.what()));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        const std::string name = path.has_filename() ? path.filename().string() : text;
        applog::durable(
            fmt::format("usearch view {} in {}ms ({} vectors)", name, ms, impl->index.size()));

        const char *env = std::getenv("WRENLO_EF_SEARCH");
        // Read before the change so that the log line can show both the old and the new breadth.
        const std::size_t before = impl->index.expansion_search();
        if (auto ef = ef_search_setting(env ? std::optional<std::string>(env) : std::nullopt))
            impl->index.change_expansion_search(*ef);
        applog::durable(fmt::format("usearch ef_search {} -> {} (overfetch k={})", before,
                                    impl->index.expansion_search(), kDefaultOverfetch));
    } catch (const std::exception &e) {
        return fail(Errc::internal, fmt::format("usearch view {}: {}", path.string(), e.what()));
    }
    // Checked only once the view is open, since the vector count comes from the file. On a
    // mismatch `impl` goes out of scope and the mapping is released.
    if (expected_size != 0 && impl->index.size() != expected_size)
        return fail(Errc::parse, fmt::format("index/catalog size mismatch: {} vs {}",
                                             impl->index.size(), expected_size));
    return std::shared_ptr<const VectorIndex>(std::make_shared<VectorIndex>(std::move(impl)));
}

Result<std::size_t> check_index_file(const std::filesystem::path &path) {
    // Size 0 turns off the catalog comparison, leaving only whether the file opens. The local
    // pointer is the only owner, so the mapping is gone on return.
    auto index = load_index(path, 0);
    if (!index) return std::unexpected(index.error());
    return (*index)->size();
}

Result<void> check_parked_indexes(std::span<const std::filesystem::path> parked) {
    for (const auto &path : parked) {
        // The suffix match is case-sensitive and looks at the file name only:
        // "c1d9a4.usearch.pending" is opened, "model.onnx.pending" is skipped.
        if (!path.filename().string().ends_with(".usearch.pending")) continue;
        if (auto checked = check_index_file(path); !checked)
            return fail(checked.error().code, fmt::format("{} illisible, laissé en attente : {}",
                                                          path.string(), checked.error().message));
    }
    return {};
}

std::optional<std::filesystem::path> index_source(const std::filesystem::path &folder) {
    std::error_code ec;
    // The error_code overloads turn a file system error into "not there" instead of an exception.
    // The insect shard alone does not qualify a folder.
    if (std::filesystem::exists(folder / kRestShardFile, ec) ||
        std::filesystem::exists(folder / kFullIndexFile, ec))
        return folder;
    return std::nullopt;
}

Result<LoadedIndex> load_index_set(const std::filesystem::path &path, std::size_t catalog_size) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // A path naming a file is taken whatever its extension; the extension filter below applies to
    // folders only.
    if (std::filesystem::is_regular_file(path, ec)) {
        files.push_back(path);
    } else if (!std::filesystem::is_directory(path, ec)) {
        return fail(Errc::not_found, fmt::format("index introuvable: {}", path.string()));
    } else {
        std::filesystem::directory_iterator it(path, ec);
        if (ec)
            return fail(Errc::io, fmt::format("lecture du dossier de fragments {}: {}",
                                              path.string(), ec.message()));
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string ext = it->path().extension().string();
            for (char &c : ext)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            // The lowered extension also accepts "X.USEARCH". A parked "x.usearch.pending" stays
            // out, because its extension is ".pending".
            if (ext == ".usearch") files.push_back(it->path());
        }
        // The full index next to shards would bring the same species in twice, so it gives way to
        // them. Alone in the folder it is kept: {full} stays {full}, {full, rest} becomes {rest}.
        if (files.size() > 1) {
            const auto before = files.size();
            std::erase_if(files, [](const auto &p) { return p.filename() == kFullIndexFile; });
            if (files.size() != before)
                applog::durable(fmt::format(
                    "[bioclip] {} ignore: des fragments sont presents (migration incomplete ?)",
                    kFullIndexFile));
        }
        // Directory order is unspecified; sorting makes the shard order the same on every load.
        std::sort(files.begin(), files.end());
    }
    if (files.empty())
        return fail(Errc::not_found,
                    fmt::format("aucun fragment d'index charge depuis {}", path.string()));
    LoadedIndex set;
    for (const auto &file : files) {
        const bool full = file.filename() == kFullIndexFile;
        // Only the full index has to match the catalog row for row. A shard holds part of it, so
        // its size is not compared.
        auto index = load_index(file, full ? catalog_size : 0);
        // All or nothing: one unreadable shard fails the whole set, and those already opened are
        // released with `set`.
        if (!index) return std::unexpected(index.error());
        if (full || file.filename() == kInsectShardFile) set.insects = true;
        set.shards.push_back(std::move(*index));
    }
    return set;
}

std::vector<std::string> download_groups() {
    return {"insect", "rest"};
}

} // namespace bioclip
