// Why a collector card is worth its points: a folding panel with the base, one line per factor
// that added points, and the factors that could not be computed.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { readCardFacts, type FactsPhoto } from './cardFacts';

export const BASE_POINTS = 30;

export function PointsPanel({ photo }: { photo: FactsPhoto }) {
  const { t } = useTranslation();
  const facts = useQuery({ queryKey: ['share-card-facts', photo.lrId, photo.sci ?? ''], queryFn: () => readCardFacts([photo]), staleTime: 60_000 });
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
              {t('share.points.f_' + k)} <span>+{Math.round(f.parts[k]!)}</span>
            </li>
          ))}
      </ul>
      {f.missing.length > 0 && <p className="share-hint">{t('share.points.missing', { names: f.missing.map((k) => t('share.points.f_' + k)).join(', ') })}</p>}
    </details>
  );
}
