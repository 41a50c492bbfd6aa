// The schema scripts from 046 on, the last piece `migrations()` joins: new scripts go at the end
// of this list.
#pragma once

#include "core/database/database_migrations.hpp"

namespace database_migrations {

inline constexpr Migration scripts_from_046[] = {
    {"046_stack_exclusions", R"sql(
CREATE TABLE IF NOT EXISTS stack_exclusions (
    lr_id VARCHAR PRIMARY KEY,
    created_at TIMESTAMP DEFAULT now()
);
CREATE TABLE IF NOT EXISTS stack_covers (
    lr_id VARCHAR PRIMARY KEY,
    created_at TIMESTAMP DEFAULT now()
);
)sql"},

    {"048_camera_serial", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS camera_serial VARCHAR;
)sql"},

    {"050_detection_refusals", R"sql(
CREATE TABLE IF NOT EXISTS detection_refusals (
    lr_id VARCHAR NOT NULL,
    bbox_x FLOAT NOT NULL,
    bbox_y FLOAT NOT NULL,
    bbox_w FLOAT NOT NULL,
    bbox_h FLOAT NOT NULL,
    created_at TIMESTAMP DEFAULT now()
);
)sql"},

    {"051_focal_mm", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS focal_mm DOUBLE;
)sql"},

    // First number of the old text ("600 mm", "24,5 mm"), one decimal; nonsense becomes NULL.
    {"051_focal_mm_backfill", R"sql(
UPDATE images
    SET focal_mm = round(TRY_CAST(replace(regexp_extract(focal_length, '[0-9]+([.,][0-9]+)?', 0),
                                          ',', '.') AS DOUBLE), 1)
    WHERE focal_length IS NOT NULL AND focal_mm IS NULL;
UPDATE images SET focal_mm = NULL WHERE focal_mm <= 0;
)sql"},

    {"052_keyword_live_marks", R"sql(
CREATE TABLE IF NOT EXISTS keyword_live_marks (
    seq BIGINT NOT NULL,
    lr_id VARCHAR NOT NULL,
    catalog VARCHAR NOT NULL,
    op VARCHAR NOT NULL,
    keywords VARCHAR NOT NULL
);
)sql"},

    {"052_detection_embeddings", R"sql(
CREATE TABLE IF NOT EXISTS detection_embeddings (
    detection_id BIGINT PRIMARY KEY,
    model VARCHAR NOT NULL,
    dim INTEGER NOT NULL,
    embedding BLOB NOT NULL
);
)sql"},

    {"053_species_current", R"sql(
CREATE TABLE IF NOT EXISTS species_current (
    old_name VARCHAR PRIMARY KEY,
    current_name VARCHAR NOT NULL,
    kingdom VARCHAR,
    phylum VARCHAR,
    class VARCHAR,
    order_name VARCHAR,
    family VARCHAR,
    genus VARCHAR
);
)sql"},

    {"054_species_lists", R"sql(
CREATE SEQUENCE IF NOT EXISTS species_lists_id_seq START 1;
CREATE TABLE IF NOT EXISTS species_lists (
    id BIGINT NOT NULL DEFAULT nextval('species_lists_id_seq'),
    name VARCHAR NOT NULL,
    origin VARCHAR NOT NULL DEFAULT 'manual',
    area VARCHAR,
    created_at TIMESTAMP NOT NULL DEFAULT now(),
    updated_at TIMESTAMP NOT NULL DEFAULT now()
);
CREATE TABLE IF NOT EXISTS species_list_items (
    list_id BIGINT NOT NULL,
    node_id BIGINT NOT NULL,
    scientific_name VARCHAR NOT NULL,
    position INTEGER NOT NULL
);
)sql"},

    // Parked tables are bare copies (no key, default or index); later columns of the source
    // tables reach them through sync_parked_columns.
    {"056_source_exclusions", R"sql(
CREATE TABLE IF NOT EXISTS source_exclusions (
    catalog TEXT NOT NULL,
    rel_dir TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT now()
);
CREATE TABLE IF NOT EXISTS parked_images AS SELECT * FROM images LIMIT 0;
CREATE TABLE IF NOT EXISTS parked_detections AS SELECT * FROM detections LIMIT 0;
)sql"},

    {"059_trips", R"sql(
CREATE SEQUENCE IF NOT EXISTS trips_id_seq START 1;
CREATE TABLE IF NOT EXISTS trips (
    id BIGINT PRIMARY KEY DEFAULT nextval('trips_id_seq'),
    start_date DATE NOT NULL,
    end_date DATE NOT NULL,
    name TEXT,
    place TEXT,
    lat REAL,
    lon REAL,
    accuracy_m INTEGER,
    country TEXT,
    country_code TEXT,
    created_at TIMESTAMP DEFAULT now()
);
ALTER TABLE images ADD COLUMN IF NOT EXISTS trip_id BIGINT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS pre_trip_location TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS pre_trip_country TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS pre_trip_country_code TEXT;
)sql"},

    {"062_batch_resume", R"sql(
CREATE TABLE IF NOT EXISTS batch_resume (
    key TEXT NOT NULL,
    kind TEXT NOT NULL,
    work TEXT NOT NULL,
    model_key TEXT NOT NULL DEFAULT '',
    control TEXT NOT NULL DEFAULT 'run',
    total BIGINT NOT NULL DEFAULT 0,
    updated_at BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS batch_resume_done (
    key TEXT NOT NULL,
    lr_id TEXT NOT NULL
);
)sql"},

    {"063_trip_suggestions", R"sql(
CREATE TABLE IF NOT EXISTS trip_suggestions_dismissed (
    start_date DATE NOT NULL,
    end_date DATE NOT NULL,
    dismissed_at TIMESTAMP DEFAULT now()
);
)sql"},

    {"064_trip_stages", R"sql(
ALTER TABLE trips ADD COLUMN IF NOT EXISTS parent_id BIGINT;
)sql"},

    {"065_lr_written_fields", R"sql(
CREATE TABLE IF NOT EXISTS lr_written_fields (
    lr_id VARCHAR NOT NULL,
    field VARCHAR NOT NULL,
    value VARCHAR NOT NULL,
    mode VARCHAR NOT NULL,
    written_at BIGINT NOT NULL,
    PRIMARY KEY (lr_id, field)
);
)sql"},

    {"070_low_quality_crop", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS crop_long_px INTEGER;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS crop_sharpness REAL;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS low_quality BOOLEAN;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS low_quality_gated BOOLEAN DEFAULT FALSE;
)sql"},

    {"075_regional_form", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS validated_form VARCHAR;
)sql"},

    {"076_form_name_choice", R"sql(
CREATE TABLE IF NOT EXISTS form_name_choice (
    trinomial VARCHAR NOT NULL,
    language VARCHAR NOT NULL,
    name VARCHAR NOT NULL,
    chosen_at TIMESTAMP,
    PRIMARY KEY (trinomial, language)
);
)sql"},

    {"080_lrcloud_assets", R"sql(
CREATE TABLE IF NOT EXISTS lrcloud_assets (
    catalog_id VARCHAR NOT NULL,
    asset_id VARCHAR NOT NULL,
    updated VARCHAR,
    deleted BOOLEAN DEFAULT FALSE,
    capture_date VARCHAR,
    file_name VARCHAR,
    file_size BIGINT,
    width INTEGER,
    height INTEGER,
    latitude DOUBLE,
    longitude DOUBLE,
    city VARCHAR,
    country VARCHAR,
    iso_country VARCHAR,
    camera_make VARCHAR,
    camera_model VARCHAR,
    lens VARCHAR,
    rating INTEGER,
    develop_sig VARCHAR,
    renditions VARCHAR,
    PRIMARY KEY (catalog_id, asset_id)
);
CREATE TABLE IF NOT EXISTS lrcloud_cursor (
    catalog_id VARCHAR PRIMARY KEY,
    updated_since VARCHAR,
    complete BOOLEAN DEFAULT FALSE
);
)sql"},

    {"085_dxo_dop", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS dop_sig TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS dxo_pending BOOLEAN;
ALTER TABLE images ADD COLUMN IF NOT EXISTS dxo_variant TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS dxo_preview_sig TEXT;
ALTER TABLE folder_scan_summary ADD COLUMN IF NOT EXISTS updated BIGINT;
UPDATE images SET dxo_pending = FALSE WHERE dxo_pending IS NULL;
)sql"},

    {"086_thesaurus", R"sql(
CREATE TABLE IF NOT EXISTS thesaurus_leaves (
    path_key VARCHAR NOT NULL,
    segments VARCHAR NOT NULL,
    synonyms VARCHAR,
    status VARCHAR NOT NULL,
    method VARCHAR,
    node_id BIGINT,
    scientific VARCHAR,
    warning VARCHAR,
    suggestion_node_id BIGINT,
    suggestion VARCHAR,
    source VARCHAR,
    updated_at TIMESTAMP NOT NULL DEFAULT now()
);
)sql"},

    {"087_thesaurus_form", R"sql(
ALTER TABLE thesaurus_leaves ADD COLUMN IF NOT EXISTS form VARCHAR;
ALTER TABLE thesaurus_leaves ADD COLUMN IF NOT EXISTS suggestion_form VARCHAR;
)sql"},

    {"088_thesaurus_alternatives", R"sql(
ALTER TABLE thesaurus_leaves ADD COLUMN IF NOT EXISTS alternatives VARCHAR;
)sql"},

    {"089_breed_manual", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS breed_manual BOOLEAN DEFAULT FALSE;
)sql"},

    // Only a digest of each device token is kept, so a copied database cannot act as a device.
    {"095_api_clients", R"sql(
CREATE TABLE IF NOT EXISTS api_clients (
    id VARCHAR PRIMARY KEY,
    kind VARCHAR NOT NULL DEFAULT 'mobile',
    name VARCHAR NOT NULL,
    platform VARCHAR,
    token_hash VARCHAR NOT NULL UNIQUE,
    created_at BIGINT NOT NULL,
    last_seen_at BIGINT,
    last_ip VARCHAR,
    revoked_at BIGINT
);
)sql"},

    {"096_mobile_observations", R"sql(
CREATE TABLE IF NOT EXISTS mobile_observations (
    id VARCHAR PRIMARY KEY,
    device_id VARCHAR,
    received_at BIGINT NOT NULL,
    image_digest VARCHAR NOT NULL,
    photo_lr_id VARCHAR,
    payload VARCHAR NOT NULL,
    lat DOUBLE,
    lon DOUBLE,
    captured_at VARCHAR,
    status VARCHAR NOT NULL DEFAULT 'received',
    detection_ids VARCHAR,
    applied_at BIGINT,
    stored_path VARCHAR,
    revision BIGINT,
    file_outcome VARCHAR
);
ALTER TABLE detections ADD COLUMN IF NOT EXISTS validation_source VARCHAR;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS validation_device VARCHAR;
)sql"},

    {"097_capture_date_manual", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS captured_at_original TIMESTAMP;
ALTER TABLE images ADD COLUMN IF NOT EXISTS captured_at_manual BOOLEAN;
)sql"},

    // Detector runs tried on a photo stored while no detector was loaded.
    {"098_detector_attempts", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS detector_attempts INTEGER;
)sql"},

    // Whether a photo whose stem other photos of its folder share reads "<stem>.xmp"; NULL
    // for photos stored before this was recorded.
    {"099_stem_sidecar", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS stem_sidecar BOOLEAN;
)sql"},

    // Photos a folder scan no longer finds are kept aside, rows and boxes as they were, until
    // their file comes back; `file_digest` (of the bytes the ingest read) finds a copy of them.
    {"100_retired_photos", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS file_digest TEXT;
CREATE TABLE IF NOT EXISTS retired_images AS SELECT * FROM images LIMIT 0;
ALTER TABLE retired_images ADD COLUMN IF NOT EXISTS retired_at BIGINT;
CREATE TABLE IF NOT EXISTS retired_detections AS SELECT * FROM detections LIMIT 0;
)sql"},

    // Photos skipped as rejected by the "<stem>.xmp" they read: still the stem's owner when
    // another photo of the stem comes. Kept apart from the skip records a scan clears.
    {"101_stem_rejects", R"sql(
CREATE TABLE IF NOT EXISTS stem_rejects (
    lr_path VARCHAR PRIMARY KEY,
    catalog VARCHAR,
    lr_id VARCHAR
);
)sql"},

    // When a photo's file was made, in nanoseconds since 1970; NULL where the file system keeps
    // none. With the number it tells the photo from a later file that got its freed number.
    {"102_file_birth_time", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS file_birth_ns BIGINT;
)sql"},

    // Photos brought back whose thumbnail is still to be made: written with their return, so
    // that a crash before the thumbnails leaves the next scan of the source to make them. The
    // kept-aside photos' digests find a returning copy without reading all of them (`images`
    // gets no such index: an indexed column of a row that boxes point to cannot be updated).
    {"103_pending_thumbnails", R"sql(
CREATE TABLE IF NOT EXISTS pending_thumbnails (
    lr_id VARCHAR PRIMARY KEY,
    catalog VARCHAR NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_retired_digest ON retired_images (file_digest);
)sql"},

    // The folder, by its real path, where the file system the photo's file was last seen on
    // begins: while it is not a mount point (a disk away leaves an empty folder), the photo's
    // file is not known to be gone. NULL for photos not scanned since.
    {"104_file_mount_top", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS file_mount_top VARCHAR;
)sql"},
};

} // namespace database_migrations
