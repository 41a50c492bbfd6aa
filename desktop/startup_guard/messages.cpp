// The message table: one row per key, one column per language (English, French, German, Spanish,
// Italian, Japanese). Placeholders in braces are filled by the caller.
#include "desktop/startup_guard/messages.hpp"

#include <array>
#include <cctype>
#include <cstdlib>

namespace startup_guard {

namespace {

// One message in all its languages. The rows are constant data made of string literals, so the
// views and references handed out by the functions below stay valid until the program ends, and
// callers need not copy them to keep them.
struct Row {
    // Names the message next to its texts, for the reader of the table. The lookup does not
    // compare it: row_of goes by position. Each row must therefore stand at the position given by
    // the numeric value of its key, and a key added in the middle of Msg needs its row at the same
    // place in the table.
    Msg key;
    // The key's spelling as text, returned by key_name. It is written by hand beside the key, so
    // renaming a key means changing both.
    const char *name;
    // One text per language, indexed by the numeric value of Lang. The order is therefore fixed:
    // English, French, German, Spanish, Italian, Japanese. A seventh text does not compile, but a
    // row with fewer than six does, and its remaining entries are null pointers, from which tr()
    // must not build a view. A new language needs a larger array, a text in each row and a branch
    // in lang_from_locale.
    std::array<const char *, 6> text;
};

// clang-format off
const Row rows[] = {
{Msg::data_missing_title, "data_missing_title", {
    "The Wrenlo folder cannot be found: {path}",
    "Le dossier Wrenlo est introuvable : {path}",
    "Der Wrenlo-Ordner wurde nicht gefunden: {path}",
    "No se encuentra la carpeta de Wrenlo: {path}",
    "Impossibile trovare la cartella di Wrenlo: {path}",
    "Wrenlo のフォルダーが見つかりません: {path}"}},
{Msg::data_missing_body, "data_missing_body", {
    "Wrenlo has created nothing. If you moved this folder, show Wrenlo its new location with Locate…",
    "Wrenlo n'a rien créé. Si vous avez déplacé ce dossier, indiquez son nouvel emplacement avec Localiser…",
    "Wrenlo hat nichts angelegt. Wenn Sie diesen Ordner verschoben haben, zeigen Sie Wrenlo mit Suchen… seinen neuen Ort.",
    "Wrenlo no ha creado nada. Si ha movido esta carpeta, indique a Wrenlo su nueva ubicación con Localizar…",
    "Wrenlo non ha creato nulla. Se hai spostato questa cartella, indica a Wrenlo la nuova posizione con Individua…",
    "Wrenlo は何も作成していません。このフォルダーを移動した場合は、「場所を指定…」で新しい場所を Wrenlo に教えてください。"}},
{Msg::disk_absent_title, "disk_absent_title", {
    "The disk {disk} is not connected",
    "Le disque {disk} n'est pas branché",
    "Das Laufwerk {disk} ist nicht angeschlossen",
    "El disco {disk} no está conectado",
    "Il disco {disk} non è collegato",
    "ディスク {disk} が接続されていません"}},
{Msg::disk_absent_body, "disk_absent_body", {
    "The Wrenlo folder is on this disk: {path}\n\nConnect it, then click Retry. Wrenlo has created nothing.",
    "Le dossier Wrenlo se trouve sur ce disque : {path}\n\nBranchez-le, puis cliquez sur Réessayer. Wrenlo n'a rien créé.",
    "Der Wrenlo-Ordner liegt auf diesem Laufwerk: {path}\n\nSchließen Sie es an und klicken Sie dann auf Erneut versuchen. Wrenlo hat nichts angelegt.",
    "La carpeta de Wrenlo está en este disco: {path}\n\nConéctelo y haga clic en Reintentar. Wrenlo no ha creado nada.",
    "La cartella di Wrenlo si trova su questo disco: {path}\n\nCollegalo, poi fai clic su Riprova. Wrenlo non ha creato nulla.",
    "Wrenlo のフォルダーはこのディスクにあります: {path}\n\nディスクを接続してから「再試行」をクリックしてください。Wrenlo は何も作成していません。"}},
{Msg::btn_locate, "btn_locate", {
    "Locate…", "Localiser…", "Suchen…", "Localizar…", "Individua…", "場所を指定…"}},
{Msg::btn_retry, "btn_retry", {
    "Retry", "Réessayer", "Erneut versuchen", "Reintentar", "Riprova", "再試行"}},
{Msg::btn_report, "btn_report", {
    "Report a problem…", "Signaler un problème…", "Problem melden…", "Informar de un problema…",
    "Segnala un problema…", "問題を報告…"}},
{Msg::btn_start_over, "btn_start_over", {
    "Start over with an empty folder…", "Recommencer avec un dossier vide…",
    "Mit einem leeren Ordner neu beginnen…", "Empezar de nuevo con una carpeta vacía…",
    "Ricomincia con una cartella vuota…", "空のフォルダーで最初から始める…"}},
{Msg::btn_quit, "btn_quit", {
    "Quit", "Quitter", "Beenden", "Salir", "Esci", "終了"}},
{Msg::pick_data_folder, "pick_data_folder", {
    "Choose the Wrenlo folder (the one that contains wrenlo.duckdb)",
    "Choisissez le dossier Wrenlo (celui qui contient wrenlo.duckdb)",
    "Wählen Sie den Wrenlo-Ordner (den, der wrenlo.duckdb enthält)",
    "Elija la carpeta de Wrenlo (la que contiene wrenlo.duckdb)",
    "Scegli la cartella di Wrenlo (quella che contiene wrenlo.duckdb)",
    "Wrenlo のフォルダー(wrenlo.duckdb を含むフォルダー)を選んでください"}},
{Msg::no_database_here, "no_database_here", {
    "This folder holds no Wrenlo database (wrenlo.duckdb):\n{path}\n\nChoose the Wrenlo folder itself.",
    "Ce dossier ne contient pas de base Wrenlo (wrenlo.duckdb) :\n{path}\n\nChoisissez le dossier Wrenlo lui-même.",
    "Dieser Ordner enthält keine Wrenlo-Datenbank (wrenlo.duckdb):\n{path}\n\nWählen Sie den Wrenlo-Ordner selbst.",
    "Esta carpeta no contiene ninguna base de datos de Wrenlo (wrenlo.duckdb):\n{path}\n\nElija la propia carpeta de Wrenlo.",
    "Questa cartella non contiene un database di Wrenlo (wrenlo.duckdb):\n{path}\n\nScegli la cartella di Wrenlo stessa.",
    "このフォルダーには Wrenlo のデータベース(wrenlo.duckdb)がありません:\n{path}\n\nWrenlo のフォルダーそのものを選んでください。"}},
{Msg::start_over_confirm, "start_over_confirm", {
    "Start over with an empty folder?\n\nWrenlo will create an empty database in:\n{path}\n\nYour previous analyses will not be there. The missing folder is neither changed nor deleted.",
    "Recommencer avec un dossier vide ?\n\nWrenlo créera une base vide dans :\n{path}\n\nVos analyses précédentes n'y seront pas. Le dossier introuvable n'est ni modifié ni supprimé.",
    "Mit einem leeren Ordner neu beginnen?\n\nWrenlo legt eine leere Datenbank an in:\n{path}\n\nIhre bisherigen Analysen sind dort nicht enthalten. Der fehlende Ordner wird weder verändert noch gelöscht.",
    "¿Empezar de nuevo con una carpeta vacía?\n\nWrenlo creará una base de datos vacía en:\n{path}\n\nSus análisis anteriores no estarán allí. La carpeta que falta no se modifica ni se elimina.",
    "Ricominciare con una cartella vuota?\n\nWrenlo creerà un database vuoto in:\n{path}\n\nLe analisi precedenti non saranno lì. La cartella mancante non viene né modificata né eliminata.",
    "空のフォルダーで最初から始めますか?\n\nWrenlo は次の場所に空のデータベースを作成します:\n{path}\n\nこれまでの解析結果はそこにはありません。見つからないフォルダーは変更も削除もされません。"}},
{Msg::btn_start_empty, "btn_start_empty", {
    "Start empty", "Recommencer à vide", "Leer beginnen", "Empezar vacío", "Inizia da vuoto",
    "空で始める"}},
{Msg::btn_cancel, "btn_cancel", {
    "Cancel", "Annuler", "Abbrechen", "Cancelar", "Annulla", "キャンセル"}},
{Msg::btn_continue, "btn_continue", {
    "Continue", "Continuer", "Weiter", "Continuar", "Continua", "続行"}},
{Msg::report_email_prompt, "report_email_prompt", {
    "Your e-mail address, so that we can answer you:",
    "Votre adresse e-mail, pour que nous puissions vous répondre :",
    "Ihre E-Mail-Adresse, damit wir Ihnen antworten können:",
    "Su dirección de correo electrónico, para que podamos responderle:",
    "Il tuo indirizzo e-mail, così potremo risponderti:",
    "返信のため、メールアドレスを入力してください:"}},
{Msg::report_email_invalid, "report_email_invalid", {
    "This e-mail address does not look valid.",
    "Cette adresse e-mail ne semble pas valide.",
    "Diese E-Mail-Adresse scheint nicht gültig zu sein.",
    "Esta dirección de correo electrónico no parece válida.",
    "Questo indirizzo e-mail non sembra valido.",
    "このメールアドレスは有効ではないようです。"}},
{Msg::report_description_prompt, "report_description_prompt", {
    "Describe what happened (optional):",
    "Décrivez ce qui s'est passé (facultatif) :",
    "Beschreiben Sie, was passiert ist (optional):",
    "Describa lo que ha ocurrido (opcional):",
    "Descrivi cosa è successo (facoltativo):",
    "何が起きたかを説明してください(任意):"}},
{Msg::report_sent, "report_sent", {
    "Thank you, your report has been sent. We will answer you by e-mail.",
    "Merci, votre signalement a été envoyé. Nous vous répondrons par e-mail.",
    "Vielen Dank, Ihre Meldung wurde gesendet. Wir antworten Ihnen per E-Mail.",
    "Gracias, su informe se ha enviado. Le responderemos por correo electrónico.",
    "Grazie, la tua segnalazione è stata inviata. Ti risponderemo via e-mail.",
    "ありがとうございます。報告を送信しました。メールでご連絡します。"}},
{Msg::report_failed, "report_failed", {
    "The report could not be sent ({error}). Check the Internet connection and try again.",
    "Le signalement n'a pas pu être envoyé ({error}). Vérifiez la connexion Internet et réessayez.",
    "Die Meldung konnte nicht gesendet werden ({error}). Prüfen Sie die Internetverbindung und versuchen Sie es erneut.",
    "No se ha podido enviar el informe ({error}). Compruebe la conexión a Internet e inténtelo de nuevo.",
    "Impossibile inviare la segnalazione ({error}). Controlla la connessione a Internet e riprova.",
    "報告を送信できませんでした({error})。インターネット接続を確認して、もう一度お試しください。"}},
{Msg::save_choice_failed, "save_choice_failed", {
    "Wrenlo could not save this choice ({error}).",
    "Wrenlo n'a pas pu enregistrer ce choix ({error}).",
    "Wrenlo konnte diese Auswahl nicht speichern ({error}).",
    "Wrenlo no ha podido guardar esta elección ({error}).",
    "Wrenlo non è riuscito a salvare questa scelta ({error}).",
    "Wrenlo はこの選択を保存できませんでした({error})。"}},
{Msg::cannot_create_folder, "cannot_create_folder", {
    "Wrenlo cannot create its folder:\n{path}\n\n{error}",
    "Wrenlo ne peut pas créer son dossier :\n{path}\n\n{error}",
    "Wrenlo kann seinen Ordner nicht anlegen:\n{path}\n\n{error}",
    "Wrenlo no puede crear su carpeta:\n{path}\n\n{error}",
    "Wrenlo non può creare la sua cartella:\n{path}\n\n{error}",
    "Wrenlo はフォルダーを作成できません:\n{path}\n\n{error}"}},
{Msg::access_denied_title, "access_denied_title", {
    "Wrenlo is not allowed to open its folder: {path}",
    "Wrenlo n'a pas l'autorisation d'ouvrir son dossier : {path}",
    "Wrenlo darf seinen Ordner nicht öffnen: {path}",
    "Wrenlo no tiene permiso para abrir su carpeta: {path}",
    "Wrenlo non ha l'autorizzazione ad aprire la sua cartella: {path}",
    "Wrenlo にはフォルダーを開く権限がありません: {path}"}},
{Msg::access_denied_body, "access_denied_body", {
    "The folder is probably intact: the system is refusing access to it ({error}).\n\nCheck that the folder and the folders above it belong to your user account or allow it to read and write (owner and permissions), then click Retry. Wrenlo has created nothing.",
    "Le dossier est probablement intact : c'est le système qui en refuse l'accès ({error}).\n\nVérifiez que ce dossier et les dossiers qui le contiennent appartiennent à votre compte ou lui permettent la lecture et l'écriture (propriétaire et permissions), puis cliquez sur Réessayer. Wrenlo n'a rien créé.",
    "Der Ordner ist wahrscheinlich unversehrt: Das System verweigert den Zugriff darauf ({error}).\n\nPrüfen Sie, ob dieser Ordner und die übergeordneten Ordner Ihrem Benutzerkonto gehören oder ihm Lesen und Schreiben erlauben (Eigentümer und Berechtigungen), und klicken Sie dann auf Erneut versuchen. Wrenlo hat nichts angelegt.",
    "Probablemente la carpeta está intacta: el sistema deniega el acceso a ella ({error}).\n\nCompruebe que esta carpeta y las carpetas que la contienen pertenecen a su cuenta de usuario o le permiten leer y escribir (propietario y permisos) y haga clic en Reintentar. Wrenlo no ha creado nada.",
    "Probabilmente la cartella è intatta: è il sistema a negarne l'accesso ({error}).\n\nVerifica che questa cartella e le cartelle che la contengono appartengano al tuo account utente o gli consentano lettura e scrittura (proprietario e permessi), poi fai clic su Riprova. Wrenlo non ha creato nulla.",
    "フォルダーはおそらく無事です。システムがアクセスを拒否しています({error})。\n\nこのフォルダーと上位のフォルダーの所有者があなたのユーザーアカウントであるか、読み書きが許可されているか(所有者と権限)を確認してから「再試行」をクリックしてください。Wrenlo は何も作成していません。"}},
{Msg::btn_privacy_settings, "btn_privacy_settings", {
    "Open the Enclosing Folder…", "Ouvrir le dossier parent…", "Übergeordneten Ordner öffnen…",
    "Abrir la carpeta contenedora…", "Apri la cartella superiore…", "親フォルダーを開く…"}},
{Msg::controlled_folder_access_note, "controlled_folder_access_note", {
    "If this folder belongs to another user or its permissions do not allow your account to write, Wrenlo cannot write to it. Make your account its owner or give it write permission, then start Wrenlo again.",
    "Si ce dossier appartient à un autre utilisateur ou si ses permissions n'autorisent pas votre compte à y écrire, Wrenlo ne peut pas y écrire. Faites de votre compte son propriétaire ou donnez-lui le droit d'écriture, puis relancez Wrenlo.",
    "Wenn dieser Ordner einem anderen Benutzer gehört oder seine Berechtigungen Ihrem Konto das Schreiben nicht erlauben, kann Wrenlo nicht hineinschreiben. Machen Sie Ihr Konto zum Eigentümer oder geben Sie ihm Schreibrecht, und starten Sie Wrenlo dann erneut.",
    "Si esta carpeta pertenece a otro usuario o sus permisos no permiten escribir a su cuenta, Wrenlo no puede escribir en ella. Haga que su cuenta sea la propietaria o concédale permiso de escritura y vuelva a iniciar Wrenlo.",
    "Se questa cartella appartiene a un altro utente o i suoi permessi non consentono al tuo account di scrivere, Wrenlo non può scriverci. Rendi il tuo account proprietario o concedigli il permesso di scrittura, poi riavvia Wrenlo.",
    "このフォルダーが別のユーザーのものであるか、権限によりあなたのアカウントに書き込みが許可されていない場合、Wrenlo は書き込めません。あなたのアカウントを所有者にするか書き込み権限を与えてから、Wrenlo を再起動してください。"}},
{Msg::already_running_title, "already_running_title", {
    "Wrenlo is already running", "Wrenlo est déjà en cours d'exécution", "Wrenlo läuft bereits",
    "Wrenlo ya se está ejecutando", "Wrenlo è già in esecuzione", "Wrenlo はすでに実行中です"}},
{Msg::already_running_body, "already_running_body", {
    "Wrenlo's database is open in another instance of the app.\n\nQuit the other Wrenlo instance, then start it again.",
    "La base de données de Wrenlo est ouverte par une autre instance de l'application.\n\nQuittez l'autre instance de Wrenlo, puis relancez.",
    "Die Datenbank von Wrenlo ist in einer anderen Instanz der App geöffnet.\n\nBeenden Sie die andere Wrenlo-Instanz und starten Sie Wrenlo dann erneut.",
    "La base de datos de Wrenlo está abierta en otra instancia de la aplicación.\n\nCierre la otra instancia de Wrenlo y vuelva a iniciarlo.",
    "Il database di Wrenlo è aperto in un'altra istanza dell'app.\n\nChiudi l'altra istanza di Wrenlo, poi riavvialo.",
    "Wrenlo のデータベースは別のインスタンスで開かれています。\n\nもう一方の Wrenlo を終了してから、もう一度起動してください。"}},
{Msg::not_writable_title, "not_writable_title", {
    "Wrenlo cannot write to its folder", "Wrenlo ne peut pas écrire dans son dossier",
    "Wrenlo kann nicht in seinen Ordner schreiben", "Wrenlo no puede escribir en su carpeta",
    "Wrenlo non può scrivere nella sua cartella", "Wrenlo はフォルダーに書き込めません"}},
{Msg::not_writable_body, "not_writable_body", {
    "The system refuses to write there ({error}). Choose where Wrenlo should keep its data: a folder of your choice, or the app's own data folder:\n{fallback}",
    "Le système refuse d'y écrire ({error}). Choisissez où Wrenlo doit stocker ses données : un dossier de votre choix, ou le dossier de données de l'application :\n{fallback}",
    "Das System verweigert dort das Schreiben ({error}). Wählen Sie, wo Wrenlo seine Daten speichern soll: in einem Ordner Ihrer Wahl oder im eigenen Datenordner der App:\n{fallback}",
    "El sistema no permite escribir allí ({error}). Elija dónde debe guardar Wrenlo sus datos: en una carpeta de su elección o en la carpeta de datos propia de la aplicación:\n{fallback}",
    "Il sistema non consente di scrivere lì ({error}). Scegli dove Wrenlo deve conservare i suoi dati: una cartella a tua scelta o la cartella dati dell'app:\n{fallback}",
    "システムがそこへの書き込みを拒否しています({error})。Wrenlo のデータの保存先を選んでください。任意のフォルダー、またはアプリ専用のデータフォルダー:\n{fallback}"}},
{Msg::not_writable_existing_note, "not_writable_existing_note", {
    "The analyses already in that folder are neither changed nor deleted; a new location starts empty. If you allow Wrenlo to write to that folder, click {retry} to get them back.",
    "Les analyses déjà présentes dans ce dossier ne sont ni modifiées ni supprimées ; un nouvel emplacement démarre vide. Si vous autorisez Wrenlo à écrire dans ce dossier, cliquez sur {retry} pour les retrouver.",
    "Die Analysen in diesem Ordner werden weder verändert noch gelöscht; ein neuer Ort beginnt leer. Wenn Sie Wrenlo das Schreiben in diesen Ordner erlauben, klicken Sie auf {retry}, um sie zurückzuerhalten.",
    "Los análisis que ya están en esa carpeta no se modifican ni se eliminan; una nueva ubicación empieza vacía. Si permite que Wrenlo escriba en esa carpeta, haga clic en {retry} para recuperarlos.",
    "Le analisi già presenti in quella cartella non vengono né modificate né eliminate; una nuova posizione parte vuota. Se consenti a Wrenlo di scrivere in quella cartella, fai clic su {retry} per ritrovarle.",
    "そのフォルダーにある解析結果は変更も削除もされません。新しい場所は空の状態から始まります。Wrenlo にそのフォルダーへの書き込みを許可した場合は、{retry} をクリックすると元に戻ります。"}},
{Msg::btn_choose_folder, "btn_choose_folder", {
    "Choose a Folder…", "Choisir un dossier…", "Ordner wählen…", "Elegir una carpeta…",
    "Scegli una cartella…", "フォルダーを選ぶ…"}},
{Msg::btn_use_app_folder, "btn_use_app_folder", {
    "Use the App's Data Folder", "Utiliser le dossier de données de l'application",
    "Datenordner der App verwenden", "Usar la carpeta de datos de la aplicación",
    "Usa la cartella dati dell'app", "アプリのデータフォルダーを使う"}},
{Msg::pick_storage_folder, "pick_storage_folder", {
    "Choose where Wrenlo will keep its data", "Choisissez où Wrenlo stockera ses données",
    "Wählen Sie, wo Wrenlo seine Daten speichern soll", "Elija dónde guardará Wrenlo sus datos",
    "Scegli dove Wrenlo conserverà i suoi dati", "Wrenlo のデータの保存先を選んでください"}},
{Msg::not_writable_either, "not_writable_either", {
    "Wrenlo cannot write to this folder either:\n{path}\n\n{error}\n\nChoose another one.",
    "Wrenlo ne peut pas écrire non plus dans ce dossier :\n{path}\n\n{error}\n\nChoisissez-en un autre.",
    "Wrenlo kann auch in diesen Ordner nicht schreiben:\n{path}\n\n{error}\n\nWählen Sie einen anderen.",
    "Wrenlo tampoco puede escribir en esta carpeta:\n{path}\n\n{error}\n\nElija otra.",
    "Wrenlo non può scrivere nemmeno in questa cartella:\n{path}\n\n{error}\n\nScegline un'altra.",
    "Wrenlo はこのフォルダーにも書き込めません:\n{path}\n\n{error}\n\n別のフォルダーを選んでください。"}},
{Msg::models_disk_absent_title, "models_disk_absent_title", {
    "The disk {disk} that holds Wrenlo's models is not connected",
    "Le disque {disk} qui contient les modèles de Wrenlo n'est pas branché",
    "Das Laufwerk {disk} mit den Modellen von Wrenlo ist nicht angeschlossen",
    "El disco {disk} que contiene los modelos de Wrenlo no está conectado",
    "Il disco {disk} che contiene i modelli di Wrenlo non è collegato",
    "Wrenlo のモデルが入っているディスク {disk} が接続されていません"}},
{Msg::models_missing_title, "models_missing_title", {
    "Wrenlo's models folder cannot be found: {path}",
    "Le dossier des modèles de Wrenlo est introuvable : {path}",
    "Der Modellordner von Wrenlo wurde nicht gefunden: {path}",
    "No se encuentra la carpeta de modelos de Wrenlo: {path}",
    "Impossibile trovare la cartella dei modelli di Wrenlo: {path}",
    "Wrenlo のモデルフォルダーが見つかりません: {path}"}},
{Msg::models_missing_body, "models_missing_body", {
    "The identification models and the relief (about 4 GB) are stored in:\n{path}\n\nConnect the disk, then click Retry, or show Wrenlo their new location. Wrenlo downloads nothing without your consent.",
    "Les modèles d'identification et le relief (environ 4 Go) sont rangés dans :\n{path}\n\nBranchez le disque puis cliquez sur Réessayer, ou indiquez leur nouvel emplacement. Wrenlo ne télécharge rien sans votre accord.",
    "Die Erkennungsmodelle und das Relief (etwa 4 GB) liegen in:\n{path}\n\nSchließen Sie das Laufwerk an und klicken Sie auf Erneut versuchen, oder zeigen Sie Wrenlo ihren neuen Ort. Wrenlo lädt nichts ohne Ihre Zustimmung herunter.",
    "Los modelos de identificación y el relieve (unos 4 GB) están guardados en:\n{path}\n\nConecte el disco y haga clic en Reintentar, o indique a Wrenlo su nueva ubicación. Wrenlo no descarga nada sin su consentimiento.",
    "I modelli di identificazione e il rilievo (circa 4 GB) sono conservati in:\n{path}\n\nCollega il disco e fai clic su Riprova, oppure indica a Wrenlo la loro nuova posizione. Wrenlo non scarica nulla senza il tuo consenso.",
    "識別モデルと地形データ(約 4 GB)の保存先:\n{path}\n\nディスクを接続して「再試行」をクリックするか、新しい場所を Wrenlo に教えてください。Wrenlo はあなたの同意なしに何もダウンロードしません。"}},
{Msg::pick_resources_folder, "pick_resources_folder", {
    "Choose the Wrenlo resources folder (the one that contains « models »)",
    "Choisissez le dossier des ressources Wrenlo (celui qui contient « models »)",
    "Wählen Sie den Ressourcenordner von Wrenlo (den, der « models » enthält)",
    "Elija la carpeta de recursos de Wrenlo (la que contiene « models »)",
    "Scegli la cartella delle risorse di Wrenlo (quella che contiene « models »)",
    "Wrenlo のリソースフォルダー(« models » を含むフォルダー)を選んでください"}},
{Msg::no_models_here, "no_models_here", {
    "This folder holds no « models » folder:\n{path}\n\nChoose the « Wrenlo Resources » folder itself.",
    "Ce dossier ne contient pas de dossier « models » :\n{path}\n\nChoisissez le dossier « Wrenlo Resources » lui-même.",
    "Dieser Ordner enthält keinen Ordner « models »:\n{path}\n\nWählen Sie den Ordner « Wrenlo Resources » selbst.",
    "Esta carpeta no contiene ninguna carpeta « models »:\n{path}\n\nElija la propia carpeta « Wrenlo Resources ».",
    "Questa cartella non contiene una cartella « models »:\n{path}\n\nScegli la cartella « Wrenlo Resources » stessa.",
    "このフォルダーには « models » フォルダーがありません:\n{path}\n\n« Wrenlo Resources » フォルダーそのものを選んでください。"}},
{Msg::btn_download_internal, "btn_download_internal", {
    "Download again to the internal disk…", "Télécharger à nouveau sur le disque interne…",
    "Erneut auf das interne Laufwerk herunterladen…", "Descargar de nuevo en el disco interno…",
    "Scarica di nuovo sul disco interno…", "内蔵ディスクに再ダウンロード…"}},
{Msg::download_again_confirm, "download_again_confirm", {
    "Download the models again (about 4 GB) to the default folder?\n\n{path}\n\nThe missing folder is neither changed nor deleted.",
    "Télécharger à nouveau les modèles (environ 4 Go) dans le dossier par défaut ?\n\n{path}\n\nLe dossier introuvable n'est ni modifié ni supprimé.",
    "Die Modelle (etwa 4 GB) erneut in den Standardordner herunterladen?\n\n{path}\n\nDer fehlende Ordner wird weder verändert noch gelöscht.",
    "¿Descargar de nuevo los modelos (unos 4 GB) en la carpeta predeterminada?\n\n{path}\n\nLa carpeta que falta no se modifica ni se elimina.",
    "Scaricare di nuovo i modelli (circa 4 GB) nella cartella predefinita?\n\n{path}\n\nLa cartella mancante non viene né modificata né eliminata.",
    "モデル(約 4 GB)を既定のフォルダーに再ダウンロードしますか?\n\n{path}\n\n見つからないフォルダーは変更も削除もされません。"}},
{Msg::btn_download_again, "btn_download_again", {
    "Download again", "Télécharger à nouveau", "Erneut herunterladen", "Descargar de nuevo",
    "Scarica di nuovo", "再ダウンロード"}},
{Msg::moving_models_note, "moving_models_note", {
    "Wrenlo is moving its models to {path}. This launch may take a few minutes.",
    "Wrenlo déplace ses modèles vers {path}. Ce lancement peut prendre quelques minutes.",
    "Wrenlo verschiebt seine Modelle nach {path}. Dieser Start kann einige Minuten dauern.",
    "Wrenlo está moviendo sus modelos a {path}. Este inicio puede tardar unos minutos.",
    "Wrenlo sta spostando i suoi modelli in {path}. Questo avvio può richiedere alcuni minuti.",
    "Wrenlo はモデルを {path} に移動しています。今回の起動には数分かかることがあります。"}},
};
// clang-format on

static_assert(std::size(rows) == message_count);

// The single place where a key becomes a row, shared by tr and key_name. It returns a reference
// into the table, so nothing is copied. The static_assert above ensures that there are as many
// rows as messages, but it says nothing about their order: two exchanged rows still compile, and
// each key then shows the other's text.
const Row &row_of(Msg key) {
    // Plain array indexing without a range check, so `key` must be one of the declared messages.
    // Value 0 reads the first row, data_missing_title, and value 4 reads the fifth, btn_locate.
    return rows[static_cast<int>(key)];
}

} // namespace

// Returns the text exactly as it stands in the table, with placeholders such as {path} still in
// it. A message with placeholders has to go through fill() before it is shown. The view covers a
// whole literal and needs no release.
std::string_view tr(Lang lang, Msg key) {
    // Row by message, then column by language: btn_quit is the ninth row, and column 2 of it is
    // the German "Beenden". The column is not range-checked either, so `lang` must be one of the
    // six languages of the table.
    return row_of(key).text[static_cast<int>(lang)];
}

// Does not depend on the language, which makes it suitable for identifying a message where its
// translated text would vary from user to user.
std::string_view key_name(Msg key) {
    return row_of(key).name;
}

// Replaces each {name} in `text` by `value` and returns a new string; the input is not changed.
// Placeholders with other names stay as they are, so a message with two of them is filled by
// nesting two calls. The outer call then also searches the value inserted by the inner one. If the
// placeholder does not occur, the result is a plain copy of the text.
std::string fill(std::string_view text, std::string_view name, std::string_view value) {
    std::string pattern;
    // The braces are part of what is searched for, so callers pass the bare name: "path" becomes
    // "{path}". The match is exact, including upper and lower case, and the word path without
    // braces is left alone.
    pattern.append("{").append(name).append("}");
    std::string out;
    // Start of the part of `text` not yet copied. It only moves forward and does not pass the end
    // of the text, which the substr call below needs, because substr throws when its start lies
    // beyond the end.
    std::size_t pos = 0;
    while (true) {
        // Searches the original text and not `out`. A value that itself contains the placeholder
        // is therefore inserted as it is and not expanded again, which could otherwise go on
        // without end.
        auto hit = text.find(pattern, pos);
        // Copies the text in front of the hit. Without a hit, `hit` is npos and the length is
        // huge, but substr cuts it to what is left, so the same line copies the tail as well.
        out.append(text.substr(pos, hit - pos));
        // Must come after the append above. Leaving the loop before it would lose everything
        // behind the last placeholder, or the whole text if there is none.
        if (hit == std::string_view::npos) break;
        out.append(value);
        // Continues behind the placeholder. In "The disk {disk} is not connected" the hit is at 9
        // and the pattern has 6 characters, so the search goes on at 15. With the value USB, `out`
        // holds "The disk USB" at this point, and the next round adds " is not connected" and
        // stops. The pattern has at least its two braces, so each round moves on even with an
        // empty name.
        pos = hit + pattern.size();
    }
    return out;
}

// Decides by the first two characters alone. Territory, encoding and modifier play no part: "fr",
// "fr_CA.UTF-8" and "FR" all give French. There is always a result, because whatever has no column
// in the message table ends as English.
Lang lang_from_locale(std::string_view locale) {
    // An empty locale or the single letter "C" is too short to hold a language code. Past this
    // line the two characters taken below are sure to exist.
    if (locale.size() < 2) return Lang::English;
    std::string two;
    // Lowers the case so that the comparisons need a single spelling. The cast to unsigned char is
    // required: tolower is undefined for a negative value other than EOF, and a plain char outside
    // ASCII can be negative.
    for (char c : locale.substr(0, 2))
        two += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The codes compared here must stay in step with the columns of the table. English needs no
    // branch of its own, because "en" reaches the final return.
    if (two == "fr") return Lang::French;
    if (two == "de") return Lang::German;
    if (two == "es") return Lang::Spanish;
    if (two == "it") return Lang::Italian;
    if (two == "ja") return Lang::Japanese;
    // Also reached by "C.UTF-8", whose first two characters are "c.", by "POSIX", and by languages
    // without a translation, such as "pt_BR".
    return Lang::English;
}

// Used where no dialog program can be asked for the language, as in NoDisplayDialogs. It reads the
// environment on each call and stores nothing; Context::language() keeps the answer for the
// start-up questions.
Lang ui_lang_from_env() {
    // The usual POSIX precedence for messages: LC_ALL overrides LC_MESSAGES, and LANG is the
    // fallback for both. Changing the order would make these dialogs differ from other programs in
    // the same session.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        // An empty variable is passed over as if it were not set. The first one with content
        // decides alone, even when its language has no translation: LC_ALL=pt_BR.UTF-8 with
        // LANG=fr_FR.UTF-8 gives English, not French.
        if (value && *value) return lang_from_locale(value);
    }
    // None of the three variables has a value, which can happen when the program is started with a
    // bare environment.
    return Lang::English;
}

} // namespace startup_guard
