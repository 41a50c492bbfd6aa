// Menu labels, language and source, the menu tree, and the graphics-fallback notice.
#include "desktop/shell/app_menu.hpp"

#include "core/common/text.hpp"

#include <array>
#include <mutex>

namespace app_menu {

namespace {

// MENU_STATE: one lock for the language and the reference source.
std::mutex menu_lang_mutex;
// Guarded by menu_lang_mutex. remember_lang is its one writer and stores normalised codes, so the
// value is one of the six supported codes at any time, including before the first report.
std::string menu_lang_value = "en";
// Guarded by the same mutex. It holds the reported text as it came, which may be an empty string
// or an unknown source; get_info_again_text copes with both.
std::optional<std::string> menu_ref_source;

// One language of the notice. `code` must be lower case, since it is compared with lower-cased
// input. The table built from this type doubles as the list of languages normalize_lang accepts,
// so a new row also needs a Labels table and a branch in labels(), or its menu would appear in
// English. The English row stays first because gpu_notice falls back to index 0.
struct GpuNoticeTexts {
    std::string_view code;
    std::string_view title;
    std::string_view first;
    std::string_view remembered;
};

// Two paragraphs per body, one blank line between them.
constexpr std::array<GpuNoticeTexts, 6> GPU_NOTICES{{
    {"en", "Graphics performance limited",
     "This computer's graphics acceleration could not run species identification reliably. "
     "Wrenlo switches to the processor (CPU) automatically: identification works, just a little "
     "more slowly.\n\nYou can retry graphics acceleration in Settings \u25b8 \"Reset GPU "
     "acceleration\".",
     "Species identification ran into a problem with this computer's graphics acceleration and "
     "switched to the processor (CPU) automatically. The analysis carries on, a little more "
     "slowly.\n\nThis setting is kept for the next launches. You can retry graphics acceleration "
     "in Settings \u25b8 \"Reset GPU acceleration\"."},
    {"fr", "Performances graphiques limitées",
     "L'accélération graphique de cette machine n'a pas pu faire tourner l'identification des "
     "espèces de façon fiable. Wrenlo bascule automatiquement sur le processeur (CPU) : "
     "l'identification fonctionne, juste un peu plus lentement.\n\nVous pouvez retenter "
     "l'accélération graphique dans Réglages \u25b8 « Réinitialiser l'accélération GPU ».",
     "L'identification des espèces a rencontré un problème avec l'accélération graphique de "
     "cette machine et a basculé automatiquement sur le processeur (CPU). L'analyse continue, un "
     "peu plus lentement.\n\nCe réglage est conservé pour les prochains lancements. Vous pouvez "
     "retenter l'accélération graphique dans Réglages \u25b8 « Réinitialiser l'accélération "
     "GPU »."},
    {"de", "Eingeschränkte Grafikleistung",
     "Die Grafikbeschleunigung dieses Computers konnte die Artbestimmung nicht zuverlässig "
     "ausführen. Wrenlo wechselt automatisch auf den Prozessor (CPU): Die Bestimmung "
     "funktioniert, nur etwas langsamer.\n\nSie können die Grafikbeschleunigung unter "
     "Einstellungen \u25b8 „GPU-Beschleunigung zurücksetzen“ erneut versuchen.",
     "Die Artbestimmung ist auf ein Problem mit der Grafikbeschleunigung dieses Computers "
     "gestoßen und automatisch auf den Prozessor (CPU) gewechselt. Die Analyse läuft weiter, "
     "etwas langsamer.\n\nDiese Einstellung bleibt für die nächsten Starts erhalten. Sie können "
     "die Grafikbeschleunigung unter Einstellungen \u25b8 „GPU-Beschleunigung zurücksetzen“ "
     "erneut versuchen."},
    {"es", "Rendimiento gráfico limitado",
     "La aceleración gráfica de este equipo no pudo ejecutar la identificación de especies de "
     "forma fiable. Wrenlo cambia automáticamente al procesador (CPU): la identificación "
     "funciona, solo un poco más despacio.\n\nPuede volver a probar la aceleración gráfica en "
     "Ajustes \u25b8 «Restablecer la aceleración GPU».",
     "La identificación de especies tuvo un problema con la aceleración gráfica de este equipo y "
     "cambió automáticamente al procesador (CPU). El análisis continúa, un poco más "
     "despacio.\n\nEste ajuste se conserva para los próximos inicios. Puede volver a probar la "
     "aceleración gráfica en Ajustes \u25b8 «Restablecer la aceleración GPU»."},
    {"it", "Prestazioni grafiche limitate",
     "L'accelerazione grafica di questo computer non è riuscita a eseguire in modo affidabile "
     "l'identificazione delle specie. Wrenlo passa automaticamente al processore (CPU): "
     "l'identificazione funziona, solo un po' più lentamente.\n\nPuoi riprovare l'accelerazione "
     "grafica in Impostazioni \u25b8 «Reimposta accelerazione GPU».",
     "L'identificazione delle specie ha incontrato un problema con l'accelerazione grafica di "
     "questo computer ed è passata automaticamente al processore (CPU). L'analisi prosegue, un "
     "po' più lentamente.\n\nQuesta impostazione viene mantenuta per i prossimi avvii. Puoi "
     "riprovare l'accelerazione grafica in Impostazioni \u25b8 «Reimposta accelerazione GPU»."},
    {"ja", "グラフィック性能の制限",
     "このコンピューターのグラフィックアクセラレーションでは種の識別を安定して実行できませんでした。"
     "Wrenlo は自動的にプロセッサー（CPU）に切り替えます。識別は動作しますが、少し遅くなります。"
     "\n\n「設定」\u25b8「GPU アクセラレーションをリセット」でグラフィックアクセラレーションを"
     "再試行できます。",
     "種の識別でこのコンピューターのグラフィックアクセラレーションに問題が発生したため、"
     "自動的にプロセッサー（CPU）に切り替えました。解析は少し遅くなりますが続行します。"
     "\n\nこの設定は次回以降の起動でも維持されます。「設定」\u25b8「GPU アクセラレーションを"
     "リセット」でグラフィックアクセラレーションを再試行できます。"},
}};

} // namespace

// The strings are matched to the fields of Labels by position alone. All fields have the same
// type, so a swapped pair still compiles and shows the wrong label, and a dropped string shifts
// the ones after it and leaves `terms` empty. A new field needs a string at the same place in all
// six tables. The tables stand outside the unnamed namespace because the header declares them
// extern.
const Labels EN{"About {app}", "Settings…", "Check for Updates…", "Quit {app}", "File",
                "Close Window", "Edit", "Undo", "Redo", "Cut", "Copy", "Paste", "Select All",
                "Deselect All", "View", "Make Text Bigger", "Make Text Smaller",
                "Make Text Normal Size", "Get Info Again", "Get Info Again with {source}",
                "Get Info", "Window", "Taxonomy Explorer", "Thesaurus Manager", "Minimize",
                "Maximize", "Help", "What's New…", "Documentation", "Terms of Service"};
const Labels FR{"À propos de {app}", "Réglages…", "Rechercher les mises à jour…", "Quitter {app}",
                "Fichier", "Fermer la fenêtre", "Édition", "Annuler", "Rétablir", "Couper",
                "Copier", "Coller", "Tout sélectionner", "Tout désélectionner", "Présentation",
                "Agrandir le texte", "Réduire le texte", "Taille de texte normale",
                "Rouvrir la fiche", "Rouvrir la fiche dans {source}", "Obtenir des infos sur",
                "Fenêtre", "Explorateur de taxonomie", "Gestionnaire de thésaurus",
                "Placer dans le Dock", "Agrandir", "Aide", "Nouveautés…", "Documentation",
                "Conditions d'utilisation"};
// Word order differs between languages: here the quit label begins with the token, in English it
// ends with it. That is why names are put in by replacing tokens and not by appending; "{app}
// beenden" with the name "Wrenlo" gives "Wrenlo beenden".
const Labels DE{"Über {app}", "Einstellungen …", "Nach Updates suchen …", "{app} beenden", "Ablage",
                "Fenster schließen", "Bearbeiten", "Widerrufen", "Wiederholen", "Ausschneiden",
                "Kopieren", "Einsetzen", "Alles auswählen", "Auswahl aufheben", "Darstellung",
                "Text vergrößern", "Text verkleinern", "Normale Textgröße", "Infos erneut öffnen",
                "Infos erneut öffnen in {source}", "Infos abrufen in", "Fenster",
                "Taxonomie-Explorer", "Thesaurus-Verwaltung", "Im Dock ablegen", "Maximieren",
                "Hilfe", "Neuigkeiten …", "Dokumentation", "Nutzungsbedingungen"};
const Labels ES{"Acerca de {app}", "Ajustes…", "Buscar actualizaciones…", "Salir de {app}",
                "Archivo", "Cerrar ventana", "Edición", "Deshacer", "Rehacer", "Cortar", "Copiar",
                "Pegar", "Seleccionar todo", "Anular selección", "Visualización",
                "Aumentar el texto", "Reducir el texto", "Tamaño de texto normal",
                "Volver a abrir la ficha", "Volver a abrir la ficha en {source}",
                "Obtener información en", "Ventana", "Explorador de taxonomía",
                "Gestor de tesauros", "Minimizar", "Maximizar", "Ayuda", "Novedades…",
                "Documentación", "Condiciones de uso"};
const Labels IT{"Informazioni su {app}", "Impostazioni…", "Controlla aggiornamenti…",
                "Esci da {app}", "File", "Chiudi finestra", "Modifica", "Annulla", "Ripeti",
                "Taglia", "Copia", "Incolla", "Seleziona tutto", "Deseleziona tutto", "Vista",
                "Ingrandisci testo", "Riduci testo", "Dimensioni testo normali",
                "Riapri la scheda", "Riapri la scheda in {source}", "Ottieni info in",
                "Finestra", "Esplora la tassonomia", "Gestione del thesaurus", "Contrai",
                "Ingrandisci", "Aiuto", "Novità…", "Documentazione", "Termini di servizio"};
// Both "{app}" and "{source}" come first in their labels here. The tokens must be kept letter for
// letter in a translation, or replace_all finds nothing and the label is shown without the name.
const Labels JA{"{app}について", "設定…", "アップデートを確認…", "{app}を終了", "ファイル",
                "ウインドウを閉じる", "編集", "取り消す", "やり直す", "カット", "コピー",
                "ペースト", "すべてを選択", "すべての選択を解除", "表示", "テキストを拡大",
                "テキストを縮小", "テキストを標準サイズに", "情報をもう一度開く",
                "{source}で情報をもう一度開く", "情報を取得", "ウインドウ", "分類エクスプローラ",
                "シソーラス管理", "しまう", "最大化", "ヘルプ", "新機能…", "ドキュメント",
                "利用規約"};

namespace {

// The reference sources of the "Get Info" submenu, in menu order.
constexpr std::pair<std::string_view, std::string_view> REF_SOURCES[] = {
    {"wikipedia", "Wikipedia"}, {"inaturalist", "iNaturalist"}, {"ebird", "eBird"}, {"gbif", "GBIF"}};

// The match is exact and case-sensitive: "ebird" gives "eBird", but "EBIRD", an empty string or
// any unknown source gives "Wikipedia". The views returned point at string literals, so they stay
// valid.
std::string_view source_display_name(std::string_view source) {
    for (const auto& [key, name] : REF_SOURCES)
        if (key == source && key != "wikipedia") return name;
    return "Wikipedia";
}

// Copies the text between matches and puts `by` in place of each token. The search goes on behind
// the token in the source text, so inserted text is never scanned again and a name that itself
// contains the token cannot cause a loop. `token` must not be empty, because `at` would then stop
// advancing. With "About {app}" the match is at 6, "About " and the name are copied, and `at`
// becomes 11.
std::string replace_all(std::string_view text, std::string_view token, std::string_view by) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t found = text.find(token, at);
        if (found == std::string_view::npos) {
            // `at` may equal the size of the text when a token ends it; substr then yields an
            // empty view and does not throw.
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, found - at);
        out += by;
        at = found + token.size();
    }
}

// An ordinary entry, told apart by its `id`; the kind keeps the default of shell::MenuItem.
// Without an accelerator argument the field is an empty string.
shell::MenuItem menu_item(std::string id, std::string_view label, std::string accelerator = {}) {
    shell::MenuItem item;
    item.id = std::move(id);
    item.label = std::string(label);
    item.accelerator = std::move(accelerator);
    return item;
}

// An entry identified by its `predefined` kind; no id is set. The label is still given, so that it
// follows the menu language.
shell::MenuItem predefined(shell::Predefined kind, std::string label) {
    shell::MenuItem item;
    item.kind = shell::MenuItem::Kind::predefined;
    item.predefined = kind;
    item.label = std::move(label);
    // A marker word in place of a key combination. build_menu clears it again for the About entry.
    item.accelerator = "platform";
    return item;
}

shell::MenuItem separator() {
    shell::MenuItem item;
    item.kind = shell::MenuItem::Kind::separator;
    return item;
}

// Takes the entries by value and moves them in, so the finished tree owns its children. Since the
// result is itself a MenuItem, submenus can be nested, as build_menu does with "get_info".
shell::MenuItem submenu(std::string id, std::string_view label, std::vector<shell::MenuItem> items) {
    shell::MenuItem menu;
    menu.kind = shell::MenuItem::Kind::submenu;
    menu.id = std::move(id);
    menu.label = std::string(label);
    menu.items = std::move(items);
    return menu;
}

} // namespace

// Reduces a locale name to a supported code: " FR_ca " is trimmed, cut to "FR", lowered to "fr"
// and found, while "pt-BR" becomes "pt", is not found and gives "en". Empty input and input that
// starts with a separator also end at "en".
std::string_view normalize_lang(std::string_view code) {
    std::string_view text = common::trim_unicode(code);
    const auto cut = text.find_first_of("_-");
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    const std::string lower = common::ascii_lower(text);
    for (const auto& notice : GPU_NOTICES)
        if (notice.code == lower) return notice.code;
    return "en";
}

// The comparison uses normalised codes, so "fr-CA" after "fr" reports no change. A first report of
// English also returns false, because "en" is the starting value, yet it still raises LANG_KNOWN;
// use lang_known() to learn whether a report has arrived.
bool remember_lang(std::string_view code) {
    const std::string_view normal = normalize_lang(code);
    std::lock_guard lock(menu_lang_mutex);
    const bool changed = menu_lang_value != normal;
    menu_lang_value = std::string(normal);
    // Raised after the value is stored and while the lock is held, so a thread that sees the flag
    // and then calls current_lang() gets a reported language and not the starting value.
    LANG_KNOWN.store(true);
    return changed;
}

// Returns a copy made under the lock; a reference could be read while remember_lang replaces the
// string.
std::string current_lang() {
    std::lock_guard lock(menu_lang_mutex);
    return menu_lang_value;
}

bool lang_known() {
    return LANG_KNOWN.load();
}

// Normalises the code itself, so callers may pass raw locale names. The reference is to a constant
// table and never expires.
const Labels& labels(std::string_view code) {
    const std::string_view lang = normalize_lang(code);
    if (lang == "fr") return FR;
    if (lang == "de") return DE;
    if (lang == "es") return ES;
    if (lang == "it") return IT;
    if (lang == "ja") return JA;
    return EN;
}

std::optional<std::string> current_ref_source() {
    std::lock_guard lock(menu_lang_mutex);
    return menu_ref_source;
}

// No check or normalisation happens here: an empty string is stored as a present value, so
// current_ref_source() then returns an empty text and not nullopt.
void remember_ref_source(std::string_view source) {
    std::lock_guard lock(menu_lang_mutex);
    menu_ref_source = std::string(source);
}

// An absent and an empty source both give the plain label. For "fr" and "gbif" the text "Rouvrir
// la fiche dans {source}" becomes "Rouvrir la fiche dans GBIF".
std::string get_info_again_text(std::string_view lang, const std::optional<std::string>& source) {
    const Labels& table = labels(lang);
    if (!source || source->empty()) return std::string(table.get_info_again);
    return replace_all(table.get_info_again_with, "{source}", source_display_name(*source));
}

std::string app_text(std::string_view text, std::string_view app_name) {
    return replace_all(text, "{app}", app_name);
}

// Works from its arguments alone and reads neither the stored language nor the stored source. A
// menu built earlier therefore does not follow remember_lang or remember_ref_source; it has to be
// built again with the new values.
shell::Menu build_menu(std::string_view app_name, std::string_view lang,
                       const std::optional<std::string>& source) {
    using shell::Predefined;
    const Labels& l = labels(lang);
    std::vector<shell::MenuItem> sources;
    // The ids are the prefix plus the source key, such as "ref_src_gbif". Whoever handles the
    // command can recover the key by removing "ref_src_", so prefix and keys must change together
    // with that code.
    for (const auto& [key, name] : REF_SOURCES)
        sources.push_back(menu_item("ref_src_" + std::string(key), name));

    shell::Menu menu;
    menu.submenus.push_back(submenu("file", l.file,
                                    {predefined(Predefined::close_window, std::string(l.close_window)),
                                     predefined(Predefined::quit, app_text(l.quit, app_name))}));
    // Undo, redo and the clipboard entries are predefined kinds, while the two selection entries
    // are ordinary items with ids and accelerators of their own.
    menu.submenus.push_back(submenu(
        "edit", l.edit,
        {predefined(Predefined::undo, std::string(l.undo)),
         predefined(Predefined::redo, std::string(l.redo)), separator(),
         predefined(Predefined::cut, std::string(l.cut)),
         predefined(Predefined::copy, std::string(l.copy)),
         predefined(Predefined::paste, std::string(l.paste)),
         menu_item("select_all_grid", l.select_all, "CmdOrCtrl+A"),
         menu_item("deselect_all_grid", l.deselect_all, "CmdOrCtrl+Shift+A")}));
    // The "ref_again" label is the one text in the tree that depends on `source`. The source
    // entries are moved into "get_info" here, so `sources` must not be used after this statement.
    menu.submenus.push_back(submenu(
        "view", l.view,
        {menu_item("text_bigger", l.text_bigger, "CmdOrCtrl+="),
         menu_item("text_smaller", l.text_smaller, "CmdOrCtrl+-"),
         menu_item("text_normal", l.text_normal, "CmdOrCtrl+0"), separator(),
         menu_item("ref_again", get_info_again_text(lang, source), "CmdOrCtrl+I"),
         submenu("get_info", l.get_info, std::move(sources))}));
    // The Window and Help submenus carry the reserved ids of the window and help menus.
    menu.submenus.push_back(submenu("__window_menu", l.window,
                                    {menu_item("taxonomy_explorer", l.taxonomy_explorer),
                                     menu_item("thesaurus_manager", l.thesaurus_manager),
                                     separator(),
                                     predefined(Predefined::minimize, std::string(l.minimize)),
                                     predefined(Predefined::maximize, std::string(l.maximize)),
                                     predefined(Predefined::close_window, std::string(l.close_window))}));
    // Kept in a variable because predefined() sets the "platform" marker, which has to be cleared
    // before the entry goes into the Help submenu.
    shell::MenuItem about = predefined(Predefined::about, app_text(l.about, app_name));
    about.accelerator.clear();
    menu.submenus.push_back(submenu("__help_menu", l.help,
                                    {about, menu_item("check_updates", l.check_updates),
                                     menu_item("open_settings", l.settings, "CmdOrCtrl+,"),
                                     menu_item("whats_new", l.whats_new),
                                     menu_item("documentation", l.documentation),
                                     menu_item("terms", l.terms)}));
    return menu;
}

std::pair<std::string, std::string> gpu_notice(std::string_view lang, bool remembered) {
    const std::string_view code = normalize_lang(lang);
    // normalize_lang returns a code from this same table or "en", which also has a row, so the
    // search finds a match for any input.
    for (const auto& notice : GPU_NOTICES)
        if (notice.code == code)
            return {std::string(notice.title),
                    std::string(remembered ? notice.remembered : notice.first)};
    return {std::string(GPU_NOTICES[0].title), std::string(GPU_NOTICES[0].first)};
}

} // namespace app_menu
