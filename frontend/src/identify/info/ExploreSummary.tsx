// Explore mode's reading of the open photo: the confirmed-species strip, the species with their
// counts, the rating and, with the information panel closed, the place, date and gear.
import { useTranslation } from 'react-i18next';
import { labelFallback } from '../../names/nameLanguages';
import { flagClass } from '../../tables/flags';
import { shownConfidence } from '../candidates/candidates';
import { isConfirmed, type DetectionRow } from '../queue';
import { detectionName } from '../stage/PhotoStage';
import { exposureText, focalText, useShotInfo } from './photoInfo';
import { shownPlace } from '../../tables/countries';

export interface SpeciesCount {
  sci: string | null;
  name: string;
  count: number;
}

/** The photo's species by scientific name, most detections first; those without a name count as unidentified. */
export function speciesCounts(dets: DetectionRow[]): { species: SpeciesCount[]; unidentified: number } {
  const map = new Map<string, SpeciesCount>();
  let unidentified = 0;
  for (const d of dets) {
    const top = d.candidates?.[0];
    const sci = isConfirmed(d.state) && d.validatedSpecies ? d.validatedSpecies : (top?.label ?? null);
    if (!sci) {
      unidentified++;
      continue;
    }
    const e = map.get(sci);
    if (e) e.count++;
    else map.set(sci, { sci, name: labelFallback(sci, sci === top?.label ? (top?.commonName ?? null) : null), count: 1 });
  }
  return { species: [...map.values()].sort((a, b) => b.count - a.count), unidentified };
}

export function ConfirmedStrip({ det, onEdit }: { det: DetectionRow; onEdit: () => void }) {
  const { t } = useTranslation();
  const sci = det.validatedSpecies ?? '';
  const match = det.candidates?.find((c) => c.label === sci);
  return (
    <div className="confirmed-strip" role="group" aria-label={t('identify.confirmedSpecies')}>
      <span className="confirmed-badge" title={t('identify.validatedLocked')}>
        ✓
      </span>
      <b>{labelFallback(sci, match?.commonName ?? null)}</b> <i>{sci.replace(/\s*\([^)]*\)\s*$/, '')}</i>
      {match && <span className="conf">{shownConfidence(match.confidence)} %</span>}
      <button type="button" onClick={onEdit}>
        {t('identify.edit')}
      </button>
    </div>
  );
}

export function ExploreSummary({ lrId, dets, current, infoOpen }: { lrId: string; dets: DetectionRow[]; current: DetectionRow | undefined; infoOpen: boolean }) {
  const { t, i18n } = useTranslation();
  const shot = useShotInfo(infoOpen ? null : lrId);
  const { species, unidentified } = speciesCounts(dets);
  const photo = dets[0] ?? current;
  const s = shot.data;
  const date = photo?.capturedAt ? new Date(photo.capturedAt) : null;
  const place = shownPlace(photo?.location, photo?.country, i18n.language);
  const gear = s ? [s.cameraModel, s.lens, focalText(s.focalLength), exposureText(s)].filter((v): v is string => !!v) : [];
  return (
    <div className="explore-summary" aria-label={t('identify.exploreSummary')}>
      {species.length + unidentified > 1 ? (
        <ul className="species-counts">
          {species.map((x) => (
            <li key={x.sci ?? x.name}>
              {x.name} <i>{x.sci}</i> <b>× {x.count}</b>
            </li>
          ))}
          {unidentified > 0 && (
            <li>
              {t('identify.unidentified')} <b>× {unidentified}</b>
            </li>
          )}
        </ul>
      ) : (
        current && (
          <p>
            <b>{detectionName(current, t)}</b> <i>{isConfirmed(current.state) ? current.validatedSpecies : current.candidates?.[0]?.label}</i>
          </p>
        )
      )}
      {!!photo?.rating && <span aria-label={t('identify.rating')}>{'★'.repeat(Math.min(5, photo.rating))}</span>}
      {photo?.colorLabel && <span className="chip">{photo.colorLabel}</span>}
      {!infoOpen && (
        <p className="explore-facts">
          {place && (
            <span>
              <span className={flagClass(photo?.countryCode, photo?.country)} aria-hidden="true" /> {place}
            </span>
          )}
          {date && !Number.isNaN(date.getTime()) && <span>{date.toLocaleDateString(i18n.language, { year: 'numeric', month: 'short', day: 'numeric' })}</span>}
          {gear.map((g) => (
            <span key={g}>{g}</span>
          ))}
        </p>
      )}
    </div>
  );
}
