// The identification workspace: the queue, the stage and candidates columns (shown by their own
// screens), the keyboard walk, the selection and confirmations with their undo.
import type { NavEntry } from '../nav/entry';
import { workspaceHistory } from './history';
import type { QueuePhoto } from './queue';
import { WorkspaceMenu } from '../actions/WorkspaceMenu';
import { ReopenDialog } from './ReopenDialog';
import { LocationPickerHost } from '../geo/LocationPicker';
import { CaptureDateHost } from '../geo/CaptureDateDialog';
import { showToast } from './toast';
import { FileLineNote } from './FileLineNote';
import { StageColumn } from './stage/StageColumn';
import { CandidatesPanel } from './candidates/CandidatesPanel';
import { InfoPanel } from './info/InfoPanel';
import { paletteOrder, SelectionPalette } from './stage/SelectionPalette';
import { clearSelection, openPhoto, useWorkspace } from './workspaceStore';
import './workspace.css';
import { QueuePanel } from './QueuePanel';
import { useIdentifyWorkspace } from './useIdentifyWorkspace';

export { analyzeWording } from './useIdentifyWorkspace';

/** Whether a queue photo has a place: its boxes carry the photo's position. */
const hasPlace = (q: QueuePhoto) => q.detections.some((d) => typeof d.lat === 'number' && typeof d.lon === 'number');

/** A photo without boxes as the stage's header reads it. */
const photoFacts = (q: QueuePhoto | undefined) => q && { ...q, locationManual: q.locationManual ?? undefined };

export function IdentifyWorkspace({ entry }: { entry: NavEntry }) {
  const state = useIdentifyWorkspace(entry);
  const {
    allDets, boxDrawn, boxEdited, burstIndex, byId, confirmCurrent, confirmFromMenu, confirmOthers,
    confirmSelection, currentPhoto, deleteDetection, det, dets, drawBusy, editSerial, hires, menu,
    onDividerDown, onDividerMove, onDividerUp, open, openCurrentInLr, openMenu, order, panels,
    pendingBox, picked, reopening, running, selectedCount, selectedPhotos, selectionPool, setMenu,
    setPhotoThresholds, setPick, setReopening, settings, shownThreshold, t, toast, undoRedo, widths,
    ws,
  } = state;
  return (
    <div className="identify-workspace" data-mode={panels.mode}>
      {panels.queue && <QueuePanel {...state} />}
      {panels.queue && (
        <div className="divider" role="separator" aria-orientation="vertical" aria-label={t('identify.resizeQueue')} onPointerDown={onDividerDown} onPointerMove={onDividerMove} onPointerUp={onDividerUp} />
      )}
      <section className="stage-column" aria-label={t('identify.stage')}>
        {selectedCount >= 2 ? (
          <SelectionPalette
            keys={paletteOrder(ws.selection.keys, order, ws.current)}
            byId={byId}
            onOpen={(k) => {
              useWorkspace.setState({ selection: { keys: new Set([k]), anchor: k } });
              open(k);
            }}
          />
        ) : !ws.current ? (
          <p className="stage-empty">{t('identify.selectPhotoToReview')}</p>
        ) : (
          <StageColumn
            lrId={ws.current}
            photo={allDets[0] ?? currentPhoto?.detections[0] ?? photoFacts(currentPhoto)}
            dets={dets}
            allCount={dets.length}
            index={Math.min(ws.detIndex, Math.max(0, dets.length - 1))}
            threshold={shownThreshold}
            onThreshold={(v) => setPhotoThresholds((m) => new Map(m).set(ws.current!, v))}
            onSelect={(i) => openPhoto(ws.current!, i)}
            onDelete={(d) => void deleteDetection(d)}
            onBoxEdited={(d, a, b) => void boxEdited(d, a, b)}
            onDrawn={(b) => void boxDrawn(b)}
            onCatalog={(name) => useWorkspace.setState({ catalog: name, sessionId: null })}
            onScrollToPhoto={() => document.querySelector('[data-lr-id="' + CSS.escape(ws.current!) + '"]')?.scrollIntoView({ block: 'nearest' })}
            editSerial={editSerial}
            pending={pendingBox?.lrId === ws.current ? pendingBox.box : null}
            busy={drawBusy}
            hires={hires.stateOf(ws.current)}
            history={{ canUndo: workspaceHistory.undo.length > 0, canRedo: workspaceHistory.redo.length > 0, running, run: (redo) => void undoRedo(redo) }}
            onMenu={(x, y) => openMenu(ws.current!, x, y)}
          />
        )}
      </section>
      {panels.info && ws.current && selectedCount < 2 && <InfoPanel lrId={ws.current} onOpenInLr={() => void openCurrentInLr()} />}
      {panels.mode === 'identify' && (
        <aside className="candidates-column" style={{ width: widths.candidates }} aria-label={t('identify.candidates')}>
          {det && ws.current ? (
            <CandidatesPanel
              lrId={ws.current}
              det={det}
              photoDets={dets}
              pick={picked}
              onPick={(species) => setPick(species ? { id: det.id, species } : null)}
              onConfirm={(species, form) => void (selectedCount >= 2 ? confirmSelection(species, form ?? null) : confirmCurrent(species))}
              onConfirmOthers={confirmOthers}
              selection={selectedCount >= 2 ? { count: selectedCount, candidates: selectionPool, lrIds: selectedPhotos.map((q) => q.lrId), missing: selectedPhotos.filter((q) => !hasPlace(q)).length } : null}
              autoWrite={settings.data?.autoWrite === true}
              onNotice={(text, file) => showToast(text, undefined, file, file?.consent)}
            />
          ) : (
            <p>{t('identify.selectDetectionToReview')}</p>
          )}
        </aside>
      )}
      {selectedCount >= 2 && (
        <div className="selection-bar" role="toolbar" aria-label={t('identify.selection')}>
          <button type="button" onClick={clearSelection} title={t('identify.clearSelection')}>
            {t('identify.selectedCount', { count: selectedCount })}
          </button>
          {/* Each photo as its own first candidate: nothing to confirm without one, as the side panel says. */}
          <button type="button" className="primary" disabled={selectionPool.length === 0} title={selectionPool.length === 0 ? t('grid.confirmNothing') : undefined} onClick={() => void confirmSelection(null)}>
            {t('identify.validateSelection', { count: selectedCount })}
          </button>
          <button type="button" onClick={() => setReopening([...ws.selection.keys])}>
            {t('grid.menuReopen')}
          </button>
        </div>
      )}
      {menu && (
        <WorkspaceMenu
          x={menu.x}
          y={menu.y}
          photos={menu.lrIds.map((k) => byId.get(k)).filter((q): q is QueuePhoto => !!q)}
          index={burstIndex}
          onConfirm={(r) => void confirmFromMenu(r)}
          say={(text) => showToast(text)}
          onClose={() => setMenu(null)}
        />
      )}
      <LocationPickerHost onDone={(_label, undo) => undo && workspaceHistory.push({ kind: 'location', undo })} />
      <CaptureDateHost
        onDone={(message, undo) => {
          showToast(message);
          if (undo) workspaceHistory.push({ kind: 'captureDate', undo });
        }}
      />
      {reopening && (
        <ReopenDialog
          lrIds={reopening}
          onClose={() => setReopening(null)}
          onDone={(message) => {
            setReopening(null);
            showToast(message);
          }}
        />
      )}
      {toast && (
        <div className="workspace-toast" role="status" key={toast.serial}>
          {toast.text} {toast.bold && <b>{toast.bold}</b>}
          {toast.line && (
            <div className="toast-line">
              <FileLineNote line={toast.line} />
            </div>
          )}
        </div>
      )}
    </div>
  );
}
