// The home dashboard: the globe of the places in the photos, the band of blocks beside the chosen
// places, the family column, the timeline at the foot, the search field with its chips, and the
// species catalogue sliding up from below. Every block answers for the same selection and scope.
import { CatalogueScreen } from '../catalogue/CatalogueScreen';
import { Timeline } from '../timeline/Timeline';
import type { DashboardSlots } from './dashboardInput';
import { DashboardGlobe } from './DashboardGlobe';
import { DashboardHead } from './DashboardHead';
import { EmptySourceNotice } from './EmptySourceNotice';
import { HeroFigures } from './HeroFigures';
import { LiveStrip } from './LiveStrip';
import { selectionFilters } from './selection';
import { useDashboardState } from './useDashboardState';
import './home.css';

export type { DashboardBlockInput, DashboardSlots } from './dashboardInput';

export function Dashboard({ slots = {} }: { slots?: DashboardSlots }) {
  const state = useDashboardState();
  const {
    blockInput, catalogueBox, catalogueMode, catalogueShown, compact, famBox, famLevel, famNarrow,
    famW, flat, globeView, idle, liveActive, narrowBand, notice, onCatalogueWheel, onDashboardWheel,
    openCatalogue, period, progress, rubber, query, chips, filterOpen, bandSel, rack, root, sel,
    catalog, setIgnoredTick, setMonthRows, t, timelineBox, timelineScope, view, data,
  } = state;
  return (
    <div
      ref={root}
      className={'home-dashboard' + (compact ? ' is-compact' : '') + (flat ? ' is-flat' : '') + (narrowBand ? ' is-band-narrow' : '') + (view === 'grid' ? ' is-grid' : '')}
      data-catalogue-open={catalogueShown || undefined}
      onWheel={onDashboardWheel}
    >
      <DashboardHead {...state} />
      {notice && (
        <EmptySourceNotice name={notice.name} action={notice.action} onIgnored={() => setIgnoredTick((n) => n + 1)} />
      )}
      <LiveStrip active={liveActive} />
      {globeView && !compact && !query && !chips.length && !filterOpen && <HeroFigures data={data} scoped={!!period || selectionFilters(bandSel) || rack.length > 0} />}
      {globeView ? (
        <DashboardGlobe {...state} slots={slots} />
      ) : (
        <div className="home-grid-area">{slots.grid?.(blockInput)}</div>
      )}
      {globeView && <aside ref={famBox} className={'home-families is-' + famLevel + (famNarrow ? ' is-narrow' : '')} style={{ width: famW }}>{slots.familyColumn?.(blockInput)}</aside>}
      <div ref={timelineBox} className="home-timeline">
        <Timeline catalog={catalog} families={sel.fams.length ? sel.fams : null} compact={compact} scope={timelineScope} onMonths={setMonthRows} />
      </div>
      {/* The globe's pill; over the grid view it would cover the blocks (the sidebar leads to the catalogue). */}
      {globeView && (
        <button type="button" className={'home-catalogue-btn' + (idle ? ' is-idle' : '')} onClick={() => openCatalogue('photos')}>
          {t('home.catalogueBtn')}
        </button>
      )}
      <div
        ref={catalogueBox}
        className="home-catalogue"
        style={{ transform: `translateY(calc(${(1 - progress) * 100}% + ${rubber}px))` }}
        aria-hidden={progress === 0 || undefined}
        onWheel={onCatalogueWheel}
      >
        {progress > 0 && <CatalogueScreen mode={catalogueMode} />}
      </div>
      {slots.onboarding}
    </div>
  );
}
