// The live view's first named sightings: up to eight photos, one per photo, in the order they
// came in; once shown a sighting keeps its place while the analysis goes on.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { recentNames, useRecentDetections, type RecentDetection } from '../home/blocks/recent';

export const FIRST_SIGHTINGS = 8;

/** Adds the answer's named sightings (oldest first) to those kept, up to the limit. */
export function keepFirstSightings(kept: readonly RecentDetection[], answer: readonly RecentDetection[]): RecentDetection[] {
  if (kept.length >= FIRST_SIGHTINGS) return kept as RecentDetection[];
  const photos = new Set(kept.map((d) => d.lrId));
  const out = [...kept];
  for (let i = answer.length - 1; i >= 0 && out.length < FIRST_SIGHTINGS; i--) {
    const d = answer[i];
    if (photos.has(d.lrId) || !recentNames(d).common) continue;
    photos.add(d.lrId);
    out.push(d);
  }
  return out.length === kept.length ? (kept as RecentDetection[]) : out;
}

export function FirstSightings({ identifying }: { identifying: boolean }) {
  const { t } = useTranslation();
  const recent = useRecentDetections({ catalog: null, identifying, live: true });
  const [kept, setKept] = useState<RecentDetection[]>([]);
  useEffect(() => {
    if (recent.data) setKept((k) => keepFirstSightings(k, recent.data));
  }, [recent.data]);
  if (!kept.length) return null;
  return (
    <ul className="onb-sightings" aria-label={t('onb.live.title')}>
      {kept.map((d) => {
        const names = recentNames(d);
        return (
          <li key={d.lrId}>
            <ApiImage path={'/thumbnail/' + encodeURIComponent(d.lrId) + '?s=1&v=' + (d.thumbVersion ?? 0)} alt="" decoding="async" draggable={false} />
            <span>{names.common}</span>
          </li>
        );
      })}
    </ul>
  );
}
