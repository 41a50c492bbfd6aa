// The one pack download a process runs at a time: started by the relief download route, run on
// its own thread, and switched into use the moment the pack checks out, without a restart.
#include "terrain/download/download.hpp"

#include "terrain/outlines/warm_outlines.hpp"
#include "terrain/pack/pack.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace terrain {

namespace {

const PartSpec* part_named(std::string_view name) {
    for (const PartSpec& part : PARTS)
        if (part.name == name) return &part;
    return nullptr;
}

} // namespace

// Returns nothing once the thread is started, otherwise the reason for the refusal. A failed
// `base` is not refused here: the thread receives it and reports it through the download status.
std::optional<std::string> TerrainState::start_download(std::string_view name,
                                                        TerrainResult<std::string> base) {
    const PartSpec* part = part_named(name);
    if (!part) return "partie inconnue : " + std::string(name);
    // The exchange tests and claims the slot in one step, so two simultaneous requests cannot both
    // pass. An unknown name is turned away earlier and never touches the flag.
    if (busy_.exchange(true)) return std::string("un téléchargement est déjà en cours");
    // Cleared only after the slot is claimed; done sooner, a refused second request would wipe out
    // a cancellation meant for the running download.
    cancel_.store(false);
    // Set before the thread exists, so it cannot overwrite a status the thread has already
    // reported.
    set_download(download::Start{std::string(part->name)});
    try {
        // The thread is detached, so its shared pointer is what keeps this object alive until the
        // download ends.
        std::thread([self = shared_from_this(), part, base = std::move(base)] {
            self->run_download(*part, base);
        }).detach();
    } catch (const std::exception& e) { // std::system_error when no thread can be made
        set_download(download::Failed{e.what()});
        busy_.store(false);
        return std::string(e.what());
    }
    return std::nullopt;
}

// A failure of the address, the transfer or the opening is passed along into `opened`, so a single
// branch below reports all three.
void TerrainState::run_download(const PartSpec& part, const TerrainResult<std::string>& base) {
    TerrainResult<std::filesystem::path> fetched = std::unexpected(TerrainError{});
    if (base) fetched = download::download_part(folder_, *base, part, cancel_, *this);
    else fetched = std::unexpected(base.error());
    TerrainResult<std::shared_ptr<pack::Pack>> opened = std::unexpected(TerrainError{});
    if (fetched) opened = pack::Pack::open(*fetched);
    else opened = std::unexpected(fetched.error());
    if (opened) {
        // From here on the pack's levels are served.
        source_.add_pack(std::move(*opened));
        outlines::warm_outlines();
        std::error_code ec;
        // The pack is already in use here, so an unreadable size is recorded as 0 instead of
        // failing the download.
        const std::uintmax_t length = std::filesystem::file_size(*fetched, ec);
        const std::uint64_t size = ec ? 0 : std::uint64_t(length);
        {
            // The lock covers just the list update and is released before the folder is deleted.
            std::unique_lock lock(parts_mutex_);
            for (PartInfo& info : parts_) {
                if (info.entry.name != part.name) continue;
                info.installed = true;
                info.installed_size = size;
            }
        }
        // Removes the whole staging folder, including partial files left by other parts. An error
        // is ignored.
        std::filesystem::remove_all(download::staging_dir(folder_), ec);
        set_download(download::Finished{size});
    } else {
        const std::string error = opened.error().text();
        const std::string name(part.name);
        // The flag decides, not the error: any failure while it is set is reported as cancelled,
        // whereas a cancellation arriving after the pack has opened changes nothing.
        if (cancel_.load()) {
            std::fprintf(stderr, "[terrain] téléchargement %s annulé : %s\n", name.c_str(),
                         error.c_str());
            set_download(download::Cancelled{});
        } else {
            std::fprintf(stderr, "[terrain] téléchargement %s en échec : %s\n", name.c_str(),
                         error.c_str());
            set_download(download::Failed{error});
        }
    }
    // Released last, so a new download's status cannot be overwritten by this one's final status.
    busy_.store(false);
}

} // namespace terrain
