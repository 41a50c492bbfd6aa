// The photos section of a set card: the set's photos, those shown marked with their place on the
// card. Mouse: a click picks or unpicks (on the trip card it leaves a photo out of the trip or
// takes it back), a drag onto the card puts the photo in a slot. Keyboard: on a focused photo,
// Enter or Space acts as the click, Alt+arrows move it in the order, a number key puts it in that
// place (on the trip card: leads that stage), I makes it the trip card's inset.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import type { Shot } from '../collection/shots';
import { thumbPath } from './targets';

/** The drag's data type: the photo's key. */
export const PHOTO_DRAG_TYPE = 'application/x-wrenlo-photo';

export interface SetPhotosProps {
  photos: Shot[];
  /** Keys of the photos the card shows, in their order. */
  shown: string[];
  count: number;
  trip: boolean;
  /** Trip card: photo key → the stage it leads. */
  stageOf?: Map<string, number>;
  inset?: string | null;
  leftOut?: Set<string>;
  onClick: (key: string) => void;
  onMove: (key: string, by: number) => void;
  /** A number key: the place (from 0) on the card, or the stage's place on the trip card. */
  onPlace: (key: string, place: number | 'inset') => void;
  onReset: () => void;
  onLibrary: () => void;
  canReset: boolean;
}

export function SetPhotosPanel({ photos, shown, count, trip, stageOf, inset, leftOut, onClick, onMove, onPlace, onReset, onLibrary, canReset }: SetPhotosProps) {
  const { t } = useTranslation();
  const [refused, setRefused] = useState(false);
  const nameOf = (s: Shot) => s.species ?? s.sci ?? s.filename ?? s.lrId;
  const click = (key: string) => {
    const full = !trip && !shown.includes(key) && shown.length >= count;
    setRefused(full);
    if (!full) onClick(key);
  };
  const onKey = (e: React.KeyboardEvent, key: string) => {
    if (e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowUp' || e.key === 'ArrowRight' || e.key === 'ArrowDown')) {
      e.preventDefault();
      onMove(key, e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 1);
    } else if (/^[1-9]$/.test(e.key) && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      onPlace(key, Number(e.key) - 1);
    } else if (trip && (e.key === 'i' || e.key === 'I')) {
      e.preventDefault();
      onPlace(key, 'inset');
    }
  };
  return (
    <section className="share-set-photos" aria-label={t('share.editor.tabPhotos')}>
      <p className="share-hint">{t(trip ? 'share.collection.tripHint' : 'share.collection.photosHint', { n: count })}</p>
      <p className="share-hint">{t(trip ? 'share.collection.tripKeys' : 'share.collection.photosKeys')}</p>
      <div className="share-photo-list" role="group" aria-label={t('share.editor.tabPhotos')}>
        {photos.map((s) => {
          const at = shown.indexOf(s.lrId);
          const stage = stageOf?.get(s.lrId);
          const out = leftOut?.has(s.lrId) ?? false;
          const label = out
            ? t('share.collection.photoLeftOut', { name: nameOf(s) })
            : trip
              ? stage !== undefined
                ? t('share.collection.photoStage', { name: nameOf(s), n: stage })
                : inset === s.lrId
                  ? t('share.collection.photoInset', { name: nameOf(s) })
                  : nameOf(s)
              : at >= 0
                ? t('share.collection.photoAt', { name: nameOf(s), n: at + 1 })
                : t('share.collection.photoOff', { name: nameOf(s) });
          return (
            <button
              key={s.lrId}
              type="button"
              className={'share-set-photo' + (out ? ' left-out' : '')}
              data-key={s.lrId}
              draggable={!out}
              aria-pressed={trip ? out : at >= 0}
              aria-label={label}
              onClick={() => click(s.lrId)}
              onKeyDown={(e) => onKey(e, s.lrId)}
              onDragStart={(e) => {
                e.dataTransfer.setData(PHOTO_DRAG_TYPE, s.lrId);
                e.dataTransfer.effectAllowed = 'move';
              }}
            >
              <ApiImage path={thumbPath(s)} alt="" />
              {!trip && at >= 0 && <span className="share-set-badge">{at + 1}</span>}
              {trip && stage !== undefined && <span className="share-set-badge">{stage}</span>}
              {trip && inset === s.lrId && <span className="share-set-badge">★</span>}
            </button>
          );
        })}
      </div>
      <div role="status" className="share-hint">
        {refused ? t('share.collection.photosFull', { count }) : ''}
      </div>
      <div className="share-chips">
        <button type="button" disabled={!canReset} onClick={onReset}>
          {t('share.collection.photosReset')}
        </button>
        <button type="button" onClick={onLibrary}>
          {t('share.picker.fromLibrary')}
        </button>
      </div>
    </section>
  );
}
