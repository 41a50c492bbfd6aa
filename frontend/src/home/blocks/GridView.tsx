// The dashboard's grid view body: status cards, recent sightings, where you've been, the family
// cards, the totals with the threat cards, and the gear or trips panel.
import './blocks.css';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { openInIdentify } from '../../app/photoSets';
import { useActivity } from '../../data/activity';
import { readLocal } from '../../lib/storage';
import { openLayer } from '../../nav/history';
import { openSessionInIdentify } from '../../sources/openPhotos';
import { ThreatCards } from '../../worklist/ThreatCards';
import '../../worklist/worklist.css';
import type { FamilyKey } from '../families';
import { FamilyColumn, type FamilyColumnProps } from './FamilyColumn';
import { GearBlock } from './GearBlock';
import { RecentSightings } from './RecentSightings';
import { StatusCards } from './StatusCards';
import { TotalsStrip, type ScopeTotals } from './TotalsStrip';
import type { BlockOps, Period, PlaceRow } from './types';
import { WhereYouveBeen } from './WhereYouveBeen';

export const HOME_GEAR_KEY = 'wrenlo-exp-home-gear';

/** The home gear panel shows unless switched off in local storage. */
export const homeGearShown = (): boolean => readLocal(HOME_GEAR_KEY) !== 'false';

export interface GridViewProps {
  /** The context source; null for all sources. */
  catalog: string | null;
  /** The family cards' data (the grid form adds its own click and hover card). */
  families: Pick<FamilyColumnProps, 'summary' | 'reference' | 'sections' | 'selected' | 'pending' | 'settling' | 'failed' | 'waiting'>;
  /** The dashboard scope (without "?"); null when nothing scopes the dashboard. */
  scope: string | null;
  scopeTotals?: ScopeTotals | null;
  totalsPending?: boolean;
  period?: Period | null;
  /** The recent sightings' period while a scope is active. */
  recentPeriod?: Period | null;
  /** The scope's places (Where you've been groups them per country). */
  scopePlaces?: readonly PlaceRow[] | null;
  /** The gear block's scope and browse scope (without "?"). */
  gearScope?: string | null;
  gearBrowseScope?: string;
  /** The trips screen for the "Your trips" tab; without one only the gear shows. */
  tripsPanel?: ReactNode;
  /** Country picks of the places list (adds to `ctrys` and opens the catalogue). */
  onPickCountry?: (country: string) => void;
  /** Opens the catalogue's species view of a family. */
  onOpenFamily?: (key: FamilyKey) => void;
  ops: Partial<BlockOps>;
}

function GearOrTrips({ gear, trips }: { gear: ReactNode; trips?: ReactNode }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<'gear' | 'trips'>('gear');
  if (!trips) return <>{gear}</>;
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    setTab((x) => (x === 'gear' ? 'trips' : 'gear'));
  };
  return (
    <section className="home-section home-gear-trips">
      <div className="home-tabs" role="tablist" onKeyDown={onKey}>
        {(['gear', 'trips'] as const).map((k) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} tabIndex={tab === k ? 0 : -1} onClick={() => setTab(k)}>
            {t(k === 'gear' ? 'home.gtTabs.gear' : 'home.gtTabs.trips')}
          </button>
        ))}
      </div>
      <div role="tabpanel">{tab === 'gear' ? gear : trips}</div>
    </section>
  );
}

export function GridView({ catalog, families, scope, scopeTotals, totalsPending, recentPeriod, scopePlaces, gearScope, gearBrowseScope, period, tripsPanel, onPickCountry, onOpenFamily, ops: given }: GridViewProps) {
  const { t } = useTranslation();
  const batch = useActivity((a) => a.batch);
  const connected = useActivity((a) => a.connected);
  const live = useActivity((a) => a.processing?.active === true);
  // The shell's own ways in, for operations the host does not hand over.
  const ops: BlockOps = {
    openPhotos: (title, ids, focus) => void openInIdentify(title, ids, focus),
    openSession: openSessionInIdentify,
    openAll: () => openLayer({ identifyReset: true, identifyFilters: { status: 'all' } }),
    openReview: () => openLayer({ identifyReset: true, identifyFilters: { status: 'to_review' } }),
    ...given,
  };
  const [gearShown] = useState(homeGearShown);
  const familyQuery = (key: FamilyKey) => {
    const p = new URLSearchParams(scope ?? (catalog ? 'catalog=' + encodeURIComponent(catalog) : ''));
    p.set('fams', key);
    return Object.fromEntries(p);
  };
  const gear = gearShown ? <GearBlock variant="home" scope={gearScope ?? scope} catalog={catalog} browseScope={gearBrowseScope} browsePeriod={period} /> : null;
  return (
    <div className="home-grid">
      <StatusCards batch={batch} lightroomConnected={connected} />
      <RecentSightings catalog={catalog} period={scope ? recentPeriod : null} ops={ops} />
      <WhereYouveBeen catalog={catalog} scopePlaces={scopePlaces} live={live} onPickCountry={onPickCountry} ops={ops} />
      <section className="home-section home-kingdom" aria-label={t('home.kingdom')}>
        <header className="home-section-head">
          <h3>{t('home.kingdom')}</h3>
        </header>
        <FamilyColumn {...families} layout="grid" onCard={onOpenFamily} onOpenSpecies={onOpenFamily} quickLookQuery={familyQuery} />
      </section>
      <TotalsStrip
        scope={scope}
        scopeTotals={scopeTotals}
        totalsPending={totalsPending}
        catalog={catalog}
        ops={ops}
        threats={<ThreatCards scope={scope ?? (catalog ? 'catalog=' + encodeURIComponent(catalog) : '')} />}
      />
      {(gear || tripsPanel) && <GearOrTrips gear={gear} trips={tripsPanel} />}
    </div>
  );
}
