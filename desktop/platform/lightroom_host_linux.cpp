// The Linux host of Lightroom Classic: the program does not exist here, so the search runs with
// no registry and no Windows variables, and only the Modules folder and the dialog are real.
#include "desktop/platform/lightroom_host.hpp"

#include "core/platform/folders.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/platform/desktop_services.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace platform {

namespace {

/// A Windows path ("C:\...") is a relative name here: only absolute paths are looked at, so the
/// drive-letter candidates never match a file beside the working folder.
bool usable(const std::string& path) {
    return std::filesystem::path(path).is_absolute();
}

DiscoveryReaders linux_readers() {
    DiscoveryReaders readers;
    // No registry tool and none of the Windows variables on this system.
    readers.exists = [](const std::string& path) {
        std::error_code ec;
        return usable(path) && std::filesystem::exists(path, ec);
    };
    readers.is_file = [](const std::string& path) {
        std::error_code ec;
        return usable(path) && std::filesystem::is_regular_file(path, ec);
    };
    readers.is_dir = [](const std::string& path) {
        std::error_code ec;
        return usable(path) && std::filesystem::is_directory(path, ec);
    };
    return readers;
}

class LinuxLightroomHost final : public LightroomHost {
public:
    std::optional<bool> probe_running() override { return false; }
    bool running() override { return false; }

    std::optional<std::filesystem::path> find_executable() override {
        auto found = find_lr_exe_windows(linux_readers());
        if (!found) return std::nullopt;
        return std::filesystem::path(*found);
    }

    LrInstallTraces install_traces() override {
        return collect_lr_traces_windows(linux_readers());
    }

    std::optional<std::filesystem::path> modules_dir() override {
        return data_base_dir() / "Adobe/Lightroom/Modules";
    }

    Result<void> launch(const std::filesystem::path&) override {
        return fail(Errc::unsupported, "Lightroom Classic cannot run on this system");
    }

    void activate() override {}
    void force_quit() override {}

    Result<void> switch_catalog(const std::filesystem::path&) override {
        return fail(Errc::unsupported,
                    "switching Lightroom's catalog is not available in this build");
    }

    Result<std::optional<std::string>> pick_file(std::string_view filter_name,
                                                 std::string_view extension) override {
        DialogRequest request{DialogKind::open_file,
                              FileFilter{std::string(filter_name), {std::string(extension)}}};
        auto answer = system_desktop_services()->file_dialog(request);
        if (!answer) return std::unexpected(answer.error());
        if (!*answer || (*answer)->empty()) return std::optional<std::string>();
        auto path = dialog_item_path((*answer)->front());
        if (!path) return std::unexpected(path.error());
        return std::optional<std::string>(lossy_utf8(path->string()));
    }
};

} // namespace

void LightroomHost::sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::vector<std::string> zenity_file_args(std::string_view filter_name,
                                          std::string_view extension) {
    return zenity_dialog_args(DialogRequest{
        DialogKind::open_file, FileFilter{std::string(filter_name), {std::string(extension)}}});
}

std::shared_ptr<LightroomHost> system_lightroom_host() {
    static const std::shared_ptr<LightroomHost> host = std::make_shared<LinuxLightroomHost>();
    return host;
}

} // namespace platform
