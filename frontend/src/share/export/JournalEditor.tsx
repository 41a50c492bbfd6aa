// The journal picture of the studio's photos: the user picks up to four photos (newest first), the
// title and the look; the picture is saved or shared in the chosen format.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../../api/ApiImage';
import type { Shot } from '../../collection/shots';
import { setShareContext } from '../projects';
import { loadCardFonts, STACKS, TITLE_FACES as FACE_FONTS } from '../render/fonts';
import { loadPicture } from '../render/renderCard';
import { cardPhotoOf } from '../render/shotPainter';
import { historyTarget, type StudioTarget } from '../shareStore';
import { thumbPath } from '../targets';
import { cover, encodeCanvas } from './cardFiles';
import { JOURNAL_FORMATS, JOURNAL_JPEG_QUALITY, JOURNAL_PHOTOS, TITLE_FACES, journalFileName, journalSlots, readSetStyle, writeSetStyle, type JournalFormat, type SetStyle } from './journal';
import { saveFile, shareFile } from './save';
import { AccentChips } from './WebPageEditor';

const GROUND = '#0E1113';

interface Props {
  target: StudioTarget;
  title: string;
  shots: Shot[];
  templateName: string;
}

/** Draws the journal picture; the canvas gets the format's drawn size. */
export async function drawJournal(canvas: HTMLCanvasElement, photos: Shot[], title: string, style: SetStyle, made: string): Promise<void> {
  const f = JOURNAL_FORMATS[style.format];
  await loadCardFonts();
  const pictures = await Promise.all(photos.slice(0, JOURNAL_PHOTOS).map((s) => loadPicture(cardPhotoOf(s, false).img ?? thumbPath(s))));
  canvas.width = f.w;
  canvas.height = f.h;
  const ctx = canvas.getContext('2d')!;
  ctx.fillStyle = GROUND;
  ctx.fillRect(0, 0, f.w, f.h);
  const { slots, title: box } = journalSlots(pictures.length, f.w, f.h);
  slots.forEach((s, i) => {
    const img = pictures[i];
    ctx.fillStyle = '#1b2024';
    ctx.fillRect(s.x, s.y, s.w, s.h);
    if (img) cover(ctx, img, s.x, s.y, s.w, s.h);
  });
  const face = style.face === 'default' ? { stack: 'inter' as const, weight: 800 } : FACE_FONTS[style.face];
  const size = Math.round(Math.min(box.h * 0.42, f.w * 0.075));
  ctx.fillStyle = style.accent;
  ctx.fillRect(box.x, box.y + box.h * 0.12, Math.round(f.w * 0.05), Math.max(4, Math.round(size * 0.1)));
  ctx.fillStyle = style.titleColour === 'white' ? '#F2F2F2' : style.titleColour === 'accent' ? style.accent : style.titleColour;
  ctx.font = `${face.weight} ${size}px ${STACKS[face.stack]}`;
  ctx.textBaseline = 'top';
  ctx.fillText(title, box.x, box.y + box.h * 0.22, box.w);
  if (style.made) {
    ctx.fillStyle = '#F2F2F2AA';
    ctx.font = `500 ${Math.round(size * 0.32)}px ${STACKS.inter}`;
    ctx.textBaseline = 'bottom';
    ctx.fillText(made, box.x, box.y + box.h, box.w);
  }
}

/** The file at its written width (a video thumbnail is drawn at 1200 and written at 1280). */
function written(canvas: HTMLCanvasElement, format: JournalFormat): HTMLCanvasElement {
  const f = JOURNAL_FORMATS[format];
  if (!('out' in f)) return canvas;
  const out = document.createElement('canvas');
  out.width = f.out;
  out.height = Math.round((f.h * f.out) / f.w);
  out.getContext('2d')!.drawImage(canvas, 0, 0, out.width, out.height);
  return out;
}

export function JournalEditor({ target, title: initialTitle, shots, templateName }: Props) {
  const { t } = useTranslation();
  const photos = useMemo(() => [...shots].sort((a, b) => (b.capturedAt ?? '').localeCompare(a.capturedAt ?? '')), [shots]);
  const [title, setTitle] = useState(initialTitle);
  const [style, setStyleState] = useState<SetStyle>(readSetStyle);
  const [picked, setPicked] = useState<string[]>(() => photos.slice(0, JOURNAL_PHOTOS).map((s) => s.lrId));
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const stage = useRef<HTMLCanvasElement | null>(null);
  const chosen = useMemo(() => picked.map((id) => photos.find((s) => s.lrId === id)).filter((s): s is Shot => !!s), [picked, photos]);
  const setStyle = (patch: Partial<SetStyle>) =>
    setStyleState((s) => {
      const next = { ...s, ...patch };
      writeSetStyle(next);
      return next;
    });

  useEffect(() => {
    setShareContext({ template: 'collection:journal', templateName, title, target: historyTarget(target), thumbs: chosen.slice(0, 4).map((s) => s.lrId) });
  }, [templateName, title, target, chosen]);
  useEffect(() => {
    // A preview that cannot draw (no 2-D context, a picture that fails) leaves the stage blank; the
    // export reports its own failure.
    if (stage.current) drawJournal(stage.current, chosen, title, style, t('share.recap.made')).catch(() => undefined);
  }, [chosen, title, style, t]);

  const toggle = (id: string) => setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : p.length < JOURNAL_PHOTOS ? [...p, id] : p));

  const run = async (share: boolean) => {
    if (busy || !chosen.length) return;
    setBusy(true);
    setFailed(false);
    try {
      const canvas = document.createElement('canvas');
      await drawJournal(canvas, chosen, title, style, t('share.recap.made'));
      const data = await encodeCanvas(written(canvas, style.format), style.type, JOURNAL_JPEG_QUALITY);
      const file = { filename: journalFileName(title, style.format, style.type), data };
      await (share ? shareFile(file) : saveFile(file));
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="share-editor share-journal-editor">
      <div className="share-stage">
        <canvas ref={stage} className="share-stage-card" role="img" aria-label={title} />
      </div>
      <div className="share-settings">
        <div className="share-panel">
          <label className="share-row">
            {t('share.editor.title')}
            <input type="text" value={title} maxLength={120} onChange={(e) => setTitle(e.target.value)} />
          </label>
          <div className="share-photo-list" role="group" aria-label={t('share.editor.tabPhotos')}>
            {photos.slice(0, 60).map((s) => (
              <button key={s.lrId} type="button" aria-pressed={picked.includes(s.lrId)} onClick={() => toggle(s.lrId)}>
                <ApiImage path={thumbPath(s)} alt={s.species ?? ''} />
              </button>
            ))}
          </div>
          <AccentChips value={style.accent} onChange={(accent) => setStyle({ accent })} />
          <label className="share-row">
            {t('share.journal.face')}
            <select value={style.face} onChange={(e) => setStyle({ face: e.target.value as SetStyle['face'] })}>
              {TITLE_FACES.map((f) => (
                <option key={f} value={f}>
                  {t(`share.journal.face_${f}`)}
                </option>
              ))}
            </select>
          </label>
          <label className="share-row">
            {t('share.journal.titleColour')}
            <select value={style.titleColour === 'white' || style.titleColour === 'accent' ? style.titleColour : 'white'} onChange={(e) => setStyle({ titleColour: e.target.value })}>
              <option value="white">{t('share.journal.colourWhite')}</option>
              <option value="accent">{t('share.journal.colourAccent')}</option>
            </select>
          </label>
          <label className="share-row">
            {t('share.editor.format')}
            <select value={style.format} onChange={(e) => setStyle({ format: e.target.value as JournalFormat })}>
              {(Object.keys(JOURNAL_FORMATS) as JournalFormat[]).map((f) => (
                <option key={f} value={f}>
                  {t(`share.journal.format_${f}`)}
                </option>
              ))}
            </select>
          </label>
          <div className="share-chips" role="group" aria-label={t('share.editor.file')}>
            {(['jpeg', 'png'] as const).map((type) => (
              <button key={type} type="button" aria-pressed={style.type === type} onClick={() => setStyle({ type })}>
                {t(type === 'png' ? 'share.editor.filePng' : 'share.editor.fileJpeg')}
              </button>
            ))}
          </div>
          <label className="share-switch">
            <input type="checkbox" checked={style.made} onChange={() => setStyle({ made: !style.made })} />
            {t('share.editor.madeWith')}
          </label>
          <div className="share-export-actions">
            <button type="button" disabled={busy || !chosen.length} onClick={() => void run(false)}>
              {t('share.poster.download')}
            </button>
            <button type="button" disabled={busy || !chosen.length} onClick={() => void run(true)}>
              {t('share.editor.shareBtn')}
            </button>
          </div>
          <div role="status">{failed ? t('share.export.failed') : ''}</div>
        </div>
      </div>
    </div>
  );
}
