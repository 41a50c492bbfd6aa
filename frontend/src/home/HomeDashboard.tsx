// The home screen: the dashboard with its blocks, each handed the data and scopes the dashboard
// owns, and the onboarding over an empty home.
import { useState } from 'react';
import { openInIdentify } from '../app/photoSets';
import { setFilters, useExplorer } from '../explorer/store';
import { OnboardingSheet } from '../onboarding/OnboardingSheet';
import {
  BandTitle,
  CountriesTripsCard,
  DashboardTrips,
  FamilyBand,
  familyBandShown,
  FamilyColumn,
  GearBlock,
  GridView,
  readWidgets,
  SpeciesStrips,
  stripSet,
  ThreatRow,
  useBandMotion,
  writeWidgets,
  emptyWidgets,
  type BlockOps,
  type WidgetKey,
} from './blocks';
import { Dashboard, type DashboardBlockInput } from './Dashboard';
import { isFamilyKey, type FamilyKey } from './families';
import { toggle } from './selection';
import { locatedAllWaiting } from '../data/analysisWaiting';

const opsOf = (d: DashboardBlockInput): BlockOps => ({
  openPhotos: (title, lrIds, focus) => void openInIdentify(title, lrIds, focus),
  openCatalogue: (view, family) => d.openCatalogue(view, family),
});

const famsOf = (d: DashboardBlockInput): FamilyKey[] => d.sel.fams.filter(isFamilyKey);

function familyProps(d: DashboardBlockInput) {
  const sections = d.data.catalogStats.data ?? d.data.stats.data;
  return {
    summary: d.data.families.data,
    reference: d.data.familiesAll.data,
    sections,
    selected: famsOf(d),
    pending: d.data.families.isPending,
    settling: d.running && d.data.families.isFetching,
    // A failed request keeps no invented figures: the counts read "—".
    failed: d.data.families.isError,
    waiting: d.scoped ? null : locatedAllWaiting(d.data.stats.data),
  };
}

function FamilyColumnSlot(d: DashboardBlockInput) {
  return (
    <FamilyColumn
      {...familyProps(d)}
      size={d.familySizeLevel}
      width={d.familyNarrow ? 'narrow' : 'extended'}
      layout="column"
      onCard={(key) => d.setSel((s) => toggle(s, 'fams', key))}
      onOpenSpecies={(key) => d.openCatalogue('species', key)}
      onOpenPhotos={(key) => d.openCatalogue('photos', key)}
    />
  );
}

function BandSlot({ d, widgets, setWidgets }: { d: DashboardBlockInput; widgets: WidgetKey[]; setWidgets: (w: WidgetKey[]) => void }) {
  const iucnLevel = useExplorer((s) => s.filters.iucnLevel);
  const fams = famsOf(d);
  const summary = d.data.families.data;
  const levels = d.data.iucn.data?.levels ?? [];
  const strips = stripSet(d.scoped ? (d.data.strips.data?.cards ?? d.data.scopeTotals.data?.cards) : d.data.cards.data?.cards, d.scoped, d.catalog, fams);
  const bandScopeNoPeriod = new URLSearchParams(d.bandScope);
  bandScopeNoPeriod.delete('from');
  bandScopeNoPeriod.delete('to');
  const ops = opsOf(d);
  const shown = (k: WidgetKey) => widgets.includes(k);
  useBandMotion(d.bandRef, widgets.join(','));
  return (
    <>
      <BandTitle
        title={d.title.text}
        updating={d.title.updating}
        onReset={d.title.reset}
        resetEnabled={d.title.resetEnabled}
        filter={d.title.filter}
        bandScope={bandScopeNoPeriod.toString()}
        period={d.period}
        totalPhotos={summary?.totalPhotos}
        trip={d.shownTrip}
        widgets={{
          widgets,
          onChange: setWidgets,
          empty: emptyWidgets({ familyPhotos: summary?.totalPhotos ?? 0, threatLevels: levels.length, catalogueOpen: d.catalogueOpen, stripEntries: strips.entries.length }),
        }}
      />
      {shown('fams') && familyBandShown(summary) && (
        <div className="home-band-block" data-block="fams" data-fold="famBand" data-fold-id="famBand">
          <FamilyBand summary={summary} reference={d.data.familiesAll.data} selected={fams} onOpenPhotos={() => d.openCatalogue('photos')} onOpenSpecies={() => d.openCatalogue('species')} />
        </div>
      )}
      {shown('iucn') && (
        <div className="home-band-block" data-block="iucn" data-fold="threats" data-fold-id="threats">
          <ThreatRow levels={levels} active={iucnLevel || null} onPick={(code) => setFilters({ iucnLevel: (code ?? '') as '' | 'CR' | 'EN' | 'VU' })} />
        </div>
      )}
      {shown('gear') && (
        <div className="home-band-block" data-block="gear" data-fold="gear" data-fold-id="gear">
          <GearBlock
            variant="compact"
            scope={d.gearScope}
            catalog={d.catalog}
            browseScope={d.gearBrowseScope}
            browsePeriod={d.period}
            picked={d.sel.gears}
            onPick={(entry) => d.setSel((s) => toggle(s, 'gears', entry))}
          />
        </div>
      )}
      {shown('pays') && (
        <div className="home-band-block" data-block="pays" data-fold="countries" data-fold-id="countries">
          <CountriesTripsCard
            places={d.band}
            allPlaces={d.allPlaces}
            chosen={d.chosen.length ? d.chosen : d.framed}
            framed={d.framed}
            ctrys={d.sel.ctrys}
            place={d.sel.place}
            catalog={d.catalog}
            onPinCountry={(c) => d.pinCountry(c.country, c.cc)}
            onPickPlace={d.pickPlace}
            onPickTrip={(trip) => d.pickTrip(trip)}
            activeTrip={d.activeTrip}
            waiting={d.scoped ? null : locatedAllWaiting(d.data.stats.data)}
            trips={<DashboardTrips active={d.activeTrip} onPick={(trip) => d.pickTrip(trip)} onPickPlace={d.pickPlace} onHover={d.setTripHover} />}
          />
        </div>
      )}
      {shown('photos') && strips.entries.length > 0 && (
        <div className="home-band-block is-strips" data-block="photos" data-fold="strips" data-fold-id="strips">
          <SpeciesStrips set={strips} mini={d.stripsMini} onOpenPhotos={ops.openPhotos} onOpenCatalogue={() => d.openCatalogue('species')} />
        </div>
      )}
    </>
  );
}

function GridSlot(d: DashboardBlockInput) {
  const totals = d.data.scopeTotals.data;
  return (
    <GridView
      catalog={d.catalog}
      families={familyProps(d)}
      scope={d.scoped ? d.bandScope : null}
      scopeTotals={d.scoped && totals ? { photos: totals.photosDistinct ?? 0, validated: totals.validatedPhotos ?? 0 } : null}
      totalsPending={d.scoped && d.data.scopeTotals.isPending}
      period={d.period}
      recentPeriod={d.period}
      scopePlaces={d.scoped ? d.band : null}
      gearScope={d.gearScope}
      gearBrowseScope={d.gearBrowseScope}
      onPickCountry={(country) => {
        d.setSel((s) => (s.ctrys.includes(country) ? s : { ...s, ctrys: [...s.ctrys, country], place: null }));
        d.openCatalogue('photos');
      }}
      onOpenFamily={(key) => d.openCatalogue('species', key)}
      ops={opsOf(d)}
    />
  );
}

export function HomeDashboard() {
  const [widgets, setWidgetsState] = useState<WidgetKey[]>(readWidgets);
  const setWidgets = (next: WidgetKey[]) => {
    setWidgetsState(next);
    writeWidgets(next);
  };
  return (
    <Dashboard
      slots={{
        familyColumn: (d) => <FamilyColumnSlot {...d} />,
        band: (d) => <BandSlot d={d} widgets={widgets} setWidgets={setWidgets} />,
        grid: (d) => <GridSlot {...d} />,
        onboarding: <OnboardingSheet />,
      }}
    />
  );
}
