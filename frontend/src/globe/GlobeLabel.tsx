// The label of the pin under the pointer: name, count and family band, and for a named place a
// grid of up to 16 of its photos (fetched with the token) whose click opens the place's photos.
import { localisedPlace } from '../tables/countries';
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { useApiImage } from '../api/ApiImage';
import { apiQuery, queryString } from '../api/http';
import type { MicroPoint, Point } from './globeModel';

interface ShotsAnswer {
  shots?: { lrId: string; thumbVersion?: number }[];
}

/** Distinct photos of a place for the label's preview, newest answer kept for a minute. */
export function usePlacePreview(place: string | null, catalog: string | null) {
  return useQuery({
    queryKey: ['globe-preview', catalog, place],
    enabled: !!place,
    staleTime: 60_000,
    retry: false,
    queryFn: async ({ signal }) => {
      const a = await apiQuery<ShotsAnswer>('preview', '/browse-shots' + queryString({ catalog: catalog || undefined, place: place! }) + '&limit=64&stats=0', signal);
      const seen = new Set<string>();
      return (a.shots ?? []).filter((s) => s.lrId && !seen.has(s.lrId) && seen.add(s.lrId)).slice(0, 16);
    },
  });
}

function Thumb({ lrId, version }: { lrId: string; version?: number }) {
  const url = useApiImage('/thumbnail/' + encodeURIComponent(lrId) + '?s=xs' + (version ? '&v=' + version : ''));
  return url ? <img src={url} alt="" width={44} height={44} /> : <span className="globe-thumb-wait" />;
}

export function GlobeLabel({ point, at, catalog, onOpen, onEnter, onLeave }: {
  point: Point;
  at: { x: number; y: number; side: 'left' | 'right' };
  catalog: string | null;
  onOpen?: (place: string) => void;
  onEnter: () => void;
  onLeave: () => void;
}) {
  const { t, i18n } = useTranslation();
  const preview = usePlacePreview(point.place, catalog);
  const shots = preview.data ?? [];
  const total = point.band?.reduce((s, b) => s + b.n, 0) ?? 0;
  return (
    <div
      className={'globe-label' + (shots.length ? ' with-preview' : '')}
      role="tooltip"
      style={{ position: 'absolute', left: at.x, top: at.y, transform: at.side === 'left' ? 'translate(-100%, -50%)' : 'translate(0, -50%)' }}
      onPointerEnter={onEnter}
      onPointerLeave={onLeave}
    >
      <button type="button" className="globe-label-title" onClick={() => point.place && onOpen?.(point.place)}>
        {point.label}
      </button>
      {total > 0 && (
        <div className="globe-label-band" aria-hidden="true">
          {point.band!.map((b, i) => (
            <span key={i} style={{ background: b.colour, flexGrow: b.n }} />
          ))}
        </div>
      )}
      {shots.length > 0 && (
        <button type="button" className="globe-label-grid" aria-label={t('globe.openPlace', { place: localisedPlace(point.place ?? '', i18n.language) })} onClick={() => point.place && onOpen?.(point.place)}>
          {shots.map((s) => (
            <Thumb key={s.lrId} lrId={s.lrId} version={s.thumbVersion} />
          ))}
        </button>
      )}
    </div>
  );
}

/** The photo under a micro pin, shown beside it. */
export function GlobeMicroPreview({ photo, at }: { photo: MicroPoint; at: { x: number; y: number; side: 'left' | 'right' } }) {
  const url = useApiImage('/thumbnail/' + encodeURIComponent(photo.lrId) + '?s=1&v=' + (photo.thumbVersion ?? 0));
  return (
    <div
      className="globe-micro-preview"
      data-lr-id={photo.lrId}
      style={{ position: 'absolute', left: at.x, top: at.y, pointerEvents: 'none', transform: at.side === 'left' ? 'translate(-100%, -50%)' : 'translate(0, -50%)' }}
    >
      {url ? <img src={url} alt="" width={120} height={120} style={{ objectFit: 'cover' }} /> : <span className="globe-thumb-wait" />}
    </div>
  );
}
