// The header figures of the globe view: analysed photos, photos with animals, species, sessions and
// the confirmed share, from the scoped totals when a scope is active.
import { useTranslation } from 'react-i18next';
import type { useBaseRequests, useScopedRequests } from './requests';
import { confirmedPct } from './blocks/TotalsStrip';
import { locatedAllWaiting } from '../data/analysisWaiting';

type Data = ReturnType<typeof useBaseRequests> & ReturnType<typeof useScopedRequests>;

export function HeroFigures({ data, scoped }: { data: Data; scoped: boolean }) {
  const { t } = useTranslation();
  const whole = data.catalogStats.data ?? data.stats.data;
  // Photos there but none analysed yet: they wait, they are not "0 with animals".
  const waiting = scoped ? null : locatedAllWaiting(data.stats.data);
  if (waiting !== null)
    return (
      <p className="home-hero" aria-live="polite">
        <span>{t('home.hero.waiting', { count: waiting })}</span>
      </p>
    );
  if (!whole || !(whole.analyzed && whole.analyzed > 0)) return null;
  const totals = scoped ? data.scopeTotals.data : undefined;
  const photos = totals ? (totals.photosDistinct ?? 0) : (whole.images ?? 0);
  const species = totals ? (totals.count ?? 0) : (whole.speciesFound ?? 0);
  const validated = totals ? (totals.validatedPhotos ?? 0) : (whole.validatedPhotos ?? 0);
  const pct = confirmedPct(validated, photos);
  const pctText = t('home.cat.pctValidated', { pct });
  const bold = pctText.slice(0, pctText.indexOf(String(pct)) + String(pct).length + 1);
  return (
    <p className="home-hero" aria-live="polite">
      <span>{t('home.hero.analyzed', { count: whole.analyzed })}</span>
      <span aria-hidden="true"> · </span>
      <span>{t('home.hero.withSpecies', { count: photos })}</span>
      <span aria-hidden="true"> · </span>
      <span>{t('home.hero.species', { count: species })}</span>
      <span aria-hidden="true"> · </span>
      <span>{t('home.hero.sessions', { count: whole.sessions ?? 0 })}</span>
      <span aria-hidden="true"> · </span>
      <span title={t('home.cat.photosConfirmed')}>
        <strong>{bold}</strong>
        {pctText.slice(bold.length)}
      </span>
    </p>
  );
}
