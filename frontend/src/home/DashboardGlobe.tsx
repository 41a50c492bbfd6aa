// The home's globe area: the globe of the places, its waiting line and reset, the band of blocks
// beside the chosen places with its title, and the line that ties the band to them.
import { useTranslation } from 'react-i18next';
import { Globe } from '../globe/Globe';
import type { DashboardSlots } from './dashboardInput';
import type { DashboardState } from './useDashboardState';

type Props = Pick<DashboardState, 'allPlaces' | 'band' | 'bandBox' | 'baseData' | 'blockInput' | 'canReset' | 'catalog' | 'chosenSet' | 'clusterGroup' | 'countryFrame' | 'covered' | 'frameOptions' | 'globe' | 'globeH' | 'globePointList' | 'globeSafe' | 'globeWaiting' | 'imposedPose' | 'micro' | 'neutral' | 'onEmptyClick' | 'onPick' | 'onPose' | 'onRectPick' | 'onVisiblePlaces' | 'placed' | 'reframe' | 'reset' | 'sel' | 'setAnchors' | 'setImposedPose' | 'setSpinning' | 'shy' | 'size' | 'stale' | 'title' | 'titleInFilters' | 'titleText' | 'toggleTitle' | 'trace' | 'tripHover'> & { slots: DashboardSlots };

export function DashboardGlobe({ slots, allPlaces, band, bandBox, baseData, blockInput, canReset, catalog, chosenSet, clusterGroup, countryFrame, covered, frameOptions, globe, globeH, globePointList, globeSafe, globeWaiting, imposedPose, micro, neutral, onEmptyClick, onPick, onPose, onRectPick, onVisiblePlaces, placed, reframe, reset, sel, setAnchors, setImposedPose, setSpinning, shy, size, stale, title, titleInFilters, titleText, toggleTitle, trace, tripHover }: Props) {
  const { t } = useTranslation();
  return (
    <div className="home-globe-area" aria-hidden={covered || undefined}>
      <Globe
        ref={globe}
        catalog={catalog}
        width={size.w}
        height={globeH}
        safe={globeSafe}
        trace={trace}
        points={globePointList}
        ranges={baseData.places.isSuccess && allPlaces.length === 0}
        onSpin={setSpinning}
        onAnchors={setAnchors}
        chosen={chosenSet}
        micro={micro.length ? micro : null}
        framePlaces={band}
        tripHover={tripHover}
        clusterGroup={clusterGroup}
        countryFrame={countryFrame}
        frameOptions={frameOptions}
        pose={imposedPose}
        reframe={reframe}
        tight={sel.ctrys.length > 0}
        neutral={neutral}
        onPick={onPick}
        onRectPick={onRectPick}
        onEmptyClick={onEmptyClick}
        onVisiblePlaces={onVisiblePlaces}
        onPose={onPose}
        onNavigate={() => setImposedPose(null)}
      />
      {globeWaiting !== null && allPlaces.length === 0 && (
        <p className="home-globe-waiting" role="status">
          {t('home.globe.waiting', { count: globeWaiting })}
        </p>
      )}
      {!slots.band && (
        <button type="button" className="home-map-reset" disabled={!canReset} onClick={reset}>
          {t('home.map.reset')}
        </button>
      )}
      <div
        ref={bandBox}
        className={'home-band' + (placed.form === 'stacked' ? ' is-multi' : '') + (shy ? ' is-shy' : '')}
        style={{ left: placed.x, top: placed.y, width: placed.width }}
        data-side={placed.side}
      >
        {slots.band ? (
          slots.band(blockInput)
        ) : (
          <h2 className="home-band-title">
            {title.kind === 'places' ? (
              <button type="button" className="home-title-toggle" title={t(titleInFilters ? 'home.title.filterRemove' : 'home.title.filterAdd', { what: titleText })} onClick={toggleTitle}>
                {titleText}
              </button>
            ) : (
              titleText
            )}
            {stale && <span className="spinner home-title-updating" role="status" title={t('home.title.updating')} aria-label={t('home.title.updating')} />}
          </h2>
        )}
      </div>
      {placed.line && <div className="home-anchor-line" style={{ left: placed.line.x0, top: placed.line.y, width: placed.line.x1 - placed.line.x0 }} aria-hidden="true" />}
    </div>
  );
}
