// The one route table of the local API: every path, its methods and handlers, the body limits,
// the partner API under "/v1", and the request layers in order. A path whose subsystem is not
// built yet answers 501 through `not_implemented` until that subsystem replaces it here.
#include "desktop/server/routes.hpp"

#include "desktop/batch/batch_control.hpp"
#include "desktop/batch/batch_progress.hpp"
#include "desktop/batch/batch_status.hpp"
#include "desktop/models/bioclip_skip_pending.hpp"
#include "desktop/rerun/reacquire_route.hpp"
#include "desktop/models/regate_routes.hpp"
#include "desktop/rerun/rerun_routes.hpp"
#include "desktop/browse/browse_shots.hpp"
#include "desktop/browse/collection_routes.hpp"
#include "desktop/browse/filter_options.hpp"
#include "desktop/browse/image_ids.hpp"
#include "desktop/browse/recent_analyses.hpp"
#include "desktop/browse/tree_route.hpp"
#include "desktop/detections/batch_validate.hpp"
#include "desktop/detections/box_edit.hpp"
#include "desktop/detections/delete_detection.hpp"
#include "desktop/detections/detection_breed.hpp"
#include "desktop/detections/detection_form_routes.hpp"
#include "desktop/detections/detection_keywords.hpp"
#include "desktop/detections/images_no_detections.hpp"
#include "desktop/detections/list_detections.hpp"
#include "desktop/detections/manual_detection.hpp"
#include "desktop/detections/reclassify.hpp"
#include "desktop/detections/refine.hpp"
#include "desktop/detections/restore_detection.hpp"
#include "desktop/detections/validate_detection.hpp"
#include "desktop/diagnostics/debug_routes.hpp"
#include "desktop/diagnostics/dev_metrics.hpp"
#include "desktop/diagnostics/diagnostics_snapshot.hpp"
#include "desktop/diagnostics/perf_snapshot.hpp"
#include "desktop/diagnostics/testbench_compare.hpp"
#include "desktop/diagnostics/testbench_routes.hpp"
#include "desktop/geography/geo_routes.hpp"
#include "desktop/geography/location_routes.hpp"
#include "desktop/geography/places_view.hpp"
#include "desktop/geography/trip_import_routes.hpp"
#include "desktop/geography/trip_routes.hpp"
#include "desktop/geography/trip_suggest_routes.hpp"
#include "desktop/geography/trip_track_route.hpp"
#include "desktop/google/google_routes.hpp"
#include "desktop/google/google_source.hpp"
#include "desktop/keywords/pending_actions.hpp"
#include "desktop/lrcloud/cloud_routes.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/lrcloud/connected_sources.hpp"
#include "desktop/lrcloud/lrcloud_source.hpp"
#include "desktop/home/stacks/stacks_routes.hpp"
#include "desktop/ingest/identify.hpp"
#include "desktop/keywords/audit_routes.hpp"
#include "desktop/keywords/delivery_seams.hpp"
#include "desktop/keywords/keyword_check_routes.hpp"
#include "desktop/keywords/keyword_debug.hpp"
#include "desktop/keywords/keyword_rewrite.hpp"
#include "desktop/keywords/keyword_rewrite_routes.hpp"
#include "desktop/keywords/lr_keyword_import_routes.hpp"
#include "desktop/keywords/pending_keywords.hpp"
#include "desktop/keywords/thesaurus_routes.hpp"
#include "desktop/lightroom/heartbeat.hpp"
#include "desktop/lightroom/lightroom_routes.hpp"
#include "desktop/lightroom/lr_scope_routes.hpp"
#include "desktop/lightroom/open_routes.hpp"
#include "desktop/metadata/file_sync_status.hpp"
#include "desktop/metadata/image_metadata.hpp"
#include "desktop/metadata/lr_fields.hpp"
#include "desktop/metadata/metadata_catchup.hpp"
#include "desktop/metadata/photo_sidecars.hpp"
#include "desktop/metadata/sync_fields.hpp"
#include "desktop/metadata/sync_preview.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/mobile/mobile_routes.hpp"
#include "desktop/models/admin_encoder.hpp"
#include "desktop/models/aesthetics_recompute.hpp"
#include "desktop/models/breed_routes.hpp"
#include "desktop/models/focus_advanced_routes.hpp"
#include "desktop/models/insect_index_routes.hpp"
#include "desktop/models/models_download.hpp"
#include "desktop/models/models_status.hpp"
#include "desktop/models/packs.hpp"
#include "desktop/page/open_external.hpp"
#include "desktop/page/shell_routes.hpp"
#include "desktop/page/system_icon.hpp"
#include "desktop/reports/report_bug_routes.hpp"
#include "desktop/server/browser_guard.hpp"
#include "desktop/server/compression.hpp"
#include "desktop/server/health.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/request_journal.hpp"
#include "desktop/server/request_log.hpp"
#include "desktop/settings/backup_routes.hpp"
#include "desktop/settings/rating_signal.hpp"
#include "desktop/settings/reset_routes.hpp"
#include "desktop/settings/settings_object.hpp"
#include "desktop/settings/settings_update.hpp"
#include "desktop/settings/storage_routes.hpp"
#include "desktop/settings/usage_stats_routes.hpp"
#include "desktop/share/recap_route.hpp"
#include "desktop/share/share_card_routes.hpp"
#include "desktop/share/share_document_routes.hpp"
#include "desktop/share/share_export.hpp"
#include "desktop/share/share_subject.hpp"
#include "desktop/share/share_thumbs.hpp"
#include "desktop/share/share_top_route.hpp"
#include "desktop/share/travel_route.hpp"
#include "desktop/sources/apple_routes.hpp"
#include "desktop/sources/capture_date_routes.hpp"
#include "desktop/sources/catalog_remove.hpp"
#include "desktop/sources/catalogs.hpp"
#include "desktop/sources/independent_drop.hpp"
#include "desktop/sources/open_in_photolab.hpp"
#include "desktop/sources/preview_coverage_route.hpp"
#include "desktop/sources/session_list.hpp"
#include "desktop/sources/session_orphans.hpp"
#include "desktop/sources/source_add.hpp"
#include "desktop/sources/source_exclusion.hpp"
#include "desktop/sources/source_report.hpp"
#include "desktop/sources/source_scope.hpp"
#include "desktop/sources/source_tree.hpp"
#include "desktop/stats/families_routes.hpp"
#include "desktop/stats/gear_routes.hpp"
#include "desktop/stats/iucn_routes.hpp"
#include "desktop/stats/species_cards_routes.hpp"
#include "desktop/stats/stats_routes.hpp"
#include "desktop/stats/timeline_routes.hpp"
#include "desktop/taxonomy/common_names_routes.hpp"
#include "desktop/taxonomy/marine_routes.hpp"
#include "desktop/taxonomy/name_choice_routes.hpp"
#include "desktop/taxonomy/overview_routes.hpp"
#include "desktop/taxonomy/range_route.hpp"
#include "desktop/taxonomy/regional_form_routes.hpp"
#include "desktop/taxonomy/resolve_candidates_route.hpp"
#include "desktop/taxonomy/search_routes.hpp"
#include "desktop/taxonomy/species_list_open.hpp"
#include "desktop/taxonomy/species_list_generate.hpp"
#include "desktop/taxonomy/species_list_routes.hpp"
#include "desktop/taxonomy/synonyms_route.hpp"
#include "desktop/taxonomy/taxon_routes.hpp"
#include "desktop/terrain/outline_routes.hpp"
#include "desktop/terrain/relief_prefs_routes.hpp"
#include "desktop/terrain/relief_routes.hpp"
#include "desktop/terrain/terrain_tile_route.hpp"
#include "desktop/thumbnails/image_hires.hpp"
#include "desktop/thumbnails/local_hires.hpp"
#include "desktop/thumbnails/recalc_feed.hpp"
#include "desktop/thumbnails/recalc_thumbnails.hpp"
#include "desktop/thumbnails/thumbnail_image.hpp"
#include "desktop/v1/change_feed.hpp"
#include "desktop/v1/havrel_reveal.hpp"
#include "desktop/v1/open_in_app.hpp"
#include "desktop/v1/partner_links.hpp"
#include "desktop/v1/partner_sources.hpp"
#include "desktop/v1/partner_health.hpp"
#include "desktop/v1/partner_thumbnail.hpp"
#include "desktop/v1/photo_doc.hpp"
#include "desktop/v1/photo_listing.hpp"
#include "desktop/v1/photo_match.hpp"
#include "desktop/v1/taxa_lookup.hpp"
#include "desktop/v1/analysis_runs.hpp"
#include "desktop/v1/frame_form.hpp"
#include "desktop/v1/frame_ingest.hpp"
#include "desktop/v1/metadata_patch.hpp"
#include "desktop/v1/source_sync.hpp"

namespace server {
namespace {

// One row of a route table: the three arguments of a single Router::add call. Rows hold only views
// of string literals and the address of a function, so the tables can be constexpr, live for the
// whole program and own no memory. No row binds a ServerState; the router gets that once, at the
// end of build_router. Options such as limits or the token are not part of a row and are set by
// path afterwards.
struct RouteEntry {
    // The HTTP method in capitals. A path that answers several methods has one row for each, as
    // "/trips" has for GET and POST and "/trips/{id}" for PUT and DELETE. The two tables use GET,
    // POST, PUT, PATCH and DELETE; neither has a row for OPTIONS.
    std::string_view method;
    // The pattern to match. A name in braces stands for one segment, so "/geo/terrain/{z}/{x}/{y}"
    // takes three, while "{*path}" in "/app/{*path}" takes the whole rest of the path. Where a
    // literal and a parameter both fit, the literal wins: "/trips/suggest" goes to its own row and
    // not to "/trips/{id}" with the id "suggest". A new literal segment therefore hides the same
    // text as an id.
    std::string_view path;
    // The function that answers. One function may stand in several rows: handle_apple_debug_json
    // serves five debug paths and get_page_root serves both "/" and "/app". The row passes nothing
    // along to say which path was hit, so a change to such a handler touches all its paths.
    Handler handler;
};

// Registration order matters only for listings; matching prefers literal segments anyway.
constexpr RouteEntry MAIN_ROUTES[] = {
    // Start-up and local HTTP API frame
    {"GET", "/debug/recent-requests", &handle_recent_requests},
    {"GET", "/health", &get_health},
    // Photo decoding, previews and embedded metadata
    {"POST", "/image-hires", &handle_image_hires},
    {"GET", "/image-hires/{lr_id}", &handle_get_hires},
    {"GET", "/thumbnail/{lr_id}", &handle_thumbnail},
    {"POST", "/thumbnail/{lr_id}/reveal", &handle_reveal_thumbnail},
    {"POST", "/thumbnail/{lr_id}/local-hires", &handle_local_hires},
    {"GET", "/thumbnails/recalculate", &handle_recalc_progress},
    {"POST", "/thumbnails/recalculate", &handle_recalculate_thumbnails},
    // Model inference and image analyses
    {"POST", "/admin/reset-gpu-accel", &post_reset_gpu_accel},
    {"POST", "/admin/pin-cpu-encoder", &post_pin_cpu_encoder},
    // Photo ingest and identification
    {"POST", "/identify", &handle_identify},
    // Detections: queries, editing and validation
    {"GET", "/detections", &handle_detections},
    {"POST", "/images/no-detections", &handle_images_no_detections},
    {"POST", "/detections/manual", &handle_detection_manual},
    {"POST", "/detections/restore", &handle_restore_detection},
    {"POST", "/detections/{id}/bbox", &handle_detection_bbox},
    {"POST", "/detections/{id}/validate", &handle_validate_tracked},
    {"POST", "/detections/batch-validate", &stacks::handle_batch_validate},
    {"POST", "/detections/{id}/form", &handle_detection_form},
    {"POST", "/detections/{id}/breed", &handle_detection_breed},
    {"POST", "/detections/batch-form", &handle_batch_form},
    {"GET", "/validate-progress", &handle_validate_progress},
    {"POST", "/detections/{id}/delete", &handle_delete_detection},
    {"POST", "/detections/reclassify", &handle_reclassify},
    {"POST", "/refine", &handle_refine},
    // Batch processing and re-analysis
    {"POST", "/processing/done", &handle_processing_done},
    {"POST", "/rerun", &handle_rerun},
    {"POST", "/reacquire", &handle_reacquire},
    {"GET", "/rerun/preview", &handle_rerun_preview},
    {"POST", "/bioclip/skip-pending", &handle_bioclip_skip_pending},
    {"GET", "/batch", &handle_get_batch},
    {"GET", "/batch/processed-ids", &handle_batch_processed_ids},
    {"POST", "/batch/control", &handle_batch_control},
    {"POST", "/batch/scan-progress", &handle_batch_scan_progress},
    {"POST", "/batch/progress", &handle_batch_progress},
    {"POST", "/batch/done", &handle_batch_done},
    {"GET", "/analysis/regate", &handle_regate_status},
    {"POST", "/analysis/regate/dismiss", &handle_regate_dismiss},
    // Model resources
    {"POST", "/aesthetics/recompute", &handle_aesthetics_recompute},
    {"GET", "/packs", &handle_packs},
    {"GET", "/models/status", &handle_models_status},
    {"POST", "/models/download", &handle_models_download},
    {"GET", "/models/progress", &handle_models_progress},
    {"GET", "/models/insect-index", &handle_insect_index_status},
    {"POST", "/models/insect-index", &handle_insect_index_install},
    {"GET", "/models/breed", &handle_breed_status},
    {"POST", "/models/breed", &handle_breed_install},
    {"GET", "/models/focus-advanced", &handle_focus_advanced_status},
    {"POST", "/models/focus-advanced", &handle_focus_advanced_install},
    {"POST", "/models/breed/one", &handle_breed_one},
    {"GET", "/models/breed/labels", &handle_breed_labels},
    // Lightroom Classic catalog
    {"POST", "/lr-selection/report", &handle_lr_selection_report},
    {"GET", "/lr-scope/tree", &handle_lr_scope_tree},
    {"POST", "/lr-scope/count", &handle_lr_scope_count},
    {"GET", "/lr-scope/ids", &handle_lr_scope_ids},
    // Lightroom plug-in bridge and keyword delivery
    {"GET", "/heartbeat", &get_heartbeat},
    {"POST", "/heartbeat", &post_heartbeat},
    {"POST", "/open-in-wrenlo", &post_open_in_wrenlo},
    {"POST", "/open-in-wrenlo/claim", &handle_open_in_wrenlo_claim},
    {"POST", "/bring-to-front", &handle_bring_to_front},
    {"GET", "/pending-actions", &get_pending_actions},
    {"POST", "/pending-actions/ack", &post_pending_actions_ack},
    {"POST", "/pending-action", &post_pending_action},
    {"GET", "/pending-keywords", &get_pending_keywords},
    {"POST", "/pending-keywords/flush", &post_pending_keywords_flush},
    {"GET", "/pending-keywords/flush-status", &get_pending_keywords_flush_status},
    {"POST", "/pending-keywords/clear", &post_pending_keywords_clear},
    {"POST", "/debug/dump-keywords", &post_debug_dump_keywords},
    {"POST", "/lr-keywords/report", &post_lr_keywords_report},
    {"POST", "/lr-keywords/import", &handle_lr_keywords_import},
    {"GET", "/debug/lr-keywords/{lr_id}", &get_debug_lr_keywords},
    {"POST", "/catalog/open", &handle_catalog_open_tracked},
    {"POST", "/lightroom/wake", &post_lightroom_wake},
    {"POST", "/lightroom/launch", &post_lightroom_launch},
    {"POST", "/lightroom/open-result", &handle_lightroom_open_result},
    // Keywords and thesaurus
    {"GET", "/thesaurus", &handle_thesaurus_get},
    {"PUT", "/thesaurus", &handle_thesaurus_save},
    {"POST", "/thesaurus/import", &handle_thesaurus_import},
    // Metadata write-back and keyword tools
    {"POST", "/keyword-check", &handle_keyword_check},
    {"POST", "/keyword-check/resolve", &handle_keyword_check_resolve},
    {"POST", "/audit/counts/start", &handle_audit_start},
    {"GET", "/audit/counts", &handle_audit_get},
    {"POST", "/lr-audit/report", &handle_lr_audit_report},
    {"POST", "/detections/{id}/keywords", &handle_detection_keywords},
    {"GET", "/photo-sidecars", &handle_photo_sidecars},
    {"POST", "/image-metadata", &handle_image_metadata},
    {"GET", "/images/{lr_id}/file-sync", &handle_file_sync_status},
    {"GET", "/keywords/sample", &handle_keywords_sample},
    {"GET", "/keywords/rewrite/preview", &handle_keyword_rewrite_preview},
    {"POST", "/keywords/rewrite/start", &handle_keyword_rewrite_start},
    {"GET", "/keywords/rewrite/status", &handle_keyword_rewrite_status},
    {"POST", "/keywords/rewrite/cancel", &handle_keyword_rewrite_cancel},
    {"GET", "/sync/fields", &handle_get_sync_fields},
    {"POST", "/sync/fields", &handle_post_sync_fields},
    {"POST", "/sync/preview", &handle_sync_preview},
    // Photo sources and catalogs
    {"GET", "/catalogs", &get_catalogs},
    {"POST", "/catalog/relink", &handle_catalog_relink},
    {"POST", "/catalog/remove", &handle_catalog_remove},
    {"POST", "/catalog/forget", &handle_catalog_forget},
    {"GET", "/catalog/remove-progress", &handle_catalog_remove_progress},
    {"GET", "/catalog/preview-coverage", &handle_preview_coverage},
    {"GET", "/orphans", &handle_orphans},
    {"POST", "/orphans/remove", &handle_orphans_remove},
    {"GET", "/sessions", &handle_sessions},
    {"POST", "/session/remove", &handle_session_remove},
    {"POST", "/source/add", &handle_source_add_tracked},
    {"POST", "/source/independent/add", &handle_independent_add_tracked},
    {"POST", "/source/classify-drop", &handle_classify_drop},
    {"POST", "/source/independent/remove-photo", &handle_independent_remove_photo},
    {"POST", "/source/scan", &handle_source_scan},
    {"GET", "/source/scope/tree", &handle_source_scope_tree},
    {"POST", "/source/scope/count", &handle_source_scope_count},
    {"POST", "/source/metadata", &handle_source_metadata},
    {"GET", "/source/metadata/catchup", &handle_metadata_catchup},
    {"GET", "/source/tree", &handle_source_tree},
    {"POST", "/source/exclusion", &handle_source_exclusion},
    {"GET", "/source/report", &handle_source_report},
    {"POST", "/source/report.csv", &handle_source_report_csv},
    {"GET", "/source/independent/last-drop", &handle_independent_last_drop},
    {"POST", "/capture-date", &handle_capture_date},
    {"POST", "/capture-date/facts", &handle_capture_date_facts},
    // Browsing, collections and stacks
    {"GET", "/stacks", &stacks::handle_stacks},
    {"POST", "/stacks/exclude", &stacks::handle_stacks_exclude},
    {"POST", "/stacks/apply", &stacks::handle_stacks_apply},
    {"POST", "/stacks/cover", &stacks::handle_stacks_cover},
    {"GET", "/stacks/readiness", &stacks::handle_stacks_readiness},
    {"GET", "/tree", &handle_tree},
    {"GET", "/filter/options", &handle_filter_options},
    {"GET", "/image-ids", &handle_image_ids},
    {"POST", "/collections/sync", &handle_collections_sync},
    {"GET", "/collections", &handle_collections},
    {"GET", "/collection/{id}/shots", &handle_collection_shots},
    {"GET", "/collection/{id}/species/{name}", &handle_collection_species},
    {"GET", "/browse-shots", &handle_browse_shots},
    {"POST", "/browse-shots", &handle_browse_shots_post},
    {"GET", "/analysis/recent", &handle_analysis_recent},
    // Statistics and species views
    {"POST", "/iucn/recompute", &handle_iucn_recompute},
    {"GET", "/stats", &handle_stats},
    {"GET", "/catalog-stats", &handle_catalog_stats},
    {"GET", "/timeline/days", &handle_timeline_days},
    {"GET", "/iucn/summary", &handle_iucn_summary},
    {"GET", "/gear/summary", &handle_gear_summary},
    {"GET", "/gear/rows", &handle_gear_rows},
    {"GET", "/families/summary", &handle_families_summary},
    {"GET", "/species-cards", &handle_species_cards},
    // Trips, places and geography
    {"GET", "/trips", &handle_trips_list},
    {"POST", "/trips", &handle_trip_create},
    {"POST", "/trips/resolve", &handle_trip_resolve},
    {"GET", "/trips/suggest", &handle_trips_suggest},
    {"POST", "/trips/suggest/dismiss", &handle_trips_suggest_dismiss},
    {"POST", "/trips/import/preview", &handle_trips_import_preview},
    {"POST", "/trips/import", &handle_trips_import},
    {"PUT", "/trips/{id}", &handle_trip_update},
    {"DELETE", "/trips/{id}", &handle_trip_delete},
    {"GET", "/trips/{id}/track", &handle_trip_track},
    {"GET", "/places", &handle_places},
    {"GET", "/places/photos", &handle_places_photos},
    {"GET", "/globe/cells", &handle_globe_cells},
    {"GET", "/geo/countries", &handle_geo_countries},
    {"GET", "/geo/places/search", &handle_geo_places_search},
    {"POST", "/images/{lr_id}/location", &handle_set_location},
    {"GET", "/images/{lr_id}/location", &handle_get_location},
    {"POST", "/images/location", &handle_set_locations},
    // Taxonomy and species-list endpoints
    {"GET", "/taxonomy/search", &handle_taxonomy_search},
    {"POST", "/taxonomy/reopen", &handle_taxonomy_reopen},
    {"GET", "/taxonomy/alias-search", &handle_taxonomy_alias_search},
    {"GET", "/taxonomy/common-names", &handle_taxonomy_common_names},
    {"POST", "/taxonomy/common-names", &handle_taxonomy_common_names_post},
    {"GET", "/taxonomy/locales", &handle_taxonomy_locales},
    {"GET", "/taxonomy/name-options", &handle_taxonomy_name_options},
    {"POST", "/taxonomy/name-counts", &handle_taxonomy_name_counts},
    {"POST", "/taxonomy/name-choice", &handle_taxonomy_name_choice},
    {"POST", "/taxonomy/resolve-candidates", &handle_taxonomy_resolve_candidates},
    {"GET", "/species-lists", &handle_species_lists},
    {"POST", "/species-lists", &handle_species_list_create},
    {"POST", "/species-lists/active", &handle_species_list_active},
    {"POST", "/species-lists/generate", &handle_species_list_generate},
    {"GET", "/species-lists/{id}", &handle_species_list_get},
    {"PUT", "/species-lists/{id}", &handle_species_list_update},
    {"DELETE", "/species-lists/{id}", &handle_species_list_delete},
    {"GET", "/taxonomy/range", &handle_taxonomy_range},
    {"GET", "/taxonomy/links", &handle_taxonomy_links},
    {"GET", "/taxonomy/marine", &handle_taxonomy_marine},
    {"POST", "/taxonomy/marine", &handle_taxonomy_marine_post},
    {"GET", "/taxonomy/{id}/children", &handle_taxonomy_children},
    {"GET", "/taxonomy/{id}/ancestors", &handle_taxonomy_ancestors},
    {"GET", "/taxonomy/{id}/profile", &handle_taxonomy_profile},
    {"GET", "/taxonomy/old-name-search", &handle_taxonomy_old_name_search},
    {"GET", "/taxonomy/subspecies-search", &handle_taxonomy_subspecies_search},
    {"GET", "/taxonomy/regional-form", &handle_taxonomy_regional_form},
    {"GET", "/taxonomy/overview", &handle_taxonomy_overview},
    {"GET", "/species-catalog-size", &handle_species_catalog_size},
    {"GET", "/taxonomy/synonyms", &handle_taxonomy_synonyms},
    {"GET", "/taxonomy/regional-forms", &handle_taxonomy_regional_forms},
    // Lightroom cloud
    {"GET", "/lrcloud/status", &handle_lrcloud_status},
    {"POST", "/lrcloud/connect", &handle_connect},
    {"POST", "/lrcloud/disconnect", &handle_disconnect},
    {"GET", "/source/lrcloud/albums", &handle_albums},
    {"POST", "/source/lrcloud/reveal", &handle_reveal},
    {"POST", "/debug/lrcloud/album-probe", &handle_album_probe},
    {"POST", "/debug/lrcloud/album-probe/cleanup", &handle_album_probe_cleanup},
    // Other photo libraries and editors
    {"GET", "/source/apple/albums", &handle_apple_albums},
    {"POST", "/source/apple/open-photos", &handle_apple_open_photos},
    {"POST", "/source/apple/reveal", &handle_apple_reveal},
    {"POST", "/source/google/reveal", &handle_google_reveal},
    {"GET", "/google/status", &handle_google_status},
    {"POST", "/google/connect", &handle_google_connect},
    {"POST", "/google/disconnect", &handle_google_disconnect},
    {"POST", "/photo/open-in-photolab", &handle_open_in_photolab},
    {"GET", "/debug/apple-status", &handle_apple_status},
    {"POST", "/debug/apple-probe", &handle_apple_probe},
    {"POST", "/debug/apple-prefetch", &handle_apple_debug_json},
    {"POST", "/debug/apple-ladder", &handle_apple_debug_json},
    {"POST", "/debug/apple-parity", &handle_apple_debug_json},
    {"POST", "/debug/apple-edited", &handle_apple_debug_json},
    {"POST", "/debug/apple-localfirst", &handle_apple_debug_json},
    {"GET", "/debug/photokit-helper", &not_implemented},
    {"GET", "/debug/apple-metadata", &handle_apple_metadata},
    {"GET", "/havrel/reveal-url/{lr_id}", &handle_havrel_reveal_url},
    {"POST", "/havrel/reveal", &handle_havrel_reveal},
    // Mobile companion link
    {"GET", "/mobile/status", &handle_mobile_status},
    {"POST", "/mobile/settings", &handle_settings},
    {"POST", "/mobile/pairing", &handle_pairing},
    {"GET", "/mobile/devices", &handle_devices},
    {"GET", "/mobile/presence", &handle_presence},
    {"POST", "/mobile/devices/{id}/revoke", &handle_revoke},
    // Sharing and recaps
    {"GET", "/share/top", &handle_share_top},
    {"GET", "/recap", &handle_recap},
    {"GET", "/share/first-seen", &handle_share_first_seen},
    {"GET", "/share/card-facts", &handle_share_card_facts},
    {"GET", "/share/presets", &handle_get_share_presets},
    {"PUT", "/share/presets", &handle_put_share_presets},
    {"GET", "/share/history", &handle_get_share_history},
    {"PUT", "/share/history", &handle_put_share_history},
    {"GET", "/share/thumbs/{id}", &handle_get_share_thumb},
    {"PUT", "/share/thumbs/{id}", &handle_put_share_thumb},
    {"DELETE", "/share/thumbs/{id}", &handle_delete_share_thumb},
    {"GET", "/share/capabilities", &handle_share_capabilities},
    {"POST", "/share/subject-mask/install", &handle_share_mask_install},
    {"GET", "/subject-mask/{lr_id}", &handle_subject_mask},
    {"GET", "/export-image/{lr_id}", &handle_export_image},
    {"GET", "/travel", &handle_travel},
    // Desktop shell
    {"POST", "/open-external", &handle_open_external},
    {"GET", "/system-icon", &handle_system_icon},
    {"POST", "/shell/invoke", &post_shell_invoke},
    {"POST", "/shell/save-file", &post_shell_save_file},
    {"GET", "/shell/events", &get_shell_events},
    {"POST", "/shell/session", &post_shell_session},
    {"POST", "/shell/second-launch", &post_shell_second_launch},
    // Web front-end and application context
    {"GET", "/", &get_page_root},
    {"GET", "/app", &get_page_root},
    {"GET", "/app/{*path}", &get_page_asset},
    {"GET", "/shell/port-init.js", &get_port_init_script},
    // Settings, diagnostics and usage statistics
    {"POST", "/debug/client-trace", &post_debug_client_trace},
    {"GET", "/debug/dump-selection", &get_debug_dump_selection},
    {"GET", "/debug/last-selection", &get_debug_last_selection},
    {"POST", "/report-bug", &handle_report_bug},
    {"GET", "/report-bug/status", &handle_report_bug_status},
    {"GET", "/usage-stats", &handle_get_usage_stats},
    {"POST", "/usage-stats", &handle_usage_stats_post},
    {"POST", "/usage-stats/event", &handle_usage_stats_event},
    {"POST", "/review/rating", &handle_review_rating},
    {"GET", "/settings", &handle_get_settings},
    {"POST", "/settings", &handle_post_settings},
    {"GET", "/dev/metrics", &get_dev_metrics},
    {"POST", "/dev/metrics", &post_dev_metrics},
    {"POST", "/debug/perf-snapshot", &post_debug_perf_snapshot},
    {"GET", "/debug/stress-test-workers", &get_debug_stress_test_workers},
    {"POST", "/debug/factory-reset", &handle_factory_reset},
    {"GET", "/debug/diagnostics", &get_debug_diagnostics},
    {"GET", "/testbench/sources", &get_testbench_sources},
    {"POST", "/testbench/ref-dir", &post_testbench_ref_dir},
    {"POST", "/testbench/run", &post_testbench_run},
    {"GET", "/testbench/compare", &get_testbench_compare},
    {"POST", "/testbench/confirm", &post_testbench_confirm},
    {"POST", "/admin/reset", &handle_admin_reset},
    {"GET", "/backup", &handle_backups_list},
    {"POST", "/backup", &handle_backup_create},
    {"POST", "/backup/restore", &handle_backup_restore},
    {"POST", "/backup/delete", &handle_backup_delete},
    {"GET", "/storage", &handle_storage_get},
    {"POST", "/storage/data-dir", &handle_storage_data_dir},
    {"POST", "/storage/backup-dir", &handle_storage_backup_dir},
    {"POST", "/storage/resources-dir", &handle_storage_resources_dir},
    // Offline relief terrain
    {"GET", "/geo/land", &get_geo_land},
    {"GET", "/geo/relief/status", &get_relief_status},
    {"GET", "/geo/relief/prefs", &get_relief_prefs},
    {"POST", "/geo/relief/prefs", &post_relief_prefs},
    {"POST", "/geo/relief/download", &post_relief_download},
    {"POST", "/geo/relief/cancel", &post_relief_cancel},
    {"GET", "/geo/terrain/{z}/{x}/{y}", &handle_geo_terrain},
    {"GET", "/geo/outlines", &get_geo_outlines},
};

// Partner API, relative to "/v1": analysis runs and frames first, then the catalogue routes.
constexpr RouteEntry V1_ROUTES[] = {
    {"POST", "/analysis/runs", &open_run},
    {"GET", "/analysis/runs/{id}", &get_run},
    {"POST", "/analysis/runs/{id}/{action}", &run_action},
    {"POST", "/frames", &post_frame},
    {"PUT", "/photos/{id}/frame", &put_frame},
    {"PATCH", "/photos/{id}/metadata", &patch_metadata},
    {"DELETE", "/photos/{id}", &delete_photo},
    {"POST", "/sources/{id}/sync", &sync_source},
    {"GET", "/photos/{id}/file-sync", &file_sync},
    {"POST", "/photos/{id}/send-metadata", &send_metadata},
    {"GET", "/health", &v1_health},
    {"GET", "/changes", &v1_changes},
    {"GET", "/photos", &photos},
    {"GET", "/photos/{id}", &photo},
    {"GET", "/photos/{id}/thumbnail", &photo_thumbnail},
    {"GET", "/taxa", &taxa},
    {"GET", "/sources", &sources},
    {"POST", "/sources/declare", &declare_source},
    {"PUT", "/sources/{id}/links", &link_source},
    {"PUT", "/photos/{id}/links", &link_photo},
    {"POST", "/photos/links", &link_photos},
    {"POST", "/photos/match", &v1_match_photos},
    {"POST", "/open", &open_in_wrenlo},
};

// Pairs a path of the main table with the largest body it accepts. The limit belongs to the path
// and not to a method, because set_options takes no method: the limit of "/image-hires" holds for
// whatever methods that path has.
struct BodyLimit {
    // Spelled exactly as in MAIN_ROUTES, so that the limit and the row name the same route. A
    // renamed route has to be renamed here as well; the compiler does not connect the two strings.
    std::string_view path;
    // Counted in bytes, not in KiB or MiB: 1'048'576 is 1024 * 1024, or 1 MiB.
    std::size_t bytes;
};

// Paths absent from this list are given no limit of their own here and stay with the router's
// default. In binary units 134'217'728 is 128 MiB, 67'108'864 is 64 MiB and 268'435'456 is 256
// MiB. The video named below shows how the last one is sized: 240 seconds at 8 Mbit/s make 1920
// Mbit, or 240'000'000 bytes, which leaves about 28 million bytes to spare. A longer video or a
// higher bit rate soon needs a larger value.
constexpr BodyLimit BODY_LIMITS[] = {
    {"/identify", 134'217'728},
    {"/image-hires", 134'217'728},
    {"/collections/sync", 67'108'864},
    {"/report-bug", 116'042'408},
    // The page's commands carry a name and small arguments.
    {"/shell/invoke", 1'048'576},
    // The files the page saves: a story video of four minutes at 8 Mbit/s, a PDF of many
    // pages at 300 dpi, a web page with its photos inside.
    {"/shell/save-file", 268'435'456},
};

} // namespace

// Builds the partner routes as a router of their own, with paths relative to the prefix. It adds
// no layers and attaches no state: build_router nests the result first and then does both on the
// outer router. The table is private to this translation unit, so this function is the way for
// other code to get these routes. Each call builds a fresh router and changes nothing else.
Router v1_router() {
    Router router;
    // The prefix must not appear in these rows, because nesting adds it: "/photos/{id}" is reached
    // as "/v1/photos/{id}", and a row that already began with "/v1" would end up with the prefix
    // twice. In "/analysis/runs/{id}/{action}" the last segment is open text, so the route itself
    // does not limit the actions; whatever stands there is passed to run_action.
    for (const RouteEntry& entry : V1_ROUTES)
        router.add(entry.method, entry.path, entry.handler);
    // Frames are read part by part, up to their own limit, which answers "frame_too_large".
    for (std::string_view frame : {"/frames", "/photos/{id}/frame"})
        router.set_options(frame, RouteOptions{.body_limit = FRAME_BODY_LIMIT,
                                               .streams_body = true});
    // Only the two frame paths leave here with options; the other partner routes keep the
    // defaults. BODY_LIMITS is applied to the main router alone, so a partner route that needs a
    // larger body gets its limit in this function, under its relative path. POST "/frames" and PUT
    // "/photos/{id}/frame" share one constant, which keeps the two ways of sending a frame at the
    // same size limit.
    return router;
}

// Assembles the whole server in a fixed sequence: callbacks between subsystems, main routes,
// options by path, the nested partner API, the layers and last the state. The install calls
// receive neither the router nor the state, so their effect lies outside the object returned here,
// and building a second router runs them again. They come first so that they are in place before
// this router can answer a request. The state is taken by value because it is moved into the
// router at the end.
Router build_router(ServerState state) {
    // Each poll of the plug-in hands it the next photos of a thumbnail recalculation.
    install_feed_recalc([](const ServerState& s) { return feed_recalc(s); });
    // Confirmed field writes are recorded; parked field rows are planned afresh at the flush.
    install_lr_fields_hooks();
    // The rewrite job hears what became of its actions; parked rewrites are planned afresh.
    install_keyword_rewrite_hooks();
    // The links of Google Photos and the Lightroom cloud sit above the sources and thumbnails.
    install_connected_source_links(ConnectedSourceLinks{
        .add_google = &add_google_source,
        .add_lrcloud =
            [](const ServerState& s, const std::optional<std::vector<std::string>>& albums) {
                // Passes the albums on unchanged. An absent list and an empty list are different
                // values of the optional, and that difference reaches add_source. The lambda
                // captures nothing and gets its state as an argument, so it stays valid after
                // build_router has returned and its own state has been moved away.
                return add_source(s, albums);
            },
        .rescan_lrcloud = &rescan,
    });
    // Like the links above, this hands over a plain function address, so the cloud code can call
    // back without holding an object whose lifetime someone must manage. It runs before the router
    // is returned, so no request through this router can come before it.
    install_cloud_display(&build_display);
    Router router;
    // The rows go in before any options, so each path named in a set_options call below has
    // already been registered. A path with several methods is added once per row, while its
    // options are set for the path as a whole.
    for (const RouteEntry& entry : MAIN_ROUTES)
        router.add(entry.method, entry.path, entry.handler);
    // Designated initialisers leave the other fields at their defaults, so this loop sets a size
    // and nothing else. "/identify" and "/image-hires" come up again below, where streaming is
    // added and the same 134'217'728 is written out a second time. A new limit for either path has
    // to be changed in both places, or the table and the later call disagree.
    for (const BodyLimit& limit : BODY_LIMITS)
        router.set_options(limit.path, RouteOptions{.body_limit = limit.bytes});
    // The frame's own answers read only memory and are polled often: no hop to the pool.
    router.set_options("/identify", RouteOptions{.body_limit = 134'217'728, .streams_body = true});
    // Running inline means the handler does its work on the spot, without the hop to the pool.
    // Whatever it waits for holds up the thread that runs it, so a handler that starts to read a
    // file or query a database has to lose this option. This covers only the main "/health"; the
    // partner route of the same name belongs to the nested router and is given no such option.
    router.set_options("/health", RouteOptions{.runs_inline = true});
    // Renderings from the plug-in are read part by part, never held twice.
    router.set_options("/image-hires",
                       RouteOptions{.body_limit = 134'217'728, .streams_body = true});
    // The heartbeat records the open catalog and may end a batch: only the plug-in may call it.
    router.set_options("/heartbeat", RouteOptions{.streams_body = true, .requires_token = true});
    // A poll empties the action queue: only the plug-in, which holds the token, may take it.
    router.set_options("/pending-actions", RouteOptions{.requires_token = true});
    // The second of the frame's own answers that the note above "/identify" speaks of. The same
    // condition applies: it may stay inline only as long as its answer comes from memory and is
    // quick to build.
    router.set_options("/debug/recent-requests", RouteOptions{.runs_inline = true});
    // The tree may queue work for the plug-in and the id pages list photo ids: token only.
    router.set_options("/lr-scope/tree", RouteOptions{.requires_token = true});
    // The options are set path by path, with each path written in full, rather than for everything
    // under "/lr-scope". A new route in that group that hands out ids or queues work therefore
    // needs its own line here.
    router.set_options("/lr-scope/ids", RouteOptions{.requires_token = true});
    // Queue plug-in work or change a setting from a GET: token only.
    router.set_options("/debug/dump-selection", RouteOptions{.requires_token = true});
    // The method alone does not protect a GET that has an effect. A browser sends a simple GET to
    // another origin without asking first, and CORS only decides whether the calling page may read
    // the answer; by then the work would already be done. Demanding the token stops the request
    // before the handler runs. The same reason applies to any later GET that queues work or
    // changes a setting.
    router.set_options("/debug/stress-test-workers", RouteOptions{.requires_token = true});
    // The event stream hands its connection over at once; the page's files read only memory.
    router.set_options("/shell/events", RouteOptions{.requires_token = true, .runs_inline = true});
    // Four paths and three handlers, since "/" and "/app" share get_page_root. "/app" and
    // "/app/{*path}" are separate routes and each needs the option. The strings repeat the
    // patterns of the table, braces and star included. If get_page_asset ever had to read from
    // disk, its path would have to leave this list, because it would then wait on the calling
    // thread.
    for (std::string_view page : {"/", "/app", "/app/{*path}", "/shell/port-init.js"})
        router.set_options(page, RouteOptions{.runs_inline = true});
    // Adds the partner routes with the options v1_router has set on them. The prefix keeps names
    // that occur in both tables apart: "/health" goes to get_health and "/v1/health" to v1_health.
    // The nesting comes after the main options and before the layers and the state, so the router
    // already holds both sets of routes when those are added.
    router.nest("/v1", v1_router());
    // Worked out once and given to both cors and garde_navigateur, so the two judge a page by the
    // same list. With separate lists, one could admit an origin that the other refuses. This has
    // to run while the state still holds its options, that is, before the move into attach.
    std::vector<std::string> origins = page_origins(state.options());
    // First of six layers. The order of these calls is part of the behaviour: it settles which
    // layer sees a request or an answer before another has acted on it. Two of them, guard and
    // garde_navigateur, are given LayerRole::head; the other four keep the default role. A new
    // layer that can refuse a request without looking at its body belongs with the head ones.
    router.layer(mas_route_filter());
    // The token and the Host/Origin guard decide on the request head, before any body is read.
    router.layer(guard(token(state.options().app_support_dir)),
                 LayerRole::head);
    // Its place relative to the other layers settles which answers it sees and in what form, so
    // moving this line can change what the log shows even though no handler has changed.
    router.layer(log_requests());
    // Compression changes the bytes of an answer, so a layer on one side of it deals with the
    // plain body and a layer on the other side with the encoded one. Anything added later that
    // reads or measures bodies has to be placed with that in mind.
    router.layer(compression());
    // Neither table has an OPTIONS row, so a browser's preflight has no handler of its own and
    // depends on this layer. Browsers send one before a cross-origin PUT, PATCH or DELETE, and
    // before a POST with a JSON content type. Without the matching answer headers a page sees a
    // plain network failure, whatever the handler returned.
    router.layer(cors(origins));
    // The head role matters most for the large uploads: a request to "/shell/save-file" may carry
    // 268'435'456 bytes, and a refusal at this stage comes before any of them are read. With the
    // default role that order would no longer be asked for.
    router.layer(garde_navigateur(origins), LayerRole::head);
    // This must stay the last use of the state. The origins and the token's directory are both
    // read through state.options() above, and after the move the local object no longer reliably
    // holds them. A new step that needs the options goes before this line.
    router.attach(std::move(state));
    // The caller receives the finished router by value and owns it. The lambdas installed above
    // capture neither the router nor the state, so none of them refers to a local of this function
    // once it has returned.
    return router;
}

} // namespace server
