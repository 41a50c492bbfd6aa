// The access request by selection: its texts, its dialog's starting folder and proposed name,
// and the selected item turned into a local path.
#include "desktop/shell/sandbox_access.hpp"

#include "core/config/config.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/platform/desktop_services.hpp"

#include <array>
#include <system_error>

namespace sandbox_access {

namespace {

using Row = std::array<const char*, 6>; // English, French, German, Spanish, Italian, Japanese

// Rows are indexed by the numeric value of AccessPrompt and columns by that of Lang, so the order
// here has to follow both enums. A new prompt needs its row at the matching position: a value past
// the last row silently shows row 0 instead.
constexpr std::array<Row, 6> TEXTS = {{
    {"To install its plug-in, Wrenlo needs access to Lightroom's “Modules” folder. Select it, "
     "then click Open.",
     "Pour installer son plug-in, Wrenlo a besoin d'accéder au dossier « Modules » de "
     "Lightroom. Sélectionnez-le, puis cliquez sur Ouvrir.",
     "Um sein Plug-in zu installieren, braucht Wrenlo Zugriff auf den Ordner „Modules“ von "
     "Lightroom. Wählen Sie ihn aus und klicken Sie dann auf Öffnen.",
     "Para instalar su complemento, Wrenlo necesita acceder a la carpeta «Modules» de "
     "Lightroom. Selecciónela y haga clic en Abrir.",
     "Per installare il suo plug-in, Wrenlo deve accedere alla cartella «Modules» di "
     "Lightroom. Selezionala, poi fai clic su Apri.",
     "プラグインをインストールするには、Wrenlo が Lightroom の「Modules」フォルダーに"
     "アクセスする必要があります。フォルダーを選択して「開く」をクリックしてください。"},
    {"To read this catalog and its previews, Wrenlo needs access to the folder that contains "
     "it. Select that folder, then click Open.",
     "Pour lire ce catalogue et ses aperçus, Wrenlo a besoin d'accéder au dossier qui le "
     "contient. Sélectionnez ce dossier, puis cliquez sur Ouvrir.",
     "Um diesen Katalog und seine Vorschauen zu lesen, braucht Wrenlo Zugriff auf den Ordner, "
     "der ihn enthält. Wählen Sie diesen Ordner aus und klicken Sie dann auf Öffnen.",
     "Para leer este catálogo y sus previsualizaciones, Wrenlo necesita acceder a la carpeta "
     "que lo contiene. Seleccione esa carpeta y haga clic en Abrir.",
     "Per leggere questo catalogo e le sue anteprime, Wrenlo deve accedere alla cartella che "
     "lo contiene. Seleziona quella cartella, poi fai clic su Apri.",
     "このカタログとプレビューを読み込むには、Wrenlo がカタログを含むフォルダーに"
     "アクセスする必要があります。そのフォルダーを選択して「開く」をクリックしてください。"},
    {"To read the places and keywords of your photos, Wrenlo needs access to your Photos "
     "library. Select it, then click Open.",
     "Pour lire les lieux et les mots-clés de vos photos, Wrenlo a besoin d'accéder à votre "
     "photothèque Photos. Sélectionnez-la, puis cliquez sur Ouvrir.",
     "Um die Orte und Stichwörter Ihrer Fotos zu lesen, braucht Wrenlo Zugriff auf Ihre "
     "Fotos-Mediathek. Wählen Sie sie aus und klicken Sie dann auf Öffnen.",
     "Para leer los lugares y las palabras clave de sus fotos, Wrenlo necesita acceder a su "
     "fototeca de Fotos. Selecciónela y haga clic en Abrir.",
     "Per leggere i luoghi e le parole chiave delle tue foto, Wrenlo deve accedere alla tua "
     "libreria di Foto. Selezionala, poi fai clic su Apri.",
     "写真の場所とキーワードを読み込むには、Wrenlo が写真ライブラリにアクセスする必要が"
     "あります。ライブラリを選択して「開く」をクリックしてください。"},
    {"Wrenlo no longer has access to this folder. Select it again, then click Open — nothing "
     "was removed.",
     "Wrenlo n'a plus accès à ce dossier. Sélectionnez-le de nouveau, puis cliquez sur "
     "Ouvrir : rien n'a été retiré.",
     "Wrenlo hat keinen Zugriff mehr auf diesen Ordner. Wählen Sie ihn erneut aus und klicken "
     "Sie dann auf Öffnen – es wurde nichts entfernt.",
     "Wrenlo ya no tiene acceso a esta carpeta. Selecciónela de nuevo y haga clic en Abrir; "
     "no se ha eliminado nada.",
     "Wrenlo non ha più accesso a questa cartella. Selezionala di nuovo, poi fai clic su "
     "Apri: non è stato rimosso nulla.",
     "Wrenlo はこのフォルダーにアクセスできなくなりました。もう一度選択して「開く」を"
     "クリックしてください。何も削除されていません。"},
    {"Access not granted — nothing was changed.", "Accès non accordé : rien n'a été modifié.",
     "Zugriff nicht erteilt – es wurde nichts geändert.",
     "Acceso no concedido: no se ha cambiado nada.",
     "Accesso non concesso: non è stato modificato nulla.",
     "アクセスが許可されませんでした。何も変更されていません。"},
    {"This folder does not contain the requested item. Select the proposed folder (or one of "
     "its parent folders).",
     "Ce dossier ne contient pas l'élément demandé. Sélectionnez le dossier proposé (ou l'un "
     "de ses dossiers parents).",
     "Dieser Ordner enthält das angeforderte Element nicht. Wählen Sie den vorgeschlagenen "
     "Ordner (oder einen seiner übergeordneten Ordner) aus.",
     "Esta carpeta no contiene el elemento solicitado. Seleccione la carpeta propuesta (o una "
     "de sus carpetas superiores).",
     "Questa cartella non contiene l'elemento richiesto. Seleziona la cartella proposta (o una "
     "delle sue cartelle superiori).",
     "このフォルダーには要求された項目がありません。提案されたフォルダー（またはその"
     "親フォルダーのいずれか）を選択してください。"},
}};

// The error_code overload keeps this from throwing: a path that is missing or cannot be examined
// simply counts as no folder. Symbolic links are followed, so a link to a folder counts as one.
bool is_dir(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

} // namespace

// Both indexes are checked before the table is read, which is why this cannot fail. AccessLost (3)
// with column 1 gives the French text of the fourth row; a column of 6 or more falls back to
// English, and a row outside the table to row 0. A negative enum value becomes a huge std::size_t
// and takes the same fallback.
std::string text(AccessPrompt kind, startup_guard::Lang lang) {
    const auto row = static_cast<std::size_t>(kind);
    auto column = static_cast<std::size_t>(lang);
    if (column >= 6) column = 0;
    return TEXTS[row < TEXTS.size() ? row : 0][column];
}

std::string text(AccessPrompt kind) {
    return text(kind, startup_guard::ui_lang_from_env());
}

// Climbs one parent at a time, testing the disk at each step. With only /a existing, /a/b/c is
// tried, then /a/b, then /a, which is returned.
std::optional<std::filesystem::path> nearest_existing_dir(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    while (true) {
        if (!at.empty() && is_dir(at)) return at;
        // Ends the climb at a root, or where the parent would be the same path again and the loop
        // would never finish. A relative path such as x/y shrinks to x and then to an empty path,
        // which also stops here, so the current folder is never returned in its place.
        if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
        at = at.parent_path();
    }
}

std::filesystem::path real_home() {
    return config::home();
}

// Builds the request, shows the dialog and unwraps its answer. The choice is not compared with
// `path`, so the result may be an unrelated item and callers have to check that it covers what
// they need.
std::optional<std::filesystem::path> ask_grant(platform::DesktopServices& desktop,
                                               const std::filesystem::path& path,
                                               const std::string& title, bool want_file) {
    platform::DialogRequest request;
    request.kind = want_file ? platform::DialogKind::open_file : platform::DialogKind::folder;
    request.title = title;
    // The parent first: the dialog opens where the asked item can be selected.
    if (path.has_parent_path() && path.parent_path() != path)
        request.start_dir = nearest_existing_dir(path.parent_path());
    // Reached without a start folder when `path` has no parent to open, as with the root "/",
    // whose parent is itself, or when no ancestor exists.
    if (!request.start_dir && is_dir(path)) request.start_dir = path;
    // A path ending in a separator has no filename, so nothing is proposed for it. The lossy
    // conversion affects only this suggestion; the returned path comes from the dialog's answer.
    if (path.has_filename()) request.proposed_name = platform::lossy_utf8(path.filename().string());
    auto answer = desktop.file_dialog(request);
    // The order of the tests matters: the outer result, then the optional inside it, then the
    // list, because front() on an empty list is undefined. All three cases look the same to the
    // caller, and only the first item is used if there are several.
    if (!answer || !*answer || (*answer)->empty()) return std::nullopt;
    auto chosen = platform::dialog_item_path((*answer)->front());
    if (!chosen) return std::nullopt;
    return *chosen;
}

} // namespace sandbox_access
