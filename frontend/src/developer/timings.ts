// Pipeline timings: the page's own round trips, the metrics rows in family order, and durations.

export const SAMPLE_WINDOW = 256;

export interface ClientTiming {
  count: number;
  sum: number;
  min: number;
  max: number;
  last: number;
  samples: number[];
}
export type ClientTimings = Map<string, ClientTiming>;

export function recordTiming(timings: ClientTimings, task: string, ms: number): void {
  const t = timings.get(task);
  if (!t) {
    timings.set(task, { count: 1, sum: ms, min: ms, max: ms, last: ms, samples: [ms] });
    return;
  }
  t.count += 1;
  t.sum += ms;
  t.min = Math.min(t.min, ms);
  t.max = Math.max(t.max, ms);
  t.last = ms;
  t.samples.push(ms);
  if (t.samples.length > SAMPLE_WINDOW) t.samples.splice(0, t.samples.length - SAMPLE_WINDOW);
}

/** The sample at index round((n − 1) × q) of the sorted samples; 0 without samples. */
export function percentile(samples: number[], q: number): number {
  if (samples.length === 0) return 0;
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.round((sorted.length - 1) * q)];
}

export interface AggregateRow {
  bucket: string;
  task: string;
  count: number;
  mean: number;
  p50: number;
  p95: number;
  max: number;
  total: number;
}

export function clientRows(timings: ClientTimings): AggregateRow[] {
  return [...timings].map(([task, t]) => ({
    bucket: 'shell',
    task,
    count: t.count,
    mean: t.count ? t.sum / t.count : 0,
    p50: percentile(t.samples, 0.5),
    p95: percentile(t.samples, 0.95),
    max: t.max,
    total: t.sum,
  }));
}

export const BUCKETS: [string, string][] = [
  ['lr', 'Lightroom'],
  ['network', 'Réseau Wrenlo'],
  ['source', 'Source'],
  ['wrenlo', 'Wrenlo'],
  ['shell', 'Desktop shell'],
  ['total', 'Total'],
];

export const TASK_CHILDREN: Record<string, string[]> = {
  focus_score_advanced: ['focus_eye_detection', 'focus_saliency', 'focus_mask', 'focus_features'],
  bioclip_classify: ['bioclip_preprocess', 'bioclip_encode', 'bioclip_search'],
  acquire_rendered: ['apple_render', 'apple_exif'],
  apple_render: ['apple_icloud_fetch'],
  apple_hires_download: ['apple_hires_icloud_fetch'],
};
const CHILD_OF = new Set(Object.values(TASK_CHILDREN).flat());

/**
 * Rows of one bucket: the rows that are nobody's child by name, each followed depth-first by its
 * present children in family order; then children whose parent is absent, by name, at depth 0.
 */
export function orderRows<R extends { task: string }>(rows: R[]): { row: R; depth: number }[] {
  const byTask = new Map(rows.map((r) => [r.task, r]));
  const out: { row: R; depth: number }[] = [];
  const placed = new Set<string>();
  const byName = (a: R, b: R) => (a.task < b.task ? -1 : a.task > b.task ? 1 : 0);
  const walk = (row: R, depth: number) => {
    if (placed.has(row.task)) return;
    placed.add(row.task);
    out.push({ row, depth });
    for (const child of TASK_CHILDREN[row.task] ?? []) {
      const c = byTask.get(child);
      if (c) walk(c, depth + 1);
    }
  };
  rows.filter((r) => !CHILD_OF.has(r.task)).sort(byName).forEach((r) => walk(r, 0));
  rows.filter((r) => !placed.has(r.task)).sort(byName).forEach((r) => walk(r, 0));
  return out;
}

export const indentedTask = (task: string, depth: number): string => '↳ '.repeat(depth) + task;

export function formatDuration(ms: number): string {
  return ms >= 1000 ? (ms / 1000).toFixed(2) + ' s' : ms.toFixed(1) + ' ms';
}

export const TASK_DESCRIPTIONS: Record<string, string> = {
  e2e: 'End-to-end /identify time as seen by Lightroom (upload → HTTP response).',
  receive: 'Receiving the upload body from the plug-in.',
  preview_digest: 'Hashing the preview to recognise a photo already seen.',
  queue: 'Waiting in the analysis queue before a worker takes the photo.',
  jpeg_decode: 'Decoding the JPEG preview into pixels.',
  rtdetr_infer: 'Running the animal detector on the photo.',
  thumbnail: 'Writing the thumbnail shown in the grids.',
  geocode: "Looking up the place of the photo's GPS position.",
  db_wait: 'Waiting to acquire the single DuckDB write lock.',
  persist: 'Writing the detections to the database.',
  ingest_backpressure: 'Wait on the ingest semaphore bounding in-flight background tasks (memory backpressure).',
  bioclip_decode: 'Decoding the image for species identification.',
  bioclip_preprocess: 'Cropping and resizing the detections for species identification.',
  bioclip_encode: 'Encoding the crops with the species-identification model.',
  bioclip_search: 'Searching the species vectors for the nearest names.',
  webview_fetch: 'A plain HTTP round-trip from the WebView to the local server (/health).',
  shell_invoke: 'One round trip of a desktop command from the page to the shell and back.',
  det_raw: 'Detection on the RAW file.',
  det_master: 'Detection on the full-size master image.',
  det_preview: 'Detection on the preview image.',
  bioclip_prep_raw: 'Preparing species-identification crops from the RAW file.',
  bioclip_prep_master: 'Preparing species-identification crops from the master image.',
  bioclip_prep_preview: 'Preparing species-identification crops from the preview.',
  focus_eye_detection: 'Finding the eye of the animal for the focus score.',
  focus_saliency: 'Computing where the subject stands out, for the focus score.',
  focus_mask: "Building the subject's mask for the focus score.",
  focus_features: 'Measuring sharpness features inside the mask.',
  focus_score_advanced: 'The advanced focus score as a whole.',
  focus_score: 'The simple focus score.',
  acquire_raw: 'Reading the RAW file from its source.',
  acquire_file: 'Reading the original file from disk.',
  acquire_rendered: 'Getting a rendered image from the photo library.',
  apple_render: 'Rendering the asset through the photo library.',
  apple_icloud_fetch: 'Fetching the asset from the cloud before rendering.',
  apple_exif: "Reading the asset's metadata from the photo library.",
  apple_hires_download: 'Downloading the full-resolution asset.',
  apple_hires_icloud_fetch: 'Fetching the full-resolution asset from the cloud.',
};

export const SKIP_REASONS: Record<string, string> = {
  rejected: 'The photo is flagged Rejected in Lightroom or its XMP (pick flag −1) while "Skip rejected images" is on.',
  no_pixels: 'No usable pixels: no big-enough Lightroom preview AND the original is offline/unreadable.',
  read_error: "Couldn't read the original file off disk (permissions, disconnected drive).",
  decode_error: "Couldn't decode the file (unsupported/corrupt image, RAW without a usable preview).",
  render_error: 'The provider (Apple PhotoKit) failed to render the asset (e.g. not downloaded from iCloud).',
  download_error: 'The Google Photos / Lightroom cloud download failed (network / expired session).',
  no_rendition: 'Lightroom cloud has no preview of a usable size for this photo (nothing to download).',
  lrcloud_reauth_required: 'The Adobe sign-in expired during the run — sign in again, then rescan.',
};
export const skipReasonText = (reason: string): string => SKIP_REASONS[reason] ?? reason;
