// The schema scripts 001 to 045, the first piece `migrations()` joins.
#pragma once

#include "core/database/database_migrations.hpp"

namespace database_migrations {

// Lays down the base schema and its early extensions as an ordered table of names and SQL texts,
// which stay plain data until the runner executes them. The first script creates sessions, photos
// and detections with the foreign keys between them; the later ones add columns and side tables or
// clean stored values. Each script may rely on what those above it made: `036_skip_detail` alters
// the table that `021_analysis_coverage` creates, and `034_location_accuracy` reads the flag added
// by `027_manual_location`. A database that has recorded a name does not run that entry again, so
// editing its SQL changes new databases only.
inline constexpr Migration scripts_from_001[] = {
    {"001_initial", R"sql(
CREATE SEQUENCE IF NOT EXISTS sessions_id_seq START 1;
CREATE SEQUENCE IF NOT EXISTS images_id_seq START 1;
CREATE SEQUENCE IF NOT EXISTS detections_id_seq START 1;

CREATE TABLE IF NOT EXISTS sessions (
    id BIGINT PRIMARY KEY DEFAULT nextval('sessions_id_seq'),
    started_at TIMESTAMP DEFAULT now(),
    catalog TEXT,
    source TEXT,
    image_count INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS images (
    id BIGINT PRIMARY KEY DEFAULT nextval('images_id_seq'),
    lr_id TEXT UNIQUE,
    session_id BIGINT REFERENCES sessions(id),
    lr_path TEXT,
    catalog TEXT,
    lat REAL,
    lon REAL,
    altitude REAL,
    location TEXT,
    country TEXT,
    country_code TEXT,
    shot_type TEXT,
    camera_make TEXT,
    camera_model TEXT,
    lens TEXT,
    captured_at TIMESTAMP,
    analyzed_at TIMESTAMP,
    thumbnail_path TEXT
);

CREATE TABLE IF NOT EXISTS detections (
    id BIGINT PRIMARY KEY DEFAULT nextval('detections_id_seq'),
    image_id BIGINT REFERENCES images(id),
    session_id BIGINT REFERENCES sessions(id),
    bbox_x REAL,
    bbox_y REAL,
    bbox_w REAL,
    bbox_h REAL,
    animal_class TEXT,
    state TEXT DEFAULT 'to_review',
    validated_species TEXT,
    candidates TEXT,
    focus_score REAL,
    focus_label TEXT,
    eye_bbox TEXT,
    iucn_rarity_score REAL DEFAULT 0.0,
    pack_version TEXT,
    created_at TIMESTAMP DEFAULT now()
);

CREATE TABLE IF NOT EXISTS taxonomy_counts (
    kingdom TEXT,
    phylum TEXT,
    class_name TEXT,
    order_name TEXT,
    family TEXT,
    genus TEXT,
    species_name TEXT,
    v_count INTEGER DEFAULT 0,
    uv_count INTEGER DEFAULT 0,
    PRIMARY KEY (kingdom, phylum, class_name, order_name, family, genus, species_name)
);

CREATE INDEX IF NOT EXISTS idx_det_filter
    ON detections (state, validated_species, focus_label, animal_class);
CREATE INDEX IF NOT EXISTS idx_img_shot ON images (shot_type);
CREATE INDEX IF NOT EXISTS idx_img_session ON images (session_id);
CREATE INDEX IF NOT EXISTS idx_det_tax ON detections (animal_class, validated_species, state);
)sql"},

    {"002_settings", R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key VARCHAR PRIMARY KEY,
    value VARCHAR NOT NULL
);
INSERT OR IGNORE INTO settings (key, value) VALUES ('bioclip_min_confidence', '0.05');
INSERT OR IGNORE INTO settings (key, value) VALUES ('rtdetr_min_confidence', '0.5');
INSERT OR IGNORE INTO settings (key, value) VALUES ('coreml_enabled', '1');
)sql"},

    {"003_rtdetr_confidence", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS rtdetr_confidence REAL;
UPDATE detections SET rtdetr_confidence = 1.0 WHERE rtdetr_confidence IS NULL;
)sql"},

    {"004_keywords_written", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS keywords_written BOOLEAN;
UPDATE detections SET keywords_written = FALSE WHERE keywords_written IS NULL;
)sql"},

    {"005_catalogs", R"sql(
CREATE TABLE IF NOT EXISTS catalogs (
    name TEXT PRIMARY KEY,
    path TEXT,
    last_seen TIMESTAMP DEFAULT now()
);
)sql"},

    {"006_collections", R"sql(
CREATE TABLE IF NOT EXISTS lr_collections (
    id TEXT PRIMARY KEY,
    catalog TEXT,
    lr_local_id TEXT,
    name TEXT,
    set_path TEXT,
    kind TEXT,
    photo_count INTEGER DEFAULT 0,
    synced_at TIMESTAMP DEFAULT now()
);
CREATE TABLE IF NOT EXISTS lr_collection_members (
    collection_id TEXT,
    lr_id TEXT,
    PRIMARY KEY (collection_id, lr_id)
);
CREATE INDEX IF NOT EXISTS idx_collmem_coll ON lr_collection_members (collection_id);
CREATE INDEX IF NOT EXISTS idx_collmem_lr ON lr_collection_members (lr_id);
)sql"},

    {"007_image_metadata", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS rating INTEGER;
ALTER TABLE images ADD COLUMN IF NOT EXISTS color_label TEXT;
UPDATE images SET rating = 0 WHERE rating IS NULL;
)sql"},

    {"008_preview_path", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS preview_path TEXT;
)sql"},

    {"009_manual_detection", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS manual BOOLEAN;
UPDATE detections SET manual = FALSE WHERE manual IS NULL;
)sql"},

    {"010_gear", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS focal_length TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS iso TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS aperture TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS shutter_speed TEXT;
)sql"},

    {"011_preview_digest", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS preview_digest TEXT;
)sql"},

    {"012_pending_keywords", R"sql(
CREATE SEQUENCE IF NOT EXISTS pending_keywords_id_seq START 1;
CREATE TABLE IF NOT EXISTS pending_keywords (
    id BIGINT PRIMARY KEY DEFAULT nextval('pending_keywords_id_seq'),
    lr_id TEXT NOT NULL,
    catalog TEXT NOT NULL,
    op TEXT NOT NULL,
    keywords TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT now()
);
)sql"},

    {"013_thumb_version", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS thumb_version BIGINT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS display_version BIGINT;
UPDATE images SET thumb_version = 0 WHERE thumb_version IS NULL;
UPDATE images SET display_version = 0 WHERE display_version IS NULL;
)sql"},

    {"014_aesthetics", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS aesthetics_score REAL;
UPDATE detections SET aesthetics_score = 0.0 WHERE aesthetics_score IS NULL;
ALTER TABLE images ADD COLUMN IF NOT EXISTS edited BOOLEAN;
)sql"},

    {"015_indexes", R"sql(
CREATE INDEX IF NOT EXISTS idx_det_rtdetr_conf ON detections (rtdetr_confidence);
CREATE INDEX IF NOT EXISTS idx_det_aesthetics ON detections (aesthetics_score);
)sql"},

    {"016_develop_sig", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS develop_sig TEXT;
)sql"},

    {"017_folder_sources", R"sql(
ALTER TABLE catalogs ADD COLUMN IF NOT EXISTS kind TEXT;
UPDATE catalogs SET kind = 'lightroom' WHERE kind IS NULL;
ALTER TABLE images ADD COLUMN IF NOT EXISTS content_hash TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS file_mtime BIGINT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS file_size BIGINT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS rel_dir TEXT;
)sql"},

    {"018_provider_ref", R"sql(
ALTER TABLE catalogs ADD COLUMN IF NOT EXISTS provider_ref TEXT;
)sql"},

    {"019_bioclip_attempts", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS bioclip_attempts INTEGER;
UPDATE detections SET bioclip_attempts = 0 WHERE bioclip_attempts IS NULL;
)sql"},

    {"020_import_scope", R"sql(
ALTER TABLE catalogs ADD COLUMN IF NOT EXISTS import_scope TEXT;
)sql"},

    {"021_analysis_coverage", R"sql(
CREATE SEQUENCE IF NOT EXISTS analysis_skips_id_seq START 1;
CREATE TABLE IF NOT EXISTS analysis_skips (
    id BIGINT PRIMARY KEY DEFAULT nextval('analysis_skips_id_seq'),
    catalog TEXT NOT NULL,
    lr_id TEXT NOT NULL,
    reason TEXT NOT NULL,
    label TEXT,
    at_secs BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS source_coverage (
    catalog TEXT PRIMARY KEY,
    total BIGINT NOT NULL,
    rejected BIGINT DEFAULT 0,
    out_of_scope BIGINT DEFAULT 0,
    parse_failed BIGINT DEFAULT 0,
    not_reached BIGINT DEFAULT 0,
    scanned_at BIGINT NOT NULL
);
)sql"},

    {"022_unclassified_bucket", R"sql(
UPDATE images SET catalog = 'Non classé' WHERE catalog IS NULL OR catalog = '';
UPDATE sessions SET catalog = 'Non classé' WHERE catalog IS NULL OR catalog = '';
UPDATE pending_keywords SET catalog = 'Non classé' WHERE catalog IS NULL OR catalog = '';
)sql"},

    {"023_file_ino", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS file_ino BIGINT;
)sql"},

    {"024_folder_scan_summary", R"sql(
CREATE TABLE IF NOT EXISTS folder_scan_summary (
    catalog TEXT PRIMARY KEY,
    ingested BIGINT DEFAULT 0,
    moved BIGINT DEFAULT 0,
    retired BIGINT DEFAULT 0,
    unchanged BIGINT DEFAULT 0,
    photos BIGINT DEFAULT 0,
    walk_ms BIGINT DEFAULT 0,
    diff_ms BIGINT DEFAULT 0,
    ingest_ms BIGINT DEFAULT 0,
    scanned_at BIGINT NOT NULL
);
)sql"},

    // Old readers kept a quoted suffix of the EXIF text ('Canon EOS R5" ...'): keep what
    // precedes the first double quote.
    {"025_gear_ascii_cleanup", R"sql(
UPDATE images SET camera_model = trim(split_part(camera_model, '"', 1))
    WHERE contains(camera_model, '"');
UPDATE images SET camera_make = trim(split_part(camera_make, '"', 1))
    WHERE contains(camera_make, '"');
UPDATE images SET lens = trim(split_part(lens, '"', 1))
    WHERE contains(lens, '"');
)sql"},

    {"026_gear_ascii_cleanup_2", R"sql(
UPDATE images SET camera_model = NULL
    WHERE camera_model IS NOT NULL AND trim(camera_model, ' ,"') = '';
UPDATE images SET camera_make = NULL
    WHERE camera_make IS NOT NULL AND trim(camera_make, ' ,"') = '';
UPDATE images SET lens = NULL
    WHERE lens IS NOT NULL AND trim(lens, ' ,"') = '';
)sql"},

    {"027_manual_location", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS location_manual BOOLEAN DEFAULT FALSE;
)sql"},

    {"028_preview_orient", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS preview_orient TEXT;
)sql"},

    {"029_insect_gated", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS insect_gated BOOLEAN DEFAULT FALSE;
)sql"},

    // The insect gate's threshold changed: every held box is looked at again.
    {"030_regate_after_tau_change", R"sql(
UPDATE detections SET insect_gated = FALSE WHERE insect_gated = TRUE;
)sql"},

    {"031_breed", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS breed TEXT;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS breed_prob REAL;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS breed_alts TEXT;
)sql"},

    {"032_focus_advanced", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS focus_score_advanced REAL;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS focus_label_advanced TEXT;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS eye_info TEXT;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS blur_gated BOOLEAN DEFAULT FALSE;
)sql"},

    {"033_focus_probabilities", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS focus_p_flou REAL;
ALTER TABLE detections ADD COLUMN IF NOT EXISTS focus_p_acceptable REAL;
)sql"},

    // A hand-set place stored before accuracies existed is only known to its country.
    {"034_location_accuracy", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS location_accuracy_m INTEGER;
UPDATE images SET location_accuracy_m = 500000
    WHERE COALESCE(location_manual, FALSE) AND location_accuracy_m IS NULL AND lat IS NOT NULL;
)sql"},

    {"035_validated_taxonomy", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS validated_taxonomy VARCHAR;
)sql"},

    {"036_skip_detail", R"sql(
ALTER TABLE analysis_skips ADD COLUMN IF NOT EXISTS detail TEXT;
)sql"},

    {"038_candidates_geo", R"sql(
ALTER TABLE detections ADD COLUMN IF NOT EXISTS candidates_geo VARCHAR;
)sql"},

    {"039_candidates_geo_reset", R"sql(
UPDATE detections SET candidates_geo = NULL WHERE candidates_geo IS NOT NULL;
)sql"},

    {"040_species_name_choice", R"sql(
CREATE TABLE IF NOT EXISTS species_name_choice (
    node_id BIGINT NOT NULL,
    language VARCHAR NOT NULL,
    name VARCHAR NOT NULL,
    chosen_at TIMESTAMP NOT NULL DEFAULT now(),
    PRIMARY KEY (node_id, language)
);
)sql"},

    {"041_geo_city", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS geo_city VARCHAR;
)sql"},

    {"042_file_sync_pending", R"sql(
CREATE TABLE IF NOT EXISTS file_sync_pending (
    lr_id TEXT NOT NULL,
    since TIMESTAMP DEFAULT now()
);
)sql"},

    {"043_sidecar_and_pixel_sig", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS sidecar_sig VARCHAR;
ALTER TABLE images ADD COLUMN IF NOT EXISTS pixel_sig VARCHAR;
)sql"},

    // A position is a finite pair within the globe's bounds, or nothing; the place names stay.
    {"044_unmappable_coords", R"sql(
UPDATE images SET lat = NULL, lon = NULL, geo_city = NULL
    WHERE (lat IS NOT NULL OR lon IS NOT NULL)
      AND NOT (lat IS NOT NULL AND lon IS NOT NULL
               AND isfinite(lat) AND isfinite(lon)
               AND lat BETWEEN -90 AND 90 AND lon BETWEEN -180 AND 180);
)sql"},

    {"045_havrel_link", R"sql(
ALTER TABLE images ADD COLUMN IF NOT EXISTS rev BIGINT;

CREATE SEQUENCE IF NOT EXISTS changes_seq START 1;
CREATE TABLE IF NOT EXISTS changes (
    seq BIGINT DEFAULT nextval('changes_seq'),
    changed_at TIMESTAMP DEFAULT now(),
    lr_id TEXT,
    catalog TEXT,
    kind TEXT NOT NULL,
    rev BIGINT,
    payload TEXT
);

ALTER TABLE images ADD COLUMN IF NOT EXISTS frame_basis TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS frame_edited BOOLEAN;
ALTER TABLE images ADD COLUMN IF NOT EXISTS frame_w INTEGER;
ALTER TABLE images ADD COLUMN IF NOT EXISTS frame_h INTEGER;
ALTER TABLE images ADD COLUMN IF NOT EXISTS frame_geometry TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS frame_phash TEXT;
ALTER TABLE images ADD COLUMN IF NOT EXISTS master_w INTEGER;
ALTER TABLE images ADD COLUMN IF NOT EXISTS master_h INTEGER;
ALTER TABLE images ADD COLUMN IF NOT EXISTS master_name TEXT;

CREATE TABLE IF NOT EXISTS image_render_sigs (
    lr_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    sig TEXT NOT NULL,
    set_at TIMESTAMP DEFAULT now()
);
CREATE TABLE IF NOT EXISTS external_refs (
    lr_id TEXT NOT NULL,
    app TEXT NOT NULL,
    ref TEXT NOT NULL
);

ALTER TABLE catalogs ADD COLUMN IF NOT EXISTS declared_by TEXT;
ALTER TABLE catalogs ADD COLUMN IF NOT EXISTS links TEXT;
ALTER TABLE catalogs ADD COLUMN IF NOT EXISTS scan_armed BOOLEAN;
UPDATE catalogs SET scan_armed = TRUE WHERE scan_armed IS NULL;

CREATE TABLE IF NOT EXISTS api_runs (
    id TEXT NOT NULL,
    client TEXT,
    catalog TEXT,
    state TEXT NOT NULL,
    total BIGINT,
    done BIGINT,
    created_at TIMESTAMP DEFAULT now(),
    last_seen TIMESTAMP DEFAULT now()
);

ALTER TABLE detections ADD COLUMN IF NOT EXISTS out_of_frame BOOLEAN;

UPDATE images SET rev = 0 WHERE rev IS NULL;
)sql"},
};

} // namespace database_migrations
