// The other-disk message in six languages.
#include "desktop/updater/update_volume.hpp"

#include "core/common/text.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

namespace update_volume {

namespace {

constexpr std::array<std::string_view, 6> OTHER_DISK{
    "Wrenlo is installed on a different disk than your startup disk, so the update can't "
    "replace it.\n\nMove Wrenlo to your Applications folder, or install the new version from "
    "the DMG.",
    "Wrenlo est installé sur un autre disque que le disque de démarrage : la mise à jour ne "
    "peut pas le remplacer.\n\nDéplacez Wrenlo dans le dossier Applications, ou installez la "
    "nouvelle version depuis le DMG.",
    "Wrenlo ist auf einem anderen Laufwerk als Ihrem Startlaufwerk installiert, daher kann das "
    "Update es nicht ersetzen.\n\nVerschieben Sie Wrenlo in Ihren Programme-Ordner oder "
    "installieren Sie die neue Version aus dem DMG.",
    "Wrenlo está instalado en un disco distinto del disco de arranque, así que la actualización "
    "no puede reemplazarlo.\n\nMueva Wrenlo a la carpeta Aplicaciones o instale la nueva versión "
    "desde el DMG.",
    "Wrenlo è installato su un disco diverso dal disco di avvio, quindi l'aggiornamento non può "
    "sostituirlo.\n\nSposta Wrenlo nella cartella Applicazioni oppure installa la nuova versione "
    "dal DMG.",
    "Wrenlo は起動ディスクとは別のディスクにインストールされているため、アップデートで置き換えられ"
    "ません。\n\nWrenlo をアプリケーションフォルダに移動するか、DMG から新しいバージョンを"
    "インストールしてください。",
};

} // namespace

bool crossed_volumes(std::string_view text) {
    const std::string lower = common::ascii_lower(text);
    return lower.find("os error 18") != std::string::npos ||
           lower.find("cross-device link") != std::string::npos;
}

std::string cross_volume_message(int lang_index, std::string_view error_text) {
    const std::size_t index =
        lang_index >= 0 && lang_index < static_cast<int>(OTHER_DISK.size()) ? lang_index : 0;
    return fmt::format("{}\n\n({})", OTHER_DISK[index], error_text);
}

void release(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove(folder, ec);
}

} // namespace update_volume
