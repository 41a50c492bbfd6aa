// The workspace's queue column: the sort and filters, the state cards, the search, the burst band
// of the open photo and the grid of photos to review.
import { useTranslation } from 'react-i18next';
import { ReadFailure } from '../app/ReadFailure';
import { workspaceHistory } from './history';
import { DEFAULT_SORT, newCountLabel, photoStatus, type QueuePhoto, type SortKey, type StateFilter } from './queue';
import { QueueGrid } from './QueueGrid';
import { BurstDrawer } from '../bursts/BurstDrawer';
import { showToast } from './toast';
import { setQueueFilters, setQueueSort } from './workspaceStore';
import { FilterChips, QueueFiltersPopover } from './QueueFilters';
import type { IdentifyWorkspaceState } from './useIdentifyWorkspace';
import { HelpButton } from '../guide/HelpButton';
import { useDetectorMissing } from '../models/status';
import { speciesNamesComing, speciesWaitKeys, useSpeciesModelState } from '../models/speciesState';
import { useActivity } from '../data/activity';
import { requestSettingsSection } from '../data/settings';

const SORT_KEYS: SortKey[] = ['captureDate', 'confidence', 'animalCount', 'burstSize'];
const SORT_TEXT: Record<SortKey, string> = {
  captureDate: 'identify.sortCaptureDate',
  confidence: 'identify.sortConfidence',
  animalCount: 'identify.sortAnimalCount',
  burstSize: 'identify.sortBurstSize',
};
const STATE_TEXT: Record<StateFilter, string> = { all: 'identify.stateAll', to_review: 'identify.stateToReview', validated: 'identify.stateDone' };

type Props = Pick<IdentifyWorkspaceState, 'band' | 'byId' | 'commitNow' | 'counts' | 'emptyWording' | 'filtersOpen' | 'fresh' | 'hires' | 'noRows' | 'onTile' | 'open' | 'openMenu' | 'photos' | 'pulse' | 'queue' | 'queueBadges' | 'queueTiles' | 'setFiltersOpen' | 'sortIsDefault' | 'widths' | 'ws'>;

export function QueuePanel({ band, byId, commitNow, counts, emptyWording, filtersOpen, fresh, hires, noRows, onTile, open, openMenu, photos, pulse, queue, queueBadges, queueTiles, setFiltersOpen, sortIsDefault, widths, ws }: Props) {
  const { t } = useTranslation();
  return (
    <aside className="queue-panel" style={{ width: widths.queue }} aria-label={t('identify.queue')}>
      <div className="queue-head">
        <button type="button" className={'refresh' + (pulse ? ' pulse' : '')} title={t('identify.newPhotosHint')} aria-label={t('identify.refresh')} onClick={commitNow}>
          ↻{fresh.length > 0 && <span className="badge">{newCountLabel(fresh.length)}</span>}
        </button>
        <select aria-label={t('identify.sortLabel')} value={ws.sort.key} onChange={(e) => setQueueSort({ ...ws.sort, key: e.target.value as SortKey })}>
          {SORT_KEYS.map((k) => (
            <option key={k} value={k}>
              {t(SORT_TEXT[k])}
            </option>
          ))}
        </select>
        <button type="button" aria-label={t(ws.sort.dir === 'asc' ? 'identify.sortAsc' : 'identify.sortDesc')} onClick={() => setQueueSort({ ...ws.sort, dir: ws.sort.dir === 'asc' ? 'desc' : 'asc' })}>
          {ws.sort.dir === 'asc' ? '↑' : '↓'}
        </button>
        {!sortIsDefault && (
          <button type="button" className="chip" onClick={() => setQueueSort(DEFAULT_SORT)}>
            {t('identify.resetSort')}
          </button>
        )}
        <button type="button" aria-expanded={filtersOpen} onClick={() => setFiltersOpen((o) => !o)}>
          {t('identify.filters')}
        </button>
        <HelpButton anchor="s7-1" />
      </div>
      {filtersOpen && <QueueFiltersPopover close={() => setFiltersOpen(false)} />}
      <div className="state-cards" role="tablist">
        {(['all', 'to_review', 'validated'] as StateFilter[]).map((s) => (
          <button key={s} type="button" role="tab" aria-selected={ws.filters.state === s} data-state-card={s} onClick={() => setQueueFilters({ state: s })}>
            {t(STATE_TEXT[s])} <b>{counts[s]}</b>
          </button>
        ))}
      </div>
      <input type="search" className="queue-search" aria-label={t('identify.search')} placeholder={t('identify.search')} value={ws.filters.search} onChange={(e) => setQueueFilters({ search: e.target.value })} />
      <FilterChips />
      {hires.waiting > 0 && (
        <p className="queue-hires" role="status" title={t('identify.prefetchHint')}>
          <span className="spinner" aria-hidden="true" /> {t('identify.preparingHires', { count: hires.waiting })}
        </p>
      )}
      {queue.error && !queue.data ? (
        <ReadFailure error={queue.error} />
      ) : !queue.data ? (
        <p className="queue-empty" role="status">
          <span className="spinner" aria-hidden="true" /> {t('identify.loadingQueue')}
        </p>
      ) : noRows && !ws.current ? (
        <EmptyQueue wording={emptyWording} />
      ) : (
        <>
          {band.shown && (
            <div className={'queue-band' + (band.closing ? ' closing' : '')} key={band.shown.key}>
            <BurstDrawer
              scope="queue"
              burst={band.shown}
              frames={band.shown.members.map((k) => byId.get(k)).filter((p): p is QueuePhoto => !!p).map((p) => ({ lrId: p.lrId, thumbVersion: p.thumbVersion, confirmed: photoStatus(p) === 'validated', rating: p.rating }))}
              coverSpecies={coverSpeciesOf(byId.get(band.shown.cover))}
              variant={widths.queue < 260 ? 'plate' : 'grid'}
              columns={widths.queue < 260 ? 1 : 3}
              keys={false}
              compact={widths.queue < 260}
              withProgress
              say={(text) => showToast(text)}
              record={{
                op: (op) => workspaceHistory.push({ kind: 'stack', op }),
                applied: (ids, members) => workspaceHistory.push({ kind: 'confirm', detectionIds: ids, lrIds: members }),
              }}
              onOpen={(k) => open(k)}
            />
            </div>
          )}
          <QueueGrid photos={queueTiles} current={ws.current} selected={ws.selection.keys} onTile={onTile} badges={queueBadges} onMenu={(q, x, y) => openMenu(q.lrId, x, y)} />
        </>
      )}
    </aside>
  );
}

/** The species a burst's cover carries; null when its detections are known to name none. */
function coverSpeciesOf(p: QueuePhoto | undefined): string | null | undefined {
  if (!p) return undefined;
  for (const d of p.detections) {
    const species = d.validatedSpecies || d.candidates?.[0]?.label;
    if (species) return species;
  }
  return null;
}

/** The empty queue; boxes found but waiting for a species model that is not installed are not "no detections". */
function EmptyQueue({ wording }: { wording: IdentifyWorkspaceState['emptyWording'] }) {
  const { t } = useTranslation();
  const waiting = useActivity((a) => a.bioclipPending);
  const speciesState = useSpeciesModelState();
  if (!speciesNamesComing(speciesState) && waiting > 0)
    return (
      <div className="queue-empty">
        <p>{t(speciesWaitKeys(speciesState).line, { count: waiting })}</p>
        <p>
          <HowToInstall />
        </p>
      </div>
    );
  return (
    <div className="queue-empty">
      <p>{t('identify.noDetections')}</p>
      <AnalyseHint wording={wording} />
    </div>
  );
}

function HowToInstall() {
  const { t } = useTranslation();
  return (
    <button type="button" className="link" onClick={() => requestSettingsSection('tree')}>
      {t('models.needed.howTo')}
    </button>
  );
}

/** How the queue fills; without a detector nothing added is analysed, and the hints to analyse would promise it. */
function AnalyseHint({ wording }: { wording: IdentifyWorkspaceState['emptyWording'] }) {
  const { t } = useTranslation();
  if (useDetectorMissing())
    return (
      <p>
        {t('identify.analysisWaitsForModels')}{' '}
        <HowToInstall />
      </p>
    );
  return (
    <>
      {wording.lightroom && <p>{t('identify.analyzeInLr')}</p>}
      {wording.folder && <p>{t('localScope.how.analyzeSub.folder')}</p>}
    </>
  );
}
