// A photo's metadata destination by catalog kind, extension and the file-write switches, and
// the metadata the destination already holds.
#include "desktop/metadata/meta_target.hpp"

#include "core/common/text.hpp"
#include "core/iptc/iptc.hpp"
#include "core/platform/regular_file.hpp"
#include "core/psd/psd.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/text_util.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/lr_identity.hpp"

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace server {

namespace {

// Decides where a photo's metadata goes, into a sidecar or into the JPEG or PSD itself, and reads
// what that place already holds. `meta_destination` makes the choice, `meta_target` also requires
// the photo to exist, and `meta_file_missing` picks out photos that have a destination but no
// file. The `MetaTarget` methods read the bytes anew on each call and take the XMP packet or the
// IIM fields from them. `no_destination_reason` repeats the tests of `meta_destination` and must
// change with it. `PhotoWriteLock` stands apart: a lock per photo that its thread may take again,
// kept in one table for the process.
enum class WriteSwitch { lr_sidecar, jpeg, psd };

// Reads one switch under the settings lock; a frame-only state has every switch off.
bool write_switch_on(const ServerState& state, WriteSwitch which) {
    auto* app = state.app();
    if (!app) return false;
    return app->settings.with([which](const ServerSettings& s) {
        switch (which) {
        case WriteSwitch::lr_sidecar: return s.lr_write_xmp_sidecar;
        case WriteSwitch::jpeg: return s.auto_write_keywords_jpeg;
        case WriteSwitch::psd: return s.auto_write_keywords_psd;
        }
        return false;
    });
}

// The lower-cased extension without its dot; empty when missing or not UTF-8.
std::string meta_extension(std::string_view path) {
    const auto ext = std::filesystem::path(std::string(path)).extension().string();
    // "a.JPG" has the extension ".JPG" and gives "jpg"; "a." has only the dot and gives nothing.
    if (ext.size() < 2 || !xmp::is_valid_utf8(ext)) return {};
    return common::ascii_lower(std::string_view(ext).substr(1));
}

std::optional<std::vector<std::uint8_t>> meta_read_bytes(const MetaTarget& target) {
    // A photo's place may hold anything: only a regular file is read, and the open never waits.
    if (target.kind == MetaTarget::Kind::Sidecar) return xmp::read_sidecar_bytes(target.path);
    return platform::read_regular_bytes(target.path);
}

Error unreadable_packet(const std::filesystem::path& path, std::string_view what) {
    return Error{Errc::unsupported, std::string(what) + " " + path.string()};
}

/// Why `meta_read_bytes` gave nothing, read from errno right after it.
Error unread_destination(const std::filesystem::path& path) {
    // The shift turns bytes into whole MiB, so 1048576 prints as 1.
    if (errno == EFBIG)
        return Error{Errc::too_large, "larger than " + std::to_string(xmp::kSidecarReadBound >> 20) +
                                          " MiB, not read: " + path.string()};
    return unreadable_packet(path, "read");
}

// Borrows the bytes without copying, so the view must not outlive them.
std::string_view meta_bytes_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A packet that cannot take the values: written over, it would keep the old ones and count as
// written.
Result<std::optional<std::string>> meta_usable_packet(const MetaTarget& target, std::string text) {
    if (!xmp::packet_takes_values(text))
        return std::unexpected(
            unreadable_packet(target.path, "packet cut short (no closing </rdf:RDF>) in"));
    return std::optional<std::string>(std::move(text));
}

// The packet the destination's bytes hold: nothing without one, an error when it is unreadable
// or cut short.
Result<std::optional<std::string>> meta_packet_of(const MetaTarget& target, const std::vector<std::uint8_t>& bytes) {
    using Kind = MetaTarget::Kind;
    switch (target.kind) {
    case Kind::Sidecar: {
        auto text = meta_bytes_text(bytes);
        if (!xmp::is_valid_utf8(text)) return std::unexpected(unreadable_packet(target.path, "not UTF-8:"));
        // Blanks only, what a crash leaves, hold no program's data: written as a missing sidecar.
        if (xmp::is_blank_sidecar_text(text)) return std::optional<std::string>{};
        return meta_usable_packet(target, std::string(text));
    }
    case Kind::JpegEmbedded: {
        auto walk = xmp::jpeg_walk(bytes);
        if (!walk) return std::unexpected(walk.error());
        // Three outcomes are kept apart: a failed walk is an error, no packet is an empty success,
        // and a packet found but without text is an error, so that it is not taken for a file
        // without metadata.
        if (!walk->found) return std::optional<std::string>{};
        if (!walk->packet) return std::unexpected(unreadable_packet(target.path, "XMP not UTF-8 in"));
        return meta_usable_packet(target, std::move(*walk->packet));
    }
    case Kind::PsdEmbedded: {
        // Gives an offset and size within `bytes`, not the text, hence the subspan below.
        auto span = psd::xmp_packet(bytes);
        if (!span) return std::optional<std::string>{};
        auto text = meta_bytes_text(std::span<const std::uint8_t>(bytes).subspan(span->offset, span->size));
        if (!xmp::is_valid_utf8(text))
            return std::unexpected(unreadable_packet(target.path, "XMP not UTF-8 in"));
        return meta_usable_packet(target, std::string(text));
    }
    }
    return std::optional<std::string>{};
}

// Any kind but JPEG is read as PSD here, so callers must rule out sidecars first.
std::optional<iptc::IimFields> meta_iim_of(MetaTarget::Kind kind, const std::vector<std::uint8_t>& bytes) {
    return kind == MetaTarget::Kind::JpegEmbedded ? iptc::read_jpeg(bytes) : iptc::read_psd(bytes);
}

// The per-photo write locks: owner thread and depth per lr_id, entries dropped when released.
struct PhotoLockTable {
    // Guards everything else in the table, the waiting count included.
    std::mutex mutex;
    // Shared by the waiters of all photos, not one per photo.
    std::condition_variable freed;
    struct Entry {
        std::thread::id owner;
        // How many locks the owner has nested; the photo is free again when it falls to 0.
        std::size_t depth = 0;
    };
    std::map<std::string, Entry, std::less<>> held;
    std::size_t waiting = 0; ///< threads waiting for a lock another thread holds
};

PhotoLockTable& photo_lock_table() {
    // Created on first use, once even if several threads arrive together.
    static PhotoLockTable table;
    return table;
}

} // namespace

// Meaningful only after `meta_destination` gave nothing: for a "havrel" JPEG with its switch off
// this can say "jpeg_off" although a sidecar is the destination. The first match wins, so a
// Lightroom JPEG with both switches off reports "lr_sidecar_off".
std::string_view no_destination_reason(const ServerState& state, std::string_view path,
                                       std::string_view kind) {
    if (path.empty() || kind == "lrcloud" || kind == "google" || kind == "apple")
        return "not_writable";
    if (is_lightroom_kind(kind) && !write_switch_on(state, WriteSwitch::lr_sidecar))
        return "lr_sidecar_off";
    const std::string ext = meta_extension(path);
    if (xmp::is_jpeg_ext(ext) && !write_switch_on(state, WriteSwitch::jpeg)) return "jpeg_off";
    if ((ext == "psd" || ext == "psb") && !write_switch_on(state, WriteSwitch::psd))
        return "psd_off";
    return "not_writable";
}

std::optional<MetaTarget> meta_destination(const ServerState& state, std::string_view path,
                                           std::string_view kind) {
    if (path.empty()) return std::nullopt;
    if (kind == "lrcloud" || kind == "google" || kind == "apple") return std::nullopt;
    // Comes before the extension tests, so for Lightroom photos this switch also gates JPEG and
    // PSD files, whatever their own switches say.
    if (is_lightroom_kind(kind) && !write_switch_on(state, WriteSwitch::lr_sidecar))
        return std::nullopt;
    const std::filesystem::path photo{std::string(path)};
    const std::string ext = meta_extension(path);
    const bool havrel = kind == "havrel";
    const auto sidecar = [&photo] {
        auto found = xmp::find_sidecar_path(photo);
        if (found) return MetaTarget{MetaTarget::Kind::Sidecar, std::move(*found), std::nullopt};
        // A failed search still gives a target, with an empty path and the error message as its
        // third member. Having a target therefore does not mean having a path to use.
        return MetaTarget{MetaTarget::Kind::Sidecar, {}, found.error().message};
    };
    if (xmp::is_jpeg_ext(ext)) {
        if (write_switch_on(state, WriteSwitch::jpeg))
            return MetaTarget{MetaTarget::Kind::JpegEmbedded, photo};
        // With the JPEG switch off only a "havrel" photo falls back to a sidecar; other kinds get
        // no destination. PSD and PSB files below follow the same rule.
        if (havrel) return sidecar();
        return std::nullopt;
    }
    if (ext == "psd" || ext == "psb") {
        if (write_switch_on(state, WriteSwitch::psd))
            return MetaTarget{MetaTarget::Kind::PsdEmbedded, photo};
        if (havrel) return sidecar();
        return std::nullopt;
    }
    return sidecar();
}

std::optional<MetaTarget> meta_target(const ServerState& state, std::string_view path,
                                      std::string_view kind) {
    // Settled before the file is looked up, so a photo without a destination costs no lookup.
    auto target = meta_destination(state, path, kind);
    if (!target) return std::nullopt;
    // Tests the photo, not the sidecar: a missing sidecar is no obstacle.
    if (!source_scan::file_stat_quick(std::filesystem::path(std::string(path))))
        return std::nullopt;
    return target;
}

bool meta_file_missing(const ServerState& state, std::string_view path, std::string_view kind) {
    if (path.empty()) return false;
    if (source_scan::file_stat_quick(std::filesystem::path(std::string(path)))) return false;
    // An absent photo that would have no destination anyway is not reported as missing.
    return meta_destination(state, path, kind).has_value();
}

std::optional<iptc::IimFields> MetaTarget::iim() const {
    if (kind == Kind::Sidecar) return std::nullopt;
    auto bytes = meta_read_bytes(*this);
    // A failed read looks the same as no IIM fields here; `contents` is the call that reports it.
    if (!bytes) return std::nullopt;
    return meta_iim_of(kind, *bytes);
}

MetaContents MetaTarget::contents() const {
    std::error_code ec;
    // Only a sidecar known to be absent counts as empty. If the check itself fails, the read below
    // is tried and its failure becomes an error, and a missing JPEG or PSD is an error too.
    if (kind == Kind::Sidecar && !std::filesystem::exists(path, ec) && !ec)
        return {std::optional<std::string>{}, std::nullopt};
    // One read serves both the packet and the IIM fields, so they describe the same state of the
    // file.
    auto bytes = meta_read_bytes(*this);
    if (!bytes) return {std::unexpected(unread_destination(path)), std::nullopt};
    auto iim = kind == Kind::Sidecar ? std::nullopt : meta_iim_of(kind, *bytes);
    // The IIM fields are returned even when the packet is an error.
    return {meta_packet_of(*this, *bytes), std::move(iim)};
}

// The same rules as `contents`, without the IIM fields.
Result<std::optional<std::string>> MetaTarget::packet() const {
    std::error_code ec;
    if (kind == Kind::Sidecar && !std::filesystem::exists(path, ec) && !ec)
        return std::optional<std::string>{};
    auto bytes = meta_read_bytes(*this);
    if (!bytes) return std::unexpected(unread_destination(path));
    return meta_packet_of(*this, *bytes);
}

PhotoWriteLock::PhotoWriteLock(std::string lr_id) : lr_id_(std::move(lr_id)) {
    auto& table = photo_lock_table();
    std::unique_lock lock(table.mutex);
    const auto me = std::this_thread::get_id();
    // Looks the entry up anew on each wake, since it may have been erased or taken by another
    // thread in the meantime.
    auto mine_to_take = [&] {
        auto it = table.held.find(lr_id_);
        return it == table.held.end() || it->second.owner == me;
    };
    if (!mine_to_take()) {
        // Changed under the mutex, before the wait lets go of it, so a thread that has to wait is
        // already counted when others can look.
        ++table.waiting;
        table.freed.wait(lock, mine_to_take);
        --table.waiting;
    }
    // Creates the entry at depth 0 for a free photo, making it 1 below; a nested lock of the same
    // thread goes from 1 to 2.
    auto& entry = table.held[lr_id_];
    entry.owner = me;
    ++entry.depth;
}

std::size_t PhotoWriteLock::waiting_for_tests() {
    auto& table = photo_lock_table();
    std::lock_guard lock(table.mutex);
    return table.waiting;
}

PhotoWriteLock::~PhotoWriteLock() {
    auto& table = photo_lock_table();
    {
        std::lock_guard lock(table.mutex);
        auto it = table.held.find(lr_id_);
        // An outer lock of the same thread still holds the photo while the depth is above 0, so
        // nobody is woken.
        if (it == table.held.end() || --it->second.depth > 0) return;
        // Erased rather than left at depth 0, because the constructor takes a present entry as
        // held by its owner.
        table.held.erase(it);
    }
    // Wakes all waiters because they may want different photos: waking just one could pick a
    // thread whose photo is still held and leave the right one asleep. The mutex is already
    // released, so they can go on at once.
    table.freed.notify_all();
}

} // namespace server
