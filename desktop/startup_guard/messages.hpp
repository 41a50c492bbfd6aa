// The start-up dialogs' texts in the six interface languages, and the language of this user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace startup_guard {

/// The interface language.
enum class Lang { English = 0, French = 1, German = 2, Spanish = 3, Italian = 4, Japanese = 5 };

/// The message keys, in table order.
enum class Msg {
    data_missing_title,
    data_missing_body,
    disk_absent_title,
    disk_absent_body,
    btn_locate,
    btn_retry,
    btn_report,
    btn_start_over,
    btn_quit,
    pick_data_folder,
    no_database_here,
    start_over_confirm,
    btn_start_empty,
    btn_cancel,
    btn_continue,
    report_email_prompt,
    report_email_invalid,
    report_description_prompt,
    report_sent,
    report_failed,
    save_choice_failed,
    cannot_create_folder,
    access_denied_title,
    access_denied_body,
    btn_privacy_settings,
    controlled_folder_access_note,
    already_running_title,
    already_running_body,
    not_writable_title,
    not_writable_body,
    not_writable_existing_note,
    btn_choose_folder,
    btn_use_app_folder,
    pick_storage_folder,
    not_writable_either,
    models_disk_absent_title,
    models_missing_title,
    models_missing_body,
    pick_resources_folder,
    no_models_here,
    btn_download_internal,
    download_again_confirm,
    btn_download_again,
    moving_models_note,
};
inline constexpr int message_count = 44;

/// The text of `key` in `lang`. Never fails: every key exists in every language.
std::string_view tr(Lang lang, Msg key);

/// The key's name as written in the table ("btn_quit"...).
std::string_view key_name(Msg key);

/// `text` with every `{name}` replaced by `value` (plain text replacement).
std::string fill(std::string_view text, std::string_view name, std::string_view value);

/// The language from a locale name such as "fr_CA.UTF-8" (first two letters, any case);
/// English for anything else.
Lang lang_from_locale(std::string_view locale);

/// The language from LC_ALL, else LC_MESSAGES, else LANG (the first that is set and not empty).
Lang ui_lang_from_env();

} // namespace startup_guard
