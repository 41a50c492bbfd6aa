// Species packs and the global species index.
#include "core/pack/pack.hpp"

#include "core/common/json_depth.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/regular_file.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <usearch/index_dense.hpp>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>

namespace pack {

namespace fs = std::filesystem;

namespace {

// Merges the installed species packs into one searchable vector index and rebuilds it when a pack
// is removed. The packs folder is scanned for manifests, then the species list and raw float
// vectors of each listed pack are read and checked against each other. Both are appended in the
// same order, so an index key is also a position in the catalog array. The two write functions
// produce the manifest and vector files that this read path consumes. Neither of them rebuilds the
// index, so a caller that adds a pack must call rebuild_global_index afterwards.
Result<std::string> pack_read_bytes(const fs::path& path) {
    platform::RegularFile file = platform::RegularFile::open(path);
    if (!file.ok()) return fail(Errc::io, fmt::format("read {}: cannot open file", path.string()));
    auto bytes = file.read_resource();
    if (!bytes) return fail(Errc::io, fmt::format("read {}: read error", path.string()));
    return std::move(*bytes);
}

Error pack_fs_error(std::string_view context, const std::error_code& ec) {
    return Error{Errc::io, fmt::format("{}: {}", context, ec.message())};
}

// A species entry: [list of (string | null), string | null].
bool is_species_entry(const nlohmann::json& entry) {
    // The size and type tests come first because the loop and the last line index into the entry.
    // An empty inner list passes.
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_array()) return false;
    for (const auto& item : entry[0])
        if (!item.is_string() && !item.is_null()) return false;
    return entry[1].is_string() || entry[1].is_null();
}

Result<std::vector<nlohmann::json>> read_species_list(const fs::path& path) {
    auto text = pack_read_bytes(path);
    if (!text) return std::unexpected(text.error());
    auto parsed = common::parse_outside_json(*text);
    if (parsed.is_discarded() || !parsed.is_array())
        return fail(Errc::parse, "parse species.json: expected a list of species entries");
    std::vector<nlohmann::json> out;
    out.reserve(parsed.size());
    for (auto& entry : parsed) {
        // One malformed entry rejects the whole list. Dropping it instead would shift the later
        // entries away from their vectors, which are matched by position alone.
        if (!is_species_entry(entry))
            return fail(Errc::parse, "parse species.json: malformed species entry");
        out.push_back(std::move(entry));
    }
    return out;
}

// One pack's vectors, read whole: little-endian floats, trailing 1 to 3 bytes ignored.
Result<std::vector<float>> read_embeddings(const fs::path& path, std::size_t species) {
    auto bytes = pack_read_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    // Integer division drops the trailing bytes: 8195 bytes give 2048 floats, which is two
    // vectors, while 4100 bytes give 1025 floats and are refused. An empty file passes when the
    // species list is empty too.
    const std::size_t floats = bytes->size() / 4;
    if (floats % EMBED_DIM != 0)
        return fail(Errc::parse, fmt::format("{}: byte count {} not divisible by EMBED_DIM {}",
                                             path.string(), bytes->size(), EMBED_DIM));
    if (floats / EMBED_DIM != species)
        return fail(Errc::parse, fmt::format("embeddings.f32 has {} vectors, species.json has {}",
                                             floats / EMBED_DIM, species));
    std::vector<float> out(floats);
    for (std::size_t i = 0; i < floats; ++i) {
        std::uint32_t bits = 0;
        // Bytes are taken from the highest down, so the result does not depend on the byte order
        // of the machine. The bytes 00 00 80 3F build 0x3F800000, which is 1.0.
        for (int b = 3; b >= 0; --b)
            bits = (bits << 8) | static_cast<unsigned char>((*bytes)[i * 4 + b]);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

// Deletes a global file when it exists.
Result<void> remove_if_present(const fs::path& path) {
    std::error_code ec;
    // The error_code form of remove reports a file that does not exist as a plain false, not as an
    // error, so no existence test is needed.
    fs::remove(path, ec);
    if (ec) return std::unexpected(pack_fs_error(fmt::format("remove {}", path.string()), ec));
    return {};
}

// Accepts only a name that stays a direct child of the packs folder. Separators, a colon and the
// two dot names could lead elsewhere, and a NUL byte would cut the path short at the system call.
bool plain_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return name.find('\0') == std::string_view::npos;
}

} // namespace

std::string manifest_text(const PackManifest& manifest) {
    // ordered_json keeps the keys in insertion order, whereas the plain json type would sort them
    // alphabetically. The strings must be valid UTF-8, because dump throws on other text.
    nlohmann::ordered_json out{{"name", manifest.name},
                               {"version", manifest.version},
                               {"animal_class", manifest.animal_class},
                               {"species_count", manifest.species_count}};
    return out.dump(2);
}

Result<PackManifest> parse_manifest(std::string_view text) {
    auto parsed = common::parse_outside_json(text);
    if (parsed.is_discarded())
        return fail(Errc::parse, "invalid JSON, expected struct PackManifest");
    if (!parsed.is_object()) return fail(Errc::parse, "invalid type, expected struct PackManifest");
    PackManifest out;
    struct Field {
        const char* key;
        std::string* text;
    };
    // The three text fields are checked in this order, so the error names the first one that is
    // missing or mistyped. Keys that are not asked for are ignored.
    for (const Field& field : {Field{"name", &out.name}, Field{"version", &out.version},
                               Field{"animal_class", &out.animal_class}}) {
        auto it = parsed.find(field.key);
        if (it == parsed.end())
            return fail(Errc::parse, fmt::format("missing field identifier `{}` in struct "
                                                 "PackManifest",
                                                 field.key));
        if (!it->is_string())
            return fail(Errc::parse, fmt::format("field identifier `{}` of struct PackManifest: "
                                                 "expected a string",
                                                 field.key));
        *field.text = it->get<std::string>();
    }
    auto count = parsed.find("species_count");
    if (count == parsed.end())
        return fail(Errc::parse, "missing field identifier `species_count` in struct PackManifest");
    // Only a non-negative integer literal counts as unsigned: -1 and 12.0 are both refused here,
    // before get could convert them.
    if (!count->is_number_unsigned())
        return fail(Errc::parse, "field identifier `species_count` of struct PackManifest: "
                                 "expected an unsigned integer");
    out.species_count = count->get<std::uint64_t>();
    return out;
}

Result<PackManager> PackManager::default_paths() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail(Errc::unavailable, "cannot determine home directory");
    const fs::path root = fs::path(home) / ".wrenlo";
    return PackManager(root / "packs", root);
}

Result<std::vector<PackManifest>> PackManager::list_installed() const {
    std::error_code ec;
    // A packs folder that does not exist yet means nothing is installed, so this is an empty list
    // and not an error.
    if (!fs::exists(packs_dir_, ec)) return std::vector<PackManifest>{};
    fs::directory_iterator it(packs_dir_, ec);
    if (ec) return std::unexpected(pack_fs_error("read packs dir", ec));
    std::vector<PackManifest> out;
    // increment(ec) turns the iterator into the end iterator when it fails, which leaves the loop.
    // The check after the loop is therefore what keeps a broken scan from passing as a complete
    // list.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(pack_fs_error("read packs dir", ec));
        const fs::path manifest = it->path() / "manifest.json";
        if (!fs::exists(manifest, ec)) continue;
        auto text = pack_read_bytes(manifest);
        if (!text) return std::unexpected(text.error());
        auto parsed = parse_manifest(*text);
        if (!parsed) return std::unexpected(parsed.error());
        out.push_back(std::move(*parsed));
    }
    if (ec) return std::unexpected(pack_fs_error("read packs dir", ec));
    // Directory order is unspecified, so sorting is what makes the listing, and with it the keys
    // of the global index, repeatable.
    std::stable_sort(out.begin(), out.end(),
                     [](const PackManifest& a, const PackManifest& b) { return a.name < b.name; });
    return out;
}

Result<void> PackManager::remove_pack(std::string_view name) const {
    const std::string missing = fmt::format("pack '{}' not installed", name);
    // This must run before the path is built and deleted: with "..", remove_all would be given the
    // parent of the packs folder. The shared message makes a refused name look like a pack that is
    // not there.
    if (!plain_folder_name(name)) return fail(Errc::not_found, missing);
    const fs::path folder = pack_dir(name);
    std::error_code ec;
    if (!fs::exists(folder, ec)) return fail(Errc::not_found, missing);
    fs::remove_all(folder, ec);
    if (ec)
        return std::unexpected(pack_fs_error(fmt::format("remove pack dir {}", folder.string()), ec));
    // The folder is already gone at this point, so an error from here concerns the index alone.
    // Calling remove_pack again would answer "not installed"; rebuild_global_index is the call to
    // repeat.
    return rebuild_global_index();
}

Result<void> PackManager::rebuild_global_index() const {
    auto packs = list_installed();
    if (!packs) return std::unexpected(packs.error());
    if (packs->empty()) {
        if (auto r = remove_if_present(global_index_path()); !r) return r;
        return remove_if_present(global_catalog_path());
    }

    namespace us = unum::usearch;
    us::metric_punned_t metric(EMBED_DIM, us::metric_kind_t::cos_k, us::scalar_kind_t::f32_k);
    auto made = us::index_dense_t::make(metric);
    if (!made) return fail(Errc::internal, fmt::format("usearch new: {}", made.error.what()));
    us::index_dense_t index = std::move(made.index);
    // The manifest counts only size the reservation. How many vectors are added is decided by
    // species.json, so a wrong count costs a regrowth and not correctness.
    std::uint64_t capacity = 0;
    for (const auto& p : *packs)
        capacity += p.species_count;
    // usearch needs room reserved before add. At least one slot is asked for even when the counts
    // sum to 0, and the second argument is the number of threads, one here.
    if (!index.try_reserve(us::index_limits_t(std::max<std::uint64_t>(capacity, 1), 1)))
        return fail(Errc::internal, "usearch reserve: cannot reserve memory");

    // The key runs on across packs: with 3 species in the first and 2 in the second, the keys are
    // 0 to 2 and then 3 to 4, and global[3] is the first species of the second pack.
    std::uint64_t key = 0;
    nlohmann::json global = nlohmann::json::array();
    for (const auto& p : *packs) {
        const fs::path folder = packs_dir_ / p.name;
        auto species = read_species_list(folder / "species.json");
        if (!species) return std::unexpected(species.error());
        // Passing the species count makes a mismatch fail here, which keeps the pointer arithmetic
        // of the add below within the vector buffer.
        auto vectors = read_embeddings(folder / "embeddings.f32", species->size());
        if (!vectors) return std::unexpected(vectors.error());
        for (std::size_t i = 0; i < species->size(); ++i, ++key) {
            // The reservation came from the manifests; a pack holding more grows the index.
            if (index.size() >= index.capacity() &&
                !index.try_reserve(us::index_limits_t(index.size() * 2 + 1, 1)))
                return fail(Errc::internal, "usearch reserve: cannot reserve memory");
            auto added = index.add(key, vectors->data() + i * EMBED_DIM);
            if (!added)
                return fail(Errc::internal,
                            fmt::format("usearch add key {}: {}", key, added.error.what()));
            // Appended only after the add succeeded, once per key, so the array length equals the
            // next key.
            global.push_back(std::move((*species)[i]));
        }
    }

    std::error_code ec;
    fs::create_directories(root_dir_, ec);
    if (ec) return std::unexpected(pack_fs_error(root_dir_.string(), ec));
    // Saved under a temporary name first so that readers never see a half-written index.
    const fs::path temp = root_dir_ / fmt::format(".global.usearch.{}.tmp", ::getpid());
    auto saved = index.save(temp.string().c_str());
    if (!saved) {
        fs::remove(temp, ec);
        return fail(Errc::io, fmt::format("usearch save global: {}", saved.error.what()));
    }
    // The temporary file lies in the same folder as its target, so the rename stays within one
    // file system and replaces the old index in one step.
    fs::rename(temp, global_index_path(), ec);
    if (ec) {
        // The clean-up gets its own error code so that the rename's error is still there for the
        // message.
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(Errc::io, fmt::format("usearch save global: {}", ec.message()));
    }
    // The catalog is written last; an error from here is returned after the index has already been
    // replaced.
    return platform::write_file_atomic(global_catalog_path(), global.dump());
}

Result<void> write_pack_manifest(const fs::path& folder, const PackManifest& manifest) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(pack_fs_error(folder.string(), ec));
    return platform::write_file_atomic(folder / "manifest.json", manifest_text(manifest));
}

Result<void> write_pack_embeddings(const fs::path& folder,
                                   const std::vector<std::vector<float>>& vectors) {
    // All lengths are checked before any byte is built, so a bad vector leaves an existing file
    // untouched. An empty list passes and writes an empty file.
    for (const auto& v : vectors)
        if (v.size() != EMBED_DIM)
            return fail(Errc::invalid_argument,
                        fmt::format("embedding dim {} != EMBED_DIM {}", v.size(), EMBED_DIM));
    std::string bytes;
    bytes.reserve(vectors.size() * EMBED_DIM * 4);
    for (const auto& v : vectors)
        for (float f : v) {
            const auto bits = std::bit_cast<std::uint32_t>(f);
            // Lowest byte first, the inverse of read_embeddings: 1.0 is 0x3F800000 and is written
            // as 00 00 80 3F.
            for (int b = 0; b < 4; ++b)
                bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
        }
    return platform::write_file_atomic(folder / "embeddings.f32", bytes);
}

} // namespace pack
