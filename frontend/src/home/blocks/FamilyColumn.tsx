// The five family cards: the column at the dashboard's right edge, and their grid form in the
// grid view ("Your Wild Kingdom"). Each shows its species found, of how many known, photos and
// detections, and a ring of the share of the family's species the scope holds.
import './blocks.css';
import { useTranslation } from 'react-i18next';
import { useQuickLookTile } from '../../quicklook/registry';
import type { BrowseQuery } from '../../quicklook/items';
import { familyCounts, HOME_FAMILIES, ringPercent, type FamiliesSummary, type FamilyKey, type HomeFamily, type SectionCounts } from '../families';
import { AnimatedNumber, useEasedValue } from './AnimatedNumber';
import { HelpButton } from '../../guide/HelpButton';

export type FamilyColumnSize = 'full' | 'compact' | 'mini' | 'micro';

export interface FamilyColumnProps {
  /** The scoped "/families/summary" answer (band scope); none before it arrives. */
  summary: FamiliesSummary | null | undefined;
  /** The catalog-only "/families/summary" answer: the ring's reference. */
  reference: FamiliesSummary | null | undefined;
  /** "/stats" or "/catalog-stats": the section counts shown before the summary arrives. */
  sections?: SectionCounts | null;
  /** The selected families (`fams`). */
  selected: readonly FamilyKey[];
  /** The scoped answer is pending: figures show a spinner slot. */
  pending?: boolean;
  /** A batch runs and the answer refreshes: figures show as settling. */
  settling?: boolean;
  /** Photos waiting for analysis while none of the located ones is analysed (their counts are not 0 yet); null otherwise. */
  waiting?: number | null;
  /** The family count request failed: figures read "—". */
  failed?: boolean;
  /** Column size level (the two smallest use short names). */
  size?: FamilyColumnSize;
  /** Column width: extended or narrow. */
  width?: 'extended' | 'narrow';
  /** "column" in the band, "grid" in the grid view. */
  layout?: 'column' | 'grid';
  /** Card click: in the column toggles the family in the selection; in the grid opens its species. */
  onCard?: (key: FamilyKey) => void;
  /** The species count: the catalogue's species view with the family added. */
  onOpenSpecies?: (key: FamilyKey) => void;
  /** The photo count: the catalogue's photos view with the family added. */
  onOpenPhotos?: (key: FamilyKey) => void;
  /** The grid form's hover card query: the scope plus `fams` = the family. */
  quickLookQuery?: (key: FamilyKey) => BrowseQuery;
}

const ringMs = () => 500;
const R = 46;
const CIRC = 2 * Math.PI * R;

function Figure({ value, state }: { value: number; state: 'ok' | 'pending' | 'failed' | 'settling' }) {
  const { t } = useTranslation();
  if (state === 'failed') return <span className="fam-fig" title={t('home.fam.countsUnavailable')}>—</span>;
  if (state === 'pending') return <span className="fam-fig fam-fig--pending" aria-busy="true"><span className="spinner-slot" /></span>;
  return <AnimatedNumber value={value} className={'fam-fig' + (state === 'settling' ? ' fam-fig--settling' : '')} />;
}

interface CardProps extends Omit<FamilyColumnProps, 'summary' | 'reference' | 'sections' | 'selected'> {
  family: HomeFamily;
  species: number;
  photos: number;
  detections: number;
  ring: number;
  on: boolean;
  dimmed: boolean;
}

function FamilyCard({ family, species, photos, detections, ring, on, dimmed, pending, failed, settling, size = 'full', layout = 'column', onCard, onOpenSpecies, onOpenPhotos, quickLookQuery }: CardProps) {
  const { t, i18n } = useTranslation();
  const shownRing = useEasedValue(ring, ringMs);
  // A family outside the selection reads 0 whatever the answer's state.
  const state = dimmed ? 'ok' : failed ? 'failed' : pending ? 'pending' : settling ? 'settling' : 'ok';
  const name = t(size === 'mini' || size === 'micro' ? family.shortLabel : family.label);
  const ql = useQuickLookTile('home-families', { kind: 'family', label: t(family.label), query: quickLookQuery?.(family.key), photos, species, onOpen: () => onCard?.(family.key) });
  const attrs = layout === 'grid' ? ql : {};
  return (
    <div
      {...attrs}
      className={'fam-card fam-card--' + family.art + ' fam-card--' + size + (on ? ' on' : '') + (dimmed ? ' dimmed' : '')}
      style={{ ['--fam-colour' as string]: family.colour, ['--fam-art-x' as string]: family.artX }}
      data-family={family.key}
    >
      <button type="button" className="fam-card-main" aria-pressed={layout === 'column' ? on : undefined} aria-label={name + ' · ' + species} onClick={() => onCard?.(family.key)}>
        <svg className="fam-ring" viewBox="0 0 100 100" aria-hidden="true">
          {shownRing >= 0.2 && (
            <circle cx="50" cy="50" r={R} fill="none" stroke={family.ring} strokeWidth="4" strokeLinecap="round" strokeDasharray={`${(CIRC * shownRing) / 100} ${CIRC}`} transform="rotate(-90 50 50)" data-ring={ring} />
          )}
        </svg>
        <span className="fam-name">{name}</span>
      </button>
      <button type="button" className="fam-species" onClick={() => onOpenSpecies?.(family.key)} disabled={!onOpenSpecies}>
        <Figure value={species} state={state} /> <span className="fam-of">{t('home.fam.of', { n: family.known.toLocaleString(i18n.language) + '+' })}</span>
      </button>
      <span className="fam-counts">
        <button type="button" className="fam-photos" onClick={() => onOpenPhotos?.(family.key)} disabled={!onOpenPhotos}>
          <Figure value={photos} state={state} /> {t('home.fam.photos', { count: photos })}
        </button>
        <span className="fam-det">
          <Figure value={detections} state={state} /> {t('home.fam.det')}
        </span>
      </span>
    </div>
  );
}

export function FamilyColumn(props: FamilyColumnProps) {
  const { t } = useTranslation();
  const { summary, reference, sections, selected, layout = 'column', width = 'extended', size = 'full', waiting = null } = props;
  const counts = familyCounts(summary, sections, selected);
  const refCounts = familyCounts(reference, null, []);
  return (
    <div className={'fam-column fam-column--' + layout + ' fam-column--' + width + ' fam-column--' + size} role="group" aria-label={t('home.kingdom')}>
      <HelpButton anchor="s5-2" className="fam-help" />
      {waiting !== null && (
        <p className="fam-waiting" role="status">
          {t('home.hero.waiting', { count: waiting })}
        </p>
      )}
      {HOME_FAMILIES.map((f) => {
        const on = selected.includes(f.key);
        const c = counts[f.key];
        return (
          <FamilyCard
            key={f.key}
            {...props}
            family={f}
            species={c.species}
            photos={c.photos}
            detections={c.detections}
            ring={ringPercent(c.species, refCounts[f.key].species, on)}
            on={on}
            dimmed={selected.length > 0 && !on}
          />
        );
      })}
    </div>
  );
}
