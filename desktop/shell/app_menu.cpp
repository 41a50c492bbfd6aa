// Menu language and the graphics-fallback notice.
#include "desktop/shell/app_menu.hpp"

#include "core/common/text.hpp"

#include <array>
#include <mutex>

namespace app_menu {

namespace {

std::mutex menu_lang_mutex;
std::string menu_lang_value = "en";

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

std::string_view normalize_lang(std::string_view code) {
    std::string_view text = common::trim_ascii(code);
    const auto cut = text.find_first_of("_-");
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    const std::string lower = common::ascii_lower(text);
    for (const auto& notice : GPU_NOTICES)
        if (notice.code == lower) return notice.code;
    return "en";
}

bool remember_lang(std::string_view code) {
    const std::string_view normal = normalize_lang(code);
    std::lock_guard lock(menu_lang_mutex);
    const bool changed = menu_lang_value != normal;
    menu_lang_value = std::string(normal);
    LANG_KNOWN.store(true);
    return changed;
}

std::string current_lang() {
    std::lock_guard lock(menu_lang_mutex);
    return menu_lang_value;
}

bool lang_known() {
    return LANG_KNOWN.load();
}

std::pair<std::string, std::string> gpu_notice(std::string_view lang, bool remembered) {
    const std::string_view code = normalize_lang(lang);
    for (const auto& notice : GPU_NOTICES)
        if (notice.code == code)
            return {std::string(notice.title),
                    std::string(remembered ? notice.remembered : notice.first)};
    return {std::string(GPU_NOTICES[0].title), std::string(GPU_NOTICES[0].first)};
}

} // namespace app_menu
