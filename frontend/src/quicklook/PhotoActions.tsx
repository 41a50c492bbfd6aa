// The photo preview's quick actions, those of the identification workspace: confirm as proposed
// (also with Enter), confirm as another species, reject, set the location. A confirmation that
// leaves nothing to do on the photo, or a reject, moves the preview on to the next photo.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { LocationPickerHost, openLocationPicker } from '../geo/LocationPicker';
import { SpeciesPicker } from '../identify/candidates/SpeciesPicker';
import { confirmFromGrid } from '../identify/confirm';
import { gridHistory } from '../identify/history';
import { useEscape } from '../nav/escape';
import { MESSAGE_MS } from '../trips/QuickIdentifyCard';
import { editable, stepTarget } from './keys';
import { lentConfirmFor, type LentOutcome } from './lentConfirm';
import { photoRowKey, usePhotoRow, type PhotoItem } from './photoRow';
import { closeQuickLook, showQuickLookItem, useQuickLook } from './registry';

const NOT_FOR_ENTER = 'button, a[href], [role="menuitem"], [role="option"], [role="button"]';

/**
 * Where the preview goes once an action is done with the photo: the next item, else the previous,
 * else nowhere (it closes). Taken before the action, since its tile may leave the list meanwhile.
 */
export function planMoveOn(): () => void {
  const { item, list, siblings } = useQuickLook.getState();
  const to = item ? (stepTarget(item, list, siblings, 'next') ?? stepTarget(item, list, siblings, 'prev')) : null;
  return () => {
    if (useQuickLook.getState().item !== item) return; // the user went on meanwhile
    if (to) showQuickLookItem(to.item);
    else closeQuickLook();
  };
}

function PickerLayer(p: { title: string; hint: string; onPick: (species: string) => void; onClose: () => void }) {
  useEscape(p.onClose);
  return <SpeciesPicker title={p.title} hint={p.hint} onPick={(species) => p.onPick(species)} onClose={p.onClose} />;
}

export function PhotoActions({ item, panel }: { item: PhotoItem; panel: RefObject<HTMLElement | null> }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const row = usePhotoRow(item);
  const known = !!(item.shot ?? row.data);
  const [busy, setBusy] = useState(false);
  const [picking, setPicking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => setMessage(null), MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [message]);

  const confirm = async (species: string | null) => {
    const lrId = item.lrId;
    const moveOn = planMoveOn();
    setBusy(true);
    let out: LentOutcome;
    try {
      // An open screen that lists the photo confirms it its own way; else the grid's confirmation.
      const lent = lentConfirmFor(lrId);
      out = lent ? await lent(lrId, species) : await confirmFromGrid(client, gridHistory, { lrIds: [lrId], detectionIds: [], species });
    } catch {
      out = { key: 'grid.confirmFailed', values: {}, clearSelection: false };
    }
    setBusy(false);
    setMessage(t(out.key, out.values));
    void client.invalidateQueries({ queryKey: photoRowKey(lrId) });
    if (out.clearSelection) moveOn();
  };

  const reject = async () => {
    const moveOn = planMoveOn();
    setBusy(true);
    const answer = await Promise.resolve(item.onReject?.()).catch(() => false as const);
    setBusy(false);
    if (answer !== false) moveOn();
  };

  const setLocation = () =>
    openLocationPicker({ lrIds: [item.lrId], onDone: (label, _undo, written) => written && setMessage(t('quickLook.locationSet') + ' ' + label) });

  // Enter confirms as proposed from anywhere in the panel but a control, a field or a dialog over it.
  const enter = useRef<() => void>(() => undefined);
  enter.current = () => {
    if (known && !busy && !picking) void confirm(null);
  };
  useEffect(() => {
    const el = panel.current;
    if (!el) return;
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key !== 'Enter' || ev.repeat || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
      const target = ev.target as Element | null;
      if (editable(target) || target?.closest?.(NOT_FOR_ENTER)) return;
      const overPanel = [...document.querySelectorAll('[aria-modal="true"]')].some((d) => d !== el);
      if (overPanel) return;
      ev.preventDefault();
      enter.current();
    };
    el.addEventListener('keydown', onKey);
    return () => el.removeEventListener('keydown', onKey);
  }, [panel]);

  const off = !known || busy;
  return (
    <footer className="ql-actions">
      <button type="button" title={t('quickLook.confirmHint')} disabled={off} onClick={() => void confirm(null)}>
        {t('quickLook.confirm')}
      </button>
      <button type="button" disabled={off} onClick={() => setPicking(true)}>
        {t('quickLook.confirmAs')}
      </button>
      {item.onReject && (
        <button type="button" disabled={off} onClick={() => void reject()}>
          {t('quickLook.reject')}
        </button>
      )}
      <button type="button" disabled={off} onClick={setLocation}>
        {t('quickLook.setLocation')}
      </button>
      {message && (
        <span className="ql-message" role="status">
          {message}
        </span>
      )}
      {picking && (
        <PickerLayer
          title={t('quickLook.confirmAsTitle', { count: 1 })}
          hint={t('quickLook.confirmAsHint')}
          onClose={() => setPicking(false)}
          onPick={(species) => {
            setPicking(false);
            void confirm(species);
          }}
        />
      )}
      <LocationPickerHost help="s6-9" />
    </footer>
  );
}
