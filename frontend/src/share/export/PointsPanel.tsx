// Why a collector card is worth its points: a folding panel with the base, one line per factor
// that added points, and the factors that could not be computed. It reads the facts the stage
// draws (the same request, kept for a minute per set of photos).
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import type { Shot } from '../../collection/shots';
import { FACTS_TTL_MS, factsPhotoOf, readCardFacts, type Factor } from './cardFacts';

export const BASE_POINTS = 30;

/** The text of each factor. */
export const FACTOR_KEYS: Record<Factor, string> = {
  iucn: 'share.points.f_iucn',
  library: 'share.points.f_library',
  country: 'share.points.f_country',
  quality: 'share.points.f_quality',
  size: 'share.points.f_size',
  first: 'share.points.f_first',
};

export function PointsPanel({ photo }: { photo: Shot }) {
  const { t } = useTranslation();
  const asked = factsPhotoOf(photo);
  const facts = useQuery({ queryKey: ['share-card-facts', asked.lrId, asked.sci ?? ''], queryFn: () => readCardFacts([asked]), staleTime: FACTS_TTL_MS });
  const f = facts.data?.get(photo.lrId);
  if (!f) return null;
  return (
    <details className="share-points">
      <summary>{t('share.points.why', { points: Math.round(f.points), unit: t('share.poster.pts') })}</summary>
      <ul>
        <li>
          {t('share.points.base')} <span>+{BASE_POINTS}</span>
        </li>
        {f.why
          .filter((k) => (f.parts[k] ?? 0) > 0)
          .map((k) => (
            <li key={k}>
              {t(FACTOR_KEYS[k])} <span>+{Math.round(f.parts[k]!)}</span>
            </li>
          ))}
      </ul>
      {f.missing.length > 0 && <p className="share-hint">{t('share.points.missing', { names: f.missing.map((k) => t(FACTOR_KEYS[k])).join(', ') })}</p>}
    </details>
  );
}
