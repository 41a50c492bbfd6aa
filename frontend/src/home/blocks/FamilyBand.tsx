// The family band: one bar of the scope's photos split by family, with the scope's totals.
import './blocks.css';
import { useTranslation } from 'react-i18next';
import { familyCounts, HOME_FAMILIES, type FamiliesSummary, type FamilyKey } from '../families';
import { AnimatedNumber } from './AnimatedNumber';

export interface FamilyBandProps {
  /** The scoped "/families/summary" answer. */
  summary: FamiliesSummary | null | undefined;
  /** The catalog-only answer: its totals follow the scope's when they differ. */
  reference: FamiliesSummary | null | undefined;
  selected: readonly FamilyKey[];
  onOpenPhotos?: () => void;
  onOpenSpecies?: () => void;
}

/** Shown only when the scoped summary has photos. */
export function familyBandShown(summary: FamiliesSummary | null | undefined): boolean {
  return (summary?.totalPhotos ?? 0) > 0;
}

export function FamilyBand({ summary, reference, selected, onOpenPhotos, onOpenSpecies }: FamilyBandProps) {
  const { t } = useTranslation();
  if (!familyBandShown(summary)) return null;
  const counts = familyCounts(summary, null, selected);
  const total = HOME_FAMILIES.reduce((s, f) => s + counts[f.key].photos, 0);
  const label = HOME_FAMILIES.map((f) => t(f.label) + ' ' + Math.round(total > 0 ? (counts[f.key].photos / total) * 100 : 0) + ' %').join(', ');
  const photos = summary?.totalPhotos ?? 0;
  const species = summary?.totalSpecies ?? 0;
  const refPhotos = reference?.totalPhotos;
  const refSpecies = reference?.totalSpecies;
  return (
    <div className="fam-band">
      <div className="fam-band-bar" role="img" aria-label={label}>
        {total === 0 ? (
          <span className="fam-band-seg fam-band-seg--empty" style={{ flexGrow: 1 }} />
        ) : (
          HOME_FAMILIES.filter((f) => counts[f.key].photos > 0).map((f) => (
            <span key={f.key} className="fam-band-seg" style={{ flexGrow: counts[f.key].photos, background: f.colour }} title={t(f.label) + ' · ' + counts[f.key].photos} />
          ))
        )}
      </div>
      <div className="fam-band-totals">
        <button type="button" className="link" onClick={onOpenPhotos}>
          <AnimatedNumber value={photos} />
          {refPhotos !== undefined && refPhotos !== photos && <span className="fam-band-ref">/{refPhotos.toLocaleString()}</span>} {t('home.fam.photos', { count: refPhotos ?? photos })}
        </button>
        <button type="button" className="link" onClick={onOpenSpecies}>
          <AnimatedNumber value={species} />
          {refSpecies !== undefined && refSpecies !== species && <span className="fam-band-ref">/{refSpecies.toLocaleString()}</span>} {t('home.fam.species', { count: refSpecies ?? species })}
        </button>
      </div>
    </div>
  );
}
