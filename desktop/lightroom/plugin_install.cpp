// The installed plug-in in Lightroom's Modules folder: its presence, its content digest against
// the shipped copy, and its replacement that never leaves Lightroom a half-copied plug-in.
#include "desktop/lightroom/plugin_files.hpp"

#include "core/platform/path_text.hpp"
#include "desktop/platform/file_sync.hpp"
#include "desktop/platform/lightroom_host.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace server {

namespace fs = std::filesystem;

namespace {

// Puts the shipped plug-in in place by copying it to a sibling folder and swapping that in with
// renames, and tells a stale install by comparing digests of both trees. install_lr_plugin_from
// holds install_mutex, checks what must be there, then hands over to replace_dir_swapping, which
// copies through copy_dir unless SwapOps names another copier. installed_plugin_outdated runs
// plugin_dir_digest on both folders. The listing and the copy both leave links out, so a tree and
// its copy give the same digest. replace_dir_swapping takes no lock itself, so two calls on one
// target must not overlap.
constexpr std::string_view NOT_INSTALLED =
    "Adobe Lightroom Classic does not appear to be installed on this machine.";

// Lets a unique_ptr own the digest context, so the early returns in plugin_dir_digest release it
// too.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Binary mode keeps line ends untranslated, so the digest covers the bytes and the size as they
// are on disk.
std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

Error io_error(const std::error_code& ec) {
    return Error{Errc::io, ec.message()};
}

// Keeps the parent folder and extends the whole name: "Wrenlo.lrplugin" with ".old" gives
// "Wrenlo.lrplugin.old". Staying in one folder lets the swap work by rename.
fs::path sibling(const fs::path& target, std::string_view suffix) {
    return target.parent_path() / (target.filename().string() + std::string(suffix));
}

// SwapOps leaves rename empty by default, and calling an empty std::function throws, hence the
// test before the call.
std::error_code rename_with(const SwapOps& ops, const fs::path& from, const fs::path& to) {
    if (ops.rename) return ops.rename(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

// Errors are dropped because this only clears leftovers: a sibling that stays behind is handled at
// the start of the next replace_dir_swapping.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Looks at the entry itself without following it, so a link whose destination is gone still counts
// as present. A status that cannot be read counts as absent.
bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Only builds the path; the folder itself may not exist, and callers find that out by looking for
// the init file or its version.
std::optional<fs::path> installed_dir(platform::LightroomHost& host) {
    auto modules = lr_modules_dir(host);
    if (!modules) return std::nullopt;
    return *modules / PLUGIN_DIR_NAME;
}

/// Two installs at once would share the temporary sibling names.
std::mutex install_mutex;

} // namespace

std::optional<fs::path> lr_modules_dir(platform::LightroomHost& host) {
    return host.modules_dir();
}

bool lr_plugin_installed(platform::LightroomHost& host) {
    return lr_plugin_path(host).has_value();
}

std::optional<std::string> lr_plugin_path(platform::LightroomHost& host) {
    auto folder = installed_dir(host);
    if (!folder) return std::nullopt;
    std::error_code ec;
    // The init file is the test, not the folder, so an empty plug-in folder does not count as
    // installed.
    if (!fs::exists(*folder / PLUGIN_INIT_FILE, ec)) return std::nullopt;
    return platform::display_text(*folder);
}

bool collect_plugin_files(const fs::path& root, const fs::path& folder,
                          std::vector<PluginFile>& list) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path& path = it->path();
        const auto status = fs::symlink_status(path, ec);
        if (ec) return false;
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            // The root stays the same at every depth, so a nested file is listed as "sub/a.lua"
            // and not as "a.lua".
            if (!collect_plugin_files(root, path, list)) return false;
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        if (!platform::strictly_inside(path, root)) return false;
        std::string relative = platform::display_text(path.lexically_relative(root));
        // The relative path goes into both the sort and the digest, so its separators must be the
        // same on every platform.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        list.emplace_back(std::move(relative), path);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. Without this test a listing cut short would pass for a complete one.
    return !ec;
}

std::optional<std::string> plugin_dir_digest(const fs::path& folder) {
    std::vector<PluginFile> files;
    if (!collect_plugin_files(folder, folder, files)) return std::nullopt;
    // Directory iteration has no fixed order; unsorted, two equal trees could give different
    // digests.
    std::sort(files.begin(), files.end(),
              [](const PluginFile& a, const PluginFile& b) { return a.first < b.first; });

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    for (const auto& [relative, path] : files) {
        auto bytes = read_bytes(path);
        if (!bytes) return std::nullopt;
        std::array<unsigned char, 8> size{};
        std::uint64_t n = bytes->size();
        // Writes the size with the lowest byte first, whatever the machine's byte order: 300 is
        // 0x012c and becomes 2c 01 followed by six zero bytes.
        for (auto& byte : size) {
            byte = static_cast<unsigned char>(n & 0xff);
            n >>= 8;
        }
        const unsigned char zero = 0;
        // The zero byte ends the path and the size tells where the content ends, so bytes cannot
        // shift between a name, its content and the next file and still hash the same.
        if (EVP_DigestUpdate(ctx.get(), relative.data(), relative.size()) != 1 ||
            EVP_DigestUpdate(ctx.get(), &zero, 1) != 1 ||
            EVP_DigestUpdate(ctx.get(), size.data(), size.size()) != 1 ||
            EVP_DigestUpdate(ctx.get(), bytes->data(), bytes->size()) != 1)
            return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::nullopt;
    std::string hex;
    // SHA-256 sets length to 32, which gives 64 digits. The two-digit format keeps leading zeros,
    // so byte 10 becomes "0a".
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

Result<void> copy_dir(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(io_error(ec));
    fs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(io_error(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io_error(ec));
        const fs::path from = it->path();
        const fs::path to = target / from.filename();
        const auto status = fs::symlink_status(from, ec);
        if (ec) return std::unexpected(io_error(ec));
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            if (auto copied = copy_dir(from, to); !copied) return copied;
            continue;
        }
        // Overwriting lets a copy onto an existing file succeed, but files found only in the
        // target stay. An exact copy therefore needs an empty target, which replace_dir_swapping
        // prepares.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(io_error(ec));
        if (auto synced = platform::sync_to_disk(to); !synced) return synced;
    }
    if (ec) return std::unexpected(io_error(ec));
    // The folder is flushed last, once its files and subfolders have been, because its entries are
    // complete only then.
    return platform::sync_to_disk(target);
}

Result<void> replace_dir_swapping(const fs::path& source, const fs::path& target,
                                  const SwapOps& ops) {
    const fs::path old_dir = sibling(target, ".old");
    const fs::path new_dir = sibling(target, ".new");
    auto failed = [](std::string_view what, const std::string& detail) {
        return fail(Errc::io, fmt::format("{}: {}", what, detail));
    };

    // An old folder without a target means a run stopped between its two renames, so the old copy
    // is the only whole one and goes back first. With both present the new copy was already in
    // place and only the cleanup was missing.
    if (exists_quietly(old_dir)) {
        if (exists_quietly(target)) {
            remove_quietly(old_dir);
        } else if (auto ec = rename_with(ops, old_dir, target)) {
            return failed("Cannot restore the previous plugin", ec.message());
        }
    }
    // copy_dir removes nothing, so files of an interrupted copy would otherwise end up in the new
    // plug-in.
    if (exists_quietly(new_dir)) remove_quietly(new_dir);

    auto copied = ops.copy ? ops.copy(source, new_dir) : copy_dir(source, new_dir);
    if (!copied) {
        remove_quietly(new_dir);
        return failed("Copy failed (existing plugin left untouched)", copied.error().message);
    }
    // The new folder's entry must reach the disk before it takes the target's name.
    (void)platform::sync_to_disk(target.parent_path());

    bool moved_aside = false;
    // On a first install there is nothing to move aside, and moved_aside stays false so that the
    // later steps leave the old name alone.
    if (exists_quietly(target)) {
        if (auto ec = rename_with(ops, target, old_dir)) {
            remove_quietly(new_dir);
            return failed("Cannot replace existing plugin (left untouched)", ec.message());
        }
        moved_aside = true;
    }
    // Between the two renames the target name does not exist. If this one fails, the previous copy
    // is renamed back before the unfinished new folder is dropped.
    if (auto ec = rename_with(ops, new_dir, target)) {
        if (moved_aside) (void)rename_with(ops, old_dir, target);
        remove_quietly(new_dir);
        return failed("Cannot put the new plugin in place (previous one restored)", ec.message());
    }
    if (moved_aside) remove_quietly(old_dir);
    return {};
}

bool installed_plugin_outdated(const shell::Shell& app, platform::LightroomHost& host) {
    auto installed = installed_dir(host);
    if (!installed) return false;
    auto installed_version = plugin_version_in(*installed);
    if (!installed_version) return false;

    const fs::path shipped = plugin_source_dir(app);
    auto shipped_digest = plugin_dir_digest(shipped);
    auto installed_digest = plugin_dir_digest(*installed);
    // Content decides before version text: an installed file that was edited counts as outdated
    // even when both versions read the same.
    if (shipped_digest && installed_digest) return *shipped_digest != *installed_digest;

    auto shipped_version = plugin_version_in(shipped);
    if (!shipped_version) return false;
    return *installed_version != *shipped_version;
}

Result<std::string> install_lr_plugin(const shell::Shell& app, platform::LightroomHost& host) {
    return install_lr_plugin_from(plugin_source_dir(app), host);
}

Result<std::string> install_lr_plugin_from(const fs::path& shipped, platform::LightroomHost& host) {
    std::lock_guard lock(install_mutex);
    std::error_code ec;
    if (!fs::exists(shipped, ec))
        return fail(Errc::not_found,
                    fmt::format("Plugin source not found at {}", platform::display_text(shipped)));
    auto modules = lr_modules_dir(host);
    if (!modules) return fail(Errc::unsupported, "Unsupported platform");
    // Tested before the Modules folder is created, so a machine without Lightroom does not get an
    // empty one.
    if (!host.install_traces().any()) return fail(Errc::unavailable, std::string(NOT_INSTALLED));
    fs::create_directories(*modules, ec);
    if (ec) return fail(Errc::io, fmt::format("Cannot create Modules directory: {}", ec.message()));

    const fs::path target = *modules / PLUGIN_DIR_NAME;
    if (auto replaced = replace_dir_swapping(shipped, target); !replaced)
        return std::unexpected(replaced.error());
    return platform::display_text(target);
}

} // namespace server
