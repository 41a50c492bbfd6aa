// XMP packets read from and written into JPEG, Photoshop and sidecar files.
#include "core/xmp/files.hpp"

#include "core/image_source/decode.hpp"
#include "core/image_source/jpeg_segments.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/path_lock.hpp"
#include "core/platform/regular_file.hpp"
#include "core/psd/psd.hpp"
#include "core/xmp/iim.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/sidecar_owner.hpp"
#include "core/xmp/stem_batch.hpp"
#include "core/xmp/stem_listing.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace xmp {

namespace {

// Reads the XMP packet of JPEG files, Photoshop files and sidecars and writes changed ones back.
// An embedded write reads the whole file, finds the packet, edits its text, builds the new file in
// memory and replaces the photo only when the bytes differ. Sidecar writes pass through one
// size-checked function, and an edit that leaves no property deletes the sidecar instead.
// Functions that write to disk hold the path's lock from the read to the replacement; the helpers
// ending in _locked expect their caller to hold it. Ratings and labels are read by combining the
// sidecar with the photo's own packet.
constexpr std::string_view kXmpSig{"http://ns.adobe.com/xap/1.0/\0", 29};
// The length field of a JPEG segment has two bytes, which sets this limit, and it counts those two
// bytes as well.
constexpr std::size_t kMaxSegmentLength = 65535;

using ByteVec = std::vector<std::uint8_t>;

// The view borrows the bytes without copying them, so it must not outlive the buffer; the same
// goes for as_bytes below.
std::string_view as_text(Bytes b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// pos is the segment's 0xFF byte and len the value of its length field. The payload therefore
// starts at pos + 4 and has len - 2 bytes. The size is tested before memcmp, which could otherwise
// read past a short segment. The signature's 29 bytes include its closing zero.
bool is_xmp_segment(Bytes b, std::size_t pos, std::size_t len) {
    return b[pos + 1] == 0xE1 && len - 2 >= kXmpSig.size() &&
           std::memcmp(b.data() + pos + 4, kXmpSig.data(), kXmpSig.size()) == 0;
}

// Text that is not valid UTF-8 is refused rather than repaired, and the caller sees no packet.
std::optional<std::string> utf8_packet(Bytes b) {
    auto text = as_text(b);
    if (!is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

std::optional<ByteVec> read_bytes(const std::filesystem::path& path) {
    // A photo's place may hold anything: only a regular file is read, and the open never waits.
    return platform::read_regular_bytes(path);
}

std::optional<std::string> jpeg_first_packet(Bytes b) {
    auto seg = find_jpeg_xmp(b);
    if (!seg) return std::nullopt;
    // The range found starts at the signature, not at the packet, so the signature's length comes
    // off both the offset and the size.
    return utf8_packet(
        b.subspan(seg->first + kXmpSig.size(), seg->second - seg->first - kXmpSig.size()));
}

std::optional<std::string> psd_first_packet(Bytes b) {
    auto span = psd::xmp_packet(b);
    if (!span) return std::nullopt;
    return utf8_packet(b.subspan(span->offset, span->size));
}

// How a photo replacement reports a failed rename.
enum class RenameText { busy_hint, plain };

// Replaces the photo through a unique temporary sibling; the caller holds the path's lock.
Result<void> replace_photo(const std::filesystem::path& path, const ByteVec& bytes,
                           RenameText rename_text) {
    auto done = platform::write_file_atomic_steps(path, as_text(bytes));
    if (done) return {};
    const auto& err = done.error();
    // The failed step decides the message: a failed write names the temporary file, anything else
    // is reported as a rename onto the photo.
    if (err.step == platform::AtomicStep::write)
        return fail(err.cause.code, "write " + err.temp.string());
    std::string msg = "rename onto " + path.string();
    if (rename_text == RenameText::busy_hint) msg += " (is it open in another app?)";
    return fail(err.cause.code, std::move(msg));
}

// Every sidecar this program writes passes here. One above the read bound would be refused by
// every later read: it is not written, and the photo waits as for a sidecar already that large.
Result<void> write_sidecar_text(const std::filesystem::path& sidecar, std::string_view text) {
    // A text of exactly the bound is still written. The shift by 20 bits turns bytes into MiB for
    // the message.
    if (text.size() > kSidecarReadBound)
        return fail(Errc::too_large, "sidecar " + sidecar.string() + " would be larger than " +
                                         std::to_string(kSidecarReadBound >> 20) +
                                         " MiB, not written");
    if (!platform::write_file_atomic_steps(sidecar, text))
        return fail(Errc::io, "write sidecar " + sidecar.string());
    return {};
}

// A sidecar as this module sees it: missing (or blank), present but not read (not UTF-8 text,
// or too large to be read at all), or its text.
struct SidecarText {
    // When this is false the other fields keep their defaults. When it is true and text is empty,
    // too_large tells sidecar_not_read which refusal to report.
    bool exists = false;
    bool too_large = false;
    std::optional<std::string> text;
};

SidecarText read_sidecar(const std::filesystem::path& sidecar) {
    std::error_code ec;
    SidecarText out;
    out.exists = std::filesystem::exists(sidecar, ec);
    if (!out.exists) return out;
    out.text = read_utf8_file(sidecar);
    // errno is looked at directly after the read, before another call can change it; EFBIG marks a
    // file above the read bound.
    out.too_large = !out.text && errno == EFBIG;
    // Blanks only, what a crash leaves, hold no program's data: written as a missing sidecar.
    if (out.text && is_blank_sidecar_text(*out.text)) return {};
    return out;
}

// A sidecar that is there but was not read is never replaced: it may hold another program's
// settings.
Result<void> sidecar_not_read(const SidecarText& current, const std::filesystem::path& sidecar) {
    if (current.too_large)
        return fail(Errc::too_large, "sidecar " + sidecar.string() + " larger than " +
                                         std::to_string(kSidecarReadBound >> 20) +
                                         " MiB, not read");
    return fail(Errc::unsupported, "read sidecar " + sidecar.string());
}

// A packet cut short takes no value: every setter leaves it as it is.
Result<void> cut_short(std::string_view what, const std::filesystem::path& path) {
    return fail(Errc::parse,
                std::string(what) + " " + path.string() + " cut short (no closing </rdf:RDF>)");
}

// Used to ask whether anything besides the date is left in a packet. An edited packet usually
// carries one, and the date alone should not keep a sidecar alive.
std::string without_metadata_date(std::string_view packet) {
    return set_text_field_in_packet(packet, "xmp:MetadataDate", XMP_NS_DECL, std::nullopt);
}

// The order of steps matters. The packet gets its final date first, the IPTC fields are derived
// from it, and the digest of the rewritten IPTC data then goes back into the packet, which is
// placed in the file last.
Result<void> write_packet_jpeg_locked(const std::filesystem::path& path, std::string_view given) {
    auto file = read_bytes(path);
    if (!file) return fail(Errc::io, "read jpeg " + path.string());
    // Compared with the packet now in the file, so writing the same packet again brings no new
    // date.
    std::string packet = stamp_if_changed(jpeg_first_packet(*file), given);
    auto updated = iptc::update_jpeg(*file, iim_fields_from_packet(packet));
    if (!updated) return std::unexpected(updated.error());
    packet = with_legacy_digest(packet, updated->digest);
    // Walked over the updated bytes and not the file as read: the IPTC update can move segments,
    // and the positions in a walk hold only for the buffer it was made from.
    auto walk = jpeg_walk(updated->bytes);
    if (!walk) return std::unexpected(walk.error());
    auto out = jpeg_assemble(updated->bytes, *walk, packet);
    if (!out) return std::unexpected(out.error());
    // Nothing changed, so the photo on disk is not replaced.
    if (*out == *file) return {};
    return replace_photo(path, *out, RenameText::busy_hint);
}

// The same sequence as for a JPEG, with psd::replace_xmp doing the work of walk and assembly.
// edit_keywords_psd also ends here, inside its own locked edit, and the file is read again at this
// point.
Result<void> write_packet_psd_locked(const std::filesystem::path& path, std::string_view given) {
    auto file = read_bytes(path);
    if (!file) return fail(Errc::io, "read psd " + path.string());
    std::string packet = stamp_if_changed(psd_first_packet(*file), given);
    auto updated = iptc::update_psd(*file, iim_fields_from_packet(packet));
    if (!updated) return std::unexpected(updated.error());
    packet = with_legacy_digest(packet, updated->digest);
    auto out = psd::replace_xmp(updated->bytes, as_bytes(packet));
    if (!out)
        return fail(Errc::parse, "rewrite psd xmp " + path.string() + ": " +
                                     std::string(psd::psd_error_text(out.error())));
    if (*out == *file) return {};
    return replace_photo(path, *out, RenameText::busy_hint);
}

// Adds or removes one keyword lineage. A missing sidecar is created by an add and left missing by
// a removal; one that is present but unread is refused in both cases. An edit that changes nothing
// writes nothing, and one that leaves no property behind deletes the file.
Result<void> edit_sidecar(const std::filesystem::path& sidecar, bool remove,
                          const Lineage& keywords, std::string_view root) {
    platform::PathLock lock(sidecar);
    auto current = read_sidecar(sidecar);
    if (keywords.empty()) return {};
    if (!current.text) {
        // Nor can an unread sidecar's keywords be taken off.
        if (current.exists) return sidecar_not_read(current, sidecar);
        if (remove) return {};
        return write_sidecar_text(sidecar,
                                  stamp_if_changed(std::nullopt, fresh_lineage_packet(keywords)));
    }
    // Tested before the edit: such a packet would come back unchanged, and the call would then
    // pass for a success with nothing to do.
    if (!packet_takes_values(*current.text)) return cut_short("sidecar", sidecar);
    std::string edited = edit_lineage_in_packet(*current.text, remove, keywords, root);
    // Compared before the date is stamped, since a fresh date would make any edit look like a
    // change.
    if (edited == *current.text) return {};
    // The date is taken off a copy for this test only; when other properties remain, the edited
    // text itself is stamped and written.
    if (packet_carries_no_property(without_metadata_date(edited))) {
        std::error_code ec;
        std::filesystem::remove(sidecar, ec);
        return {};
    }
    return write_sidecar_text(sidecar, stamp_if_changed(current.text, edited));
}

Result<void> edit_keywords_psd(const std::filesystem::path& path, bool remove,
                               const Lineage& keywords, std::string_view root) {
    platform::PathLock lock(path);
    auto file = read_bytes(path);
    if (!file) return fail(Errc::io, "read psd " + path.string());
    auto old = psd_first_packet(*file);
    std::string packet;
    if (!old) {
        // Without a packet there is nothing to take off, and an empty lineage gives nothing to
        // add, so the file stays as it is.
        if (remove || keywords.empty()) return {};
        packet = fresh_lineage_packet(keywords);
    } else {
        if (!keywords.empty() && !packet_takes_values(*old)) return cut_short("psd", path);
        packet = edit_lineage_in_packet(*old, remove, keywords, root);
        if (packet == *old) return {};
    }
    // Goes through the full packet writer so that the IPTC data and the digest follow the new
    // keywords. That writer also sets the date, which is why no stamp is made above.
    return write_packet_psd_locked(path, packet);
}

Result<void> edit_keywords_jpeg(const std::filesystem::path& path, bool remove,
                                const Lineage& keywords, std::string_view root) {
    platform::PathLock lock(path);
    auto file = read_bytes(path);
    if (!file) return fail(Errc::io, "read jpeg " + path.string());
    auto walk = jpeg_walk(*file);
    if (!walk) return std::unexpected(walk.error());
    std::string packet;
    if (!walk->packet) {
        if (remove || keywords.empty()) return {};
        packet = stamp_if_changed(std::nullopt, fresh_lineage_packet(keywords));
    } else {
        if (!keywords.empty() && !packet_takes_values(*walk->packet)) return cut_short("jpeg", path);
        // If the edit changes nothing, the old date stays too, the assembled bytes equal the file
        // and the replacement below is skipped.
        packet = stamp_if_changed(walk->packet,
                                  edit_lineage_in_packet(*walk->packet, remove, keywords, root));
    }
    // The walk may be used here because the buffer has not changed since it was made.
    auto out = jpeg_assemble(*file, *walk, packet);
    if (!out) return std::unexpected(out.error());
    if (*out == *file) return {};
    return replace_photo(path, *out, RenameText::plain);
}

// Both subject properties receive the same list, so a reader of either one finds the same
// keywords.
std::string with_keyword_set(std::string_view packet, const std::vector<std::string>& keywords) {
    return set_hierarchical_subject_in_packet(set_keywords_in_packet(packet, keywords), keywords);
}

} // namespace

// The leading dot is optional and only ASCII letters are folded, whatever the locale: ".JPG" and
// "jpeg" match, "jp" does not.
bool is_jpeg_ext(std::string_view ext) {
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    static constexpr std::string_view known[] = {"jpg", "jpeg", "jpe", "jfif"};
    return std::any_of(std::begin(known), std::end(known), [&](std::string_view k) {
        // The sizes must be compared first, because this form of std::equal does not check the
        // length of the second range.
        return k.size() == ext.size() &&
               std::equal(k.begin(), k.end(), ext.begin(), [](char a, char b) {
                   return a == ((b >= 'A' && b <= 'Z') ? char(b - 'A' + 'a') : b);
               });
    });
}

namespace {

// An error while asking, a missing file included, counts as no.
bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

/// The photo's names of its stem and the library's owners among them, from the batch in scope
/// or from the folder now; fails when the library cannot be read.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>>
stem_names_and_owners(const std::filesystem::path& folder, const std::string& name) {
    const std::string_view stem = stem_of_name(name);
    // Within a batch the folder's names and owners come from the batch; otherwise the folder is
    // listed and the library asked for this one photo.
    if (StemBatch* batch = current_stem_batch()) {
        const auto facts = batch->folder(folder);
        // The photo is put in first and skipped in the loop below, so it appears once whether or
        // not the batch lists it.
        std::vector<std::string> listed{name};
        // The binary search needs by_stem sorted by stem, just as the owner lookup below needs a
        // sorted owner list. The projection compares the stem of an entry and ignores its file
        // name.
        const auto range =
            std::ranges::equal_range(facts->by_stem, stem, {}, [](const auto& entry) {
                return std::string_view(entry.first);
            });
        for (const auto& entry : range)
            if (entry.second != name) listed.push_back(entry.second);
        // A photo alone with its stem has no rival, so it is answered before the owners are
        // touched. An unreadable library therefore does not fail it.
        if (listed.size() < 2) return std::pair{std::move(listed), std::vector<std::string>{}};
        if (!facts->owners) return std::unexpected(facts->owners.error());
        std::vector<std::string> owners;
        for (const std::string& photo : listed)
            if (std::ranges::binary_search(*facts->owners, photo)) owners.push_back(photo);
        return std::pair{std::move(listed), std::move(owners)};
    }
    std::vector<std::string> listed = stem_photos_in(folder, stem, name);
    auto owners = held_stem_owners(folder, {listed.begin(), listed.end()});
    if (!owners) return std::unexpected(std::move(owners.error()));
    return std::pair{std::move(listed), std::move(*owners)};
}

// Picks one of two sidecar names, the one shared by the photos of a stem or the one that belongs
// to this photo alone. owns_stem_sidecar decides from the photos of the stem, the owners held by
// the library and whether the photo's own sidecar already exists.
std::filesystem::path chosen_sidecar(const std::filesystem::path& photo, const std::string& name,
                                     const std::vector<std::string>& listed,
                                     const std::vector<std::string>& owners) {
    auto own = photo;
    // Appending keeps the photo's extension: "a.jpg" gives "a.jpg.xmp" here, while
    // replace_extension below gives "a.xmp".
    own += ".xmp";
    StemFacts facts{.name = name,
                    .stem_photos = {listed.begin(), listed.end()},
                    .own_exists = is_file(own),
                    .held_owners = {owners.begin(), owners.end()}};
    if (owns_stem_sidecar(facts)) return std::filesystem::path(photo).replace_extension("xmp");
    return own;
}

} // namespace

Result<std::filesystem::path> find_sidecar_path(const std::filesystem::path& photo) {
    // For a name such as "a" both forms are "a.xmp", so neither the folder nor the library has to
    // be asked.
    if (image_source::ext_of(photo).empty())
        return std::filesystem::path(photo).replace_extension("xmp");
    const std::string name = photo.filename().string();
    auto stem = stem_names_and_owners(photo.parent_path(), name);
    if (!stem)
        return fail(stem.error().code,
                    "which photo of its stem reads \"" + std::string(stem_of_name(name)) +
                        ".xmp\" could not be read from the library: " + stem.error().message);
    return chosen_sidecar(photo, name, stem->first, stem->second);
}

// Gives a path even when the library cannot be read: the choice then rests on the folder's names,
// with no owners known. A caller that has to notice the failure uses find_sidecar_path.
std::filesystem::path sidecar_path(const std::filesystem::path& photo) {
    if (auto found = find_sidecar_path(photo)) return *found;
    const std::string name = photo.filename().string();
    return chosen_sidecar(photo, name,
                          stem_photos_in(photo.parent_path(), stem_of_name(name), name), {});
}

// The range runs from the signature, four bytes past the segment's start, to the segment's end.
// The visitor asks to stop at the first match, so later segments play no part.
std::optional<std::pair<std::size_t, std::size_t>> find_jpeg_xmp(Bytes b) {
    std::optional<std::pair<std::size_t, std::size_t>> found;
    auto walked = image_source::walk_jpeg_segments(b, [&](const image_source::JpegSegment& seg) {
        if (is_xmp_segment(b, seg.start, seg.length)) found.emplace(seg.start + 4, seg.end());
        return !found;
    });
    if (!walked) return std::nullopt;
    return found;
}

// Visits the segments to the end even after a packet is found, because the place for a new packet
// depends on the last application segment. The positions belong to this buffer and must go to
// jpeg_assemble together with it.
Result<JpegWalk> jpeg_walk(Bytes b) {
    JpegWalk walk;
    auto walked = image_source::walk_jpeg_segments(b, [&](const image_source::JpegSegment& seg) {
        // 0xE0 to 0xEF are the markers APP0 to APP15. A new packet goes behind the last of them
        // seen, so JFIF and Exif segments keep their place in front.
        if (seg.marker >= 0xE0 && seg.marker <= 0xEF) walk.insert_at = seg.end();
        // The first standard segment is the one readers take, so it is the one edited; a later
        // one stays as it is.
        if (!walk.found && is_xmp_segment(b, seg.start, seg.length)) {
            walk.found = true;
            walk.start = seg.start;
            walk.end = seg.end();
            // May stay empty although found is set: the segment is there but its text is not
            // UTF-8. write_keywords_jpeg relies on that difference when it is given no keywords.
            walk.packet = utf8_packet(
                b.subspan(seg.start + 4 + kXmpSig.size(), seg.length - 2 - kXmpSig.size()));
        }
        return true;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return walk;
}

Result<void> write_xmp_app1(std::vector<std::uint8_t>& out, std::string_view packet) {
    // Counts the two length bytes, the signature and the packet, but not the marker. The largest
    // packet that fits is 65535 - 2 - 29 = 65504 bytes. A larger one is refused before anything is
    // appended, so out stays as it was.
    const std::size_t len = packet.size() + 2 + kXmpSig.size();
    if (len > kMaxSegmentLength)
        return fail(Errc::too_large, "XMP packet too large for one APP1 (ExtendedXMP unsupported)");
    out.push_back(0xFF);
    out.push_back(0xE1);
    // JPEG lengths are stored high byte first: a packet of 269 bytes gives 300, or 0x012C, written
    // as 01 and then 2C.
    out.push_back(std::uint8_t(len >> 8));
    out.push_back(std::uint8_t(len));
    out.insert(out.end(), kXmpSig.begin(), kXmpSig.end());
    out.insert(out.end(), packet.begin(), packet.end());
    return {};
}

// When a segment was found, its bytes are left out and the packet takes their place. Otherwise cut
// and resume are the same position, so the packet is inserted and no byte is dropped. Without a
// packet, a found segment is simply removed.
Result<std::vector<std::uint8_t>> jpeg_assemble(Bytes b, const JpegWalk& walk,
                                                const std::optional<std::string>& packet) {
    const std::size_t cut = walk.found ? walk.start : walk.insert_at;
    const std::size_t resume = walk.found ? walk.end : walk.insert_at;
    // The bound keeps a position beyond the buffer from running past its end; the copy then holds
    // all the bytes there are.
    ByteVec out(b.begin(), b.begin() + std::ptrdiff_t(std::min(cut, b.size())));
    if (packet) {
        if (auto ok = write_xmp_app1(out, *packet); !ok) return std::unexpected(ok.error());
    }
    if (resume < b.size()) out.insert(out.end(), b.begin() + std::ptrdiff_t(resume), b.end());
    return out;
}

std::optional<std::string> read_packet_jpeg(const std::filesystem::path& path) {
    auto file = read_bytes(path);
    if (!file) return std::nullopt;
    return jpeg_first_packet(*file);
}

std::optional<std::string> read_packet_psd(const std::filesystem::path& path) {
    auto file = read_bytes(path);
    if (!file) return std::nullopt;
    return psd_first_packet(*file);
}

std::optional<std::string> psd_packet(const std::filesystem::path& path) {
    return read_packet_psd(path);
}

Result<void> write_packet_jpeg(const std::filesystem::path& path, std::string_view packet) {
    platform::PathLock lock(path);
    return write_packet_jpeg_locked(path, packet);
}

Result<void> write_packet_psd(const std::filesystem::path& path, std::string_view packet) {
    platform::PathLock lock(path);
    return write_packet_psd_locked(path, packet);
}

Result<void> write_packet_sidecar(const std::filesystem::path& path, std::string_view packet) {
    platform::PathLock lock(path);
    auto old = read_utf8_file(path);
    // An identical packet ends here, so neither the file nor its date changes.
    if (old && *old == packet) return {};
    return write_sidecar_text(path, stamp_if_changed(old, packet));
}

std::string metadata_date_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, whereas localtime would hand out one buffer
    // shared by all threads.
    localtime_r(&now, &local);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime returns 0 when the text does not fit, which leaves out empty and the insert below
    // skipped. Otherwise the colon goes before the last two characters, turning "+0200" into
    // "+02:00".
    std::string out(buf, n);
    // strftime writes the offset as +hhmm; the metadata form wants +hh:mm.
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

// A missing old packet counts as a change. For a changed packet the current time replaces the date
// it came with; an equal one passes through untouched, which lets callers compare bytes afterwards
// and skip the write.
std::string stamp_if_changed(const std::optional<std::string>& old, std::string_view packet) {
    if (old && *old == packet) return std::string(packet);
    return set_text_field_in_packet(packet, "xmp:MetadataDate", XMP_NS_DECL, metadata_date_now());
}

std::string with_legacy_digest(std::string_view packet, const std::optional<iptc::Digest>& digest) {
    static constexpr std::string_view tag = "photoshop:LegacyIPTCDigest";
    // Only a digest field already in the packet is brought up to date, none is added. Without a
    // new digest the packet passes through as it is.
    if (!digest || !parse_field_str(packet, tag)) return std::string(packet);
    return set_text_field_in_packet(packet, tag, PHOTOSHOP_NS_DECL, iptc::digest_hex(*digest));
}

Result<void> add_keywords(const std::filesystem::path& sidecar, const Lineage& keywords) {
    return edit_sidecar(sidecar, false, keywords, "");
}

Result<void> remove_keywords(const std::filesystem::path& sidecar, const Lineage& keywords,
                             std::string_view root) {
    return edit_sidecar(sidecar, true, keywords, root);
}

Result<void> add_keywords_jpeg(const std::filesystem::path& path, const Lineage& keywords) {
    return edit_keywords_jpeg(path, false, keywords, "");
}

Result<void> remove_keywords_jpeg(const std::filesystem::path& path, const Lineage& keywords,
                                  std::string_view root) {
    return edit_keywords_jpeg(path, true, keywords, root);
}

Result<void> add_keywords_psd(const std::filesystem::path& path, const Lineage& keywords) {
    return edit_keywords_psd(path, false, keywords, "");
}

Result<void> remove_keywords_psd(const std::filesystem::path& path, const Lineage& keywords,
                                 std::string_view root) {
    return edit_keywords_psd(path, true, keywords, root);
}

// Works on packet text alone, without file, lock or date stamp. An absent result means there was
// no packet and none was made.
std::optional<std::string> edit_lineage_packet_jpeg(const std::optional<std::string>& packet,
                                                    bool add, const Lineage& keywords,
                                                    std::string_view root) {
    if (!packet) {
        if (add && !keywords.empty()) return fresh_lineage_packet(keywords);
        return std::nullopt;
    }
    // The flag is turned round because edit_lineage_in_packet asks whether to remove, not whether
    // to add.
    return edit_lineage_in_packet(*packet, !add, keywords, root);
}

// A sidecar that cannot be read gives the same empty list as one without keywords, so the result
// does not tell the two apart.
std::vector<std::string> read_keywords(const std::filesystem::path& sidecar) {
    auto text = read_utf8_file(sidecar);
    return text ? bag_items(*text, "dc:subject") : std::vector<std::string>{};
}

std::vector<std::string> read_keywords_jpeg(const std::filesystem::path& path) {
    auto packet = read_packet_jpeg(path);
    return packet ? bag_items(*packet, "dc:subject") : std::vector<std::string>{};
}

std::vector<std::string> read_keywords_psd(const std::filesystem::path& path) {
    auto packet = read_packet_psd(path);
    return packet ? bag_items(*packet, "dc:subject") : std::vector<std::string>{};
}

// Replaces the whole keyword set, where add_keywords and remove_keywords edit one lineage and keep
// the rest. An empty list clears both subject properties, and with no sidecar there it creates
// none.
Result<void> write_keywords(const std::filesystem::path& sidecar,
                            const std::vector<std::string>& keywords) {
    platform::PathLock lock(sidecar);
    auto current = read_sidecar(sidecar);
    if (!current.text) {
        if (keywords.empty()) return {};
        if (current.exists) return sidecar_not_read(current, sidecar);
        return write_sidecar_text(sidecar, dc_subject_packet(keywords));
    }
    std::string edited = with_keyword_set(*current.text, keywords);
    // Clearing the keywords is not enough to delete the file: a sidecar that still holds a rating
    // or another program's settings is written back without them.
    if (keywords.empty() && packet_carries_no_property(edited)) {
        std::error_code ec;
        std::filesystem::remove(sidecar, ec);
        return {};
    }
    return write_sidecar_text(sidecar, edited);
}

Result<void> write_keywords_jpeg(const std::filesystem::path& path,
                                 const std::vector<std::string>& keywords) {
    platform::PathLock lock(path);
    auto file = read_bytes(path);
    if (!file) return fail(Errc::io, "read jpeg " + path.string());
    auto walk = jpeg_walk(*file);
    if (!walk) return std::unexpected(walk.error());
    std::string packet;
    if (walk->packet)
        packet = with_keyword_set(*walk->packet, keywords);
    else if (keywords.empty())
        return {}; // no packet to empty; an unreadable segment is kept, not dropped
    else
        packet = dc_subject_packet(keywords);
    auto out = jpeg_assemble(*file, *walk, packet);
    if (!out) return std::unexpected(out.error());
    // Setting the keywords the packet already has can give the same bytes, and then the photo is
    // not replaced.
    if (*out == *file) return {};
    return replace_photo(path, *out, RenameText::plain);
}

Result<void> write_keywords_psd(const std::filesystem::path& path,
                                const std::vector<std::string>& keywords) {
    platform::PathLock lock(path);
    auto file = read_bytes(path);
    if (!file) return fail(Errc::io, "read psd " + path.string());
    auto old = psd_first_packet(*file);
    std::string packet;
    if (old)
        packet = with_keyword_set(*old, keywords);
    else if (!keywords.empty())
        packet = dc_subject_packet(keywords);
    // Without an old packet and without keywords both sides are empty, so the file is left alone.
    // A set that changes nothing ends here as well, before it could get a new date.
    if (packet == old.value_or(std::string())) return {};
    if (!packet.empty()) packet = stamp_if_changed(old, packet);
    auto out = psd::replace_xmp(*file, as_bytes(packet));
    if (!out)
        return fail(Errc::parse, "rewrite psd xmp " + path.string() + ": " +
                                     std::string(psd::psd_error_text(out.error())));
    if (*out == *file) return {};
    return replace_photo(path, *out, RenameText::busy_hint);
}

std::vector<std::string> read_hierarchical_keywords_jpeg(const std::filesystem::path& path) {
    auto packet = read_packet_jpeg(path);
    return packet ? parse_hierarchical_subject(*packet) : std::vector<std::string>{};
}

std::vector<std::string> read_hierarchical_keywords_psd(const std::filesystem::path& path) {
    auto packet = read_packet_psd(path);
    return packet ? parse_hierarchical_subject(*packet) : std::vector<std::string>{};
}

// Takes any bytes: data that cannot be walked as a JPEG, or that has no readable packet, gives
// signals with nothing set, which is what lets the function below try it first.
CullSignals read_rating_label_reject_jpeg_bytes(Bytes jpeg) {
    auto packet = jpeg_first_packet(jpeg);
    if (!packet) return {};
    return cull_signals_of(parse_rating_label(*packet));
}

CullSignals read_rating_label_reject_jpeg(const std::filesystem::path& path) {
    auto file = read_bytes(path);
    if (!file) return {};
    return read_rating_label_reject_jpeg_bytes(*file);
}

// Tries the bytes as a JPEG first. If that brings no rating, label or reject, the raw bytes are
// searched for the outer tags of a packet, which needs no knowledge of the file format. Packets
// are taken in file order, and the first with a rating or a label ends the search.
CullSignals read_rating_label_reject_any_bytes(Bytes file) {
    CullSignals jpeg = read_rating_label_reject_jpeg_bytes(file);
    if (jpeg.has_rating || jpeg.label || jpeg.reject) return jpeg;
    static constexpr std::string_view open = "<x:xmpmeta";
    static constexpr std::string_view close = "</x:xmpmeta>";
    const std::string_view text = as_text(file);
    std::size_t pos = 0;
    // pos is 0 or the end of a packet found inside the text, so the subtraction cannot wrap below
    // zero.
    while (text.size() - pos >= open.size()) {
        const std::size_t start = text.find(open, pos);
        if (start == std::string_view::npos) return {};
        // Too little room is left for a closing tag. A later opening tag would have even less, so
        // the search can end here.
        if (text.size() - start - open.size() < close.size()) return {};
        const std::size_t stop = text.find(close, start + open.size());
        // With no closing tag after this opening one, there is none after a later one either.
        if (stop == std::string_view::npos) return {};
        const std::size_t end = stop + close.size();
        const std::string_view packet = text.substr(start, end - start);
        // A packet that is not UTF-8 is passed over, and the search goes on behind its closing
        // tag.
        if (is_valid_utf8(packet)) {
            RatingLabel found = parse_rating_label(packet);
            if (found.rating) return cull_signals_of(found);
            if (found.label) {
                CullSignals out;
                out.label = found.label;
                return out;
            }
        }
        pos = end;
    }
    return {};
}

// Combines up to four sources. Reject comes from the sidecar when that has a rating or a reject,
// otherwise from the photo; the rating starts from the same source and falls back in turn to
// fallback_rating and dop_rating. The label is chosen apart from both: a sidecar with only a label
// and a photo rated 4 give rating 4 with the sidecar's label.
CullSignals read_cull_signals(const std::filesystem::path& photo, Bytes file,
                              std::optional<std::uint8_t> fallback_rating,
                              const DopRatingReader& dop_rating) {
    const CullSignals side = read_rating_label_reject(sidecar_path(photo));
    const CullSignals embedded = read_rating_label_reject_any_bytes(file);
    // A sidecar that rejects without a rating still decides, so a rating embedded in the photo is
    // then not used, though a fallback may supply one.
    const CullSignals& decider = (side.has_rating || side.reject) ? side : embedded;
    CullSignals out;
    if (decider.has_rating) {
        out.has_rating = true;
        out.rating = decider.rating;
    } else if (fallback_rating) {
        out.has_rating = true;
        // Ratings from the two fallbacks are capped at 5, so a value of 9 becomes 5.
        out.rating = std::min<std::uint8_t>(*fallback_rating, 5);
    } else if (dop_rating) {
        // Asked only when neither the deciding packet nor the fallback gave a rating; an empty
        // answer leaves the photo unrated.
        if (auto r = dop_rating(photo)) {
            out.has_rating = true;
            out.rating = std::min<std::uint8_t>(*r, 5);
        }
    }
    // Taken from the same source that had the first say on the rating, even when a fallback
    // supplied the number.
    out.reject = decider.reject;
    out.label = color_label_of(side.label ? side.label : embedded.label);
    return out;
}

} // namespace xmp
