// The journal picture of the studio's photos: the user picks up to four photos (newest first), the
// title and the look; the picture is saved or shared in the chosen format.
import { useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../../api/ApiImage';
import type { Shot } from '../../collection/shots';
import type { PageState } from '../history';
import { setShareContext } from '../projects';
import { loadCardFonts, STACKS, TITLE_FACES as FACE_FONTS } from '../render/fonts';
import { loadPicture } from '../render/renderCard';
import { cardPhotoOf } from '../render/shotPainter';
import { historyTarget, type StudioTarget } from '../shareStore';
import { thumbPath } from '../targets';
import { cover, encodeCanvas } from './cardFiles';
import { EdgeSelect, ExportActions, TitleRow, useExportJob, useKeptPage } from './ExportForm';
import { THEMES, TRIP_THEMES } from '../stories/formats';
import { JOURNAL_FORMATS, JOURNAL_GROUND, JOURNAL_JPEG_QUALITY, JOURNAL_PHOTOS, MADE_POSITIONS, TITLE_FACES, dropOnSlot, journalFileName, journalFoot, journalOf, journalOutSize, journalPage, journalSlots, slotAt, titleColourOf, writeSetStyle, type JournalFormat, type JournalMadePos, type SetStyle } from './journal';
import { saveFile, shareFile } from './save';
import { PAGE_ACCENTS } from './WebPageEditor';

/** The drag of a photo from the list onto the picture. */
const PHOTO_DRAG = 'application/x-wrenlo-photo';

interface Props {
  target: StudioTarget;
  title: string;
  shots: Shot[];
  templateName: string;
  /** The user's logo (a data address), for the signature. */
  logo?: string;
  /** The project's saved page, when the studio reopens one. */
  saved?: PageState;
}

/**
 * Draws the journal picture at the format's size, or scaled to the written size `out` (a video
 * thumbnail is drawn at 1200 and written at 1280; an export edge sets the long side).
 */
export async function drawJournal(canvas: HTMLCanvasElement, photos: Shot[], title: string, style: SetStyle, made: string, logo?: string, out?: { w: number; h: number }): Promise<void> {
  const f = JOURNAL_FORMATS[style.format];
  await loadCardFonts();
  const [pictures, logoPic] = await Promise.all([
    Promise.all(photos.slice(0, JOURNAL_PHOTOS).map((s) => loadPicture(cardPhotoOf(s, false).img ?? thumbPath(s)))),
    logo && style.signature.on && style.signature.logo ? loadPicture(logo) : Promise.resolve(null),
  ]);
  canvas.width = out?.w ?? f.w;
  canvas.height = out?.h ?? f.h;
  const ctx = canvas.getContext('2d')!;
  ctx.setTransform(canvas.width / f.w, 0, 0, canvas.height / f.h, 0, 0);
  ctx.fillStyle = style.ground;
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
  ctx.fillStyle = titleColourOf(style);
  ctx.font = `${face.weight} ${size}px ${STACKS[face.stack]}`;
  ctx.textBaseline = 'top';
  ctx.fillText(title, box.x, box.y + box.h * 0.22, box.w);
  const footSize = Math.round(size * 0.32);
  ctx.font = `500 ${footSize}px ${STACKS.inter}`;
  ctx.textBaseline = 'bottom';
  const baseline = box.y + box.h;
  for (const line of journalFoot(style, box, made, !!logoPic, footSize, (text) => ctx.measureText(text).width)) {
    ctx.fillStyle = line.kind === 'made' ? '#F2F2F2AA' : '#F2F2F2E6';
    ctx.textAlign = line.align;
    if (line.text) ctx.fillText(line.text, line.x, baseline, box.w / 2);
    if (line.logo && logoPic) {
      const k = line.logo.size / Math.max(logoPic.width, logoPic.height);
      ctx.drawImage(logoPic, line.logo.x, baseline - line.logo.size + footSize * 0.2, logoPic.width * k, logoPic.height * k);
    }
  }
  ctx.textAlign = 'left';
}

export function JournalEditor({ target, title: initialTitle, shots, templateName, logo, saved }: Props) {
  const { t } = useTranslation();
  const photos = useMemo(() => [...shots].sort((a, b) => (b.capturedAt ?? '').localeCompare(a.capturedAt ?? '')), [shots]);
  const [opened] = useState(() => journalOf(saved, photos.map((s) => s.lrId), initialTitle));
  const [title, setTitle] = useState(opened.title);
  const [style, setStyleState] = useState<SetStyle>(opened.style);
  const [picked, setPicked] = useState<string[]>(opened.picked);
  const { busy, failed, run: runJob } = useExportJob<true>();
  /** The colour a switch to a custom title colour starts from. */
  const customColour = style.titleColour.startsWith('#') ? style.titleColour : '#E8B04B';
  const setCustomColour = (c: string) => /^#[0-9a-fA-F]{6}$/.test(c) && setStyle({ titleColour: c });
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
  // Kept with the project as the user works, the picture as its face; opening it is no change.
  useKeptPage(() => journalPage({ title, style, picked }), [title, style, picked], stage);

  useEffect(() => {
    // A preview that cannot draw (no 2-D context, a picture that fails) leaves the stage blank; the
    // export reports its own failure.
    if (stage.current) drawJournal(stage.current, chosen, title, style, t('share.recap.made'), logo).catch(() => undefined);
  }, [chosen, title, style, t, logo]);

  // A photo of the list dragged onto the picture takes the slot it is dropped on.
  const onDrop = (e: DragEvent<HTMLCanvasElement>) => {
    const id = e.dataTransfer.getData(PHOTO_DRAG);
    const canvas = stage.current;
    if (!id || !canvas) return;
    e.preventDefault();
    const r = canvas.getBoundingClientRect();
    const x = ((e.clientX - r.left) * canvas.width) / Math.max(1, r.width);
    const y = ((e.clientY - r.top) * canvas.height) / Math.max(1, r.height);
    setPicked((p) => dropOnSlot(p, id, slotAt(journalSlots(p.length, canvas.width, canvas.height).slots, x, y)));
  };

  const toggle = (id: string) => setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : p.length < JOURNAL_PHOTOS ? [...p, id] : p));

  const run = async (share: boolean) => {
    if (!chosen.length) return;
    await runJob(true, async () => {
      const canvas = document.createElement('canvas');
      await drawJournal(canvas, chosen, title, style, t('share.recap.made'), logo, journalOutSize(style.format, style.edge));
      const data = await encodeCanvas(canvas, style.type, JOURNAL_JPEG_QUALITY);
      const file = { filename: journalFileName(title, style.format, style.type), data };
      await (share ? shareFile(file) : saveFile(file));
    });
  };

  return (
    <div className="share-editor share-journal-editor">
      <div className="share-stage">
        <canvas ref={stage} className="share-stage-card" role="img" aria-label={title} onDragOver={(e) => e.dataTransfer.types.includes(PHOTO_DRAG) && e.preventDefault()} onDrop={onDrop} />
      </div>
      <div className="share-settings">
        <div className="share-panel">
          <TitleRow value={title} onChange={setTitle} />
          <div className="share-photo-list" role="group" aria-label={t('share.editor.tabPhotos')}>
            {photos.slice(0, 60).map((s) => (
              <button key={s.lrId} type="button" aria-pressed={picked.includes(s.lrId)} onClick={() => toggle(s.lrId)} draggable onDragStart={(e) => e.dataTransfer.setData(PHOTO_DRAG, s.lrId)}>
                <ApiImage path={thumbPath(s)} alt={s.species ?? ''} />
              </button>
            ))}
          </div>
          <fieldset>
            <legend>{t('share.editor.colour')}</legend>
            <div className="share-chips">
              {TRIP_THEMES.map((id) => (
                <button key={id} type="button" aria-pressed={style.ground === THEMES[id].ground && style.accent === THEMES[id].accent} onClick={() => setStyle({ accent: THEMES[id].accent, ground: THEMES[id].ground })} style={{ background: THEMES[id].ground, color: THEMES[id].accent }}>
                  {t(`share.story.theme_${id}`)}
                </button>
              ))}
              {PAGE_ACCENTS.map((c) => (
                <button key={c} type="button" className="share-swatch" style={{ background: c }} aria-label={c} aria-pressed={style.ground === JOURNAL_GROUND && style.accent === c} onClick={() => setStyle({ accent: c, ground: JOURNAL_GROUND })} />
              ))}
            </div>
          </fieldset>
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
            <select value={style.titleColour === 'white' || style.titleColour === 'accent' ? style.titleColour : 'custom'} onChange={(e) => setStyle({ titleColour: e.target.value === 'custom' ? customColour : e.target.value })}>
              <option value="white">{t('share.journal.colourWhite')}</option>
              <option value="accent">{t('share.journal.colourAccent')}</option>
              <option value="custom">{t('share.journal.colourCustom')}</option>
            </select>
          </label>
          {style.titleColour !== 'white' && style.titleColour !== 'accent' && (
            <label className="share-row">
              {t('share.journal.colourPick')}
              <input type="color" value={style.titleColour} onChange={(e) => setCustomColour(e.target.value)} />
            </label>
          )}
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
          <EdgeSelect value={style.edge} onChange={(edge) => setStyle({ edge: edge as SetStyle['edge'] })} />
          <div className="share-chips" role="group" aria-label={t('share.editor.file')}>
            {(['jpeg', 'png'] as const).map((type) => (
              <button key={type} type="button" aria-pressed={style.type === type} onClick={() => setStyle({ type })}>
                {t(type === 'png' ? 'share.editor.filePng' : 'share.editor.fileJpeg')}
              </button>
            ))}
          </div>
          <fieldset>
            <legend>{t('share.editor.signature')}</legend>
            <label className="share-switch">
              <input type="checkbox" checked={style.signature.on} onChange={() => setStyle({ signature: { ...style.signature, on: !style.signature.on } })} />
              {t('share.journal.signatureOn')}
            </label>
            {style.signature.on && (
              <>
                <input type="text" aria-label={t('share.editor.signatureText')} value={style.signature.text} maxLength={60} onChange={(e) => setStyle({ signature: { ...style.signature, text: e.target.value } })} />
                <label className="share-switch">
                  <input type="checkbox" checked={style.signature.logo && !!logo} disabled={!logo} onChange={() => setStyle({ signature: { ...style.signature, logo: !style.signature.logo } })} />
                  {t('share.editor.showLogo')}
                </label>
              </>
            )}
          </fieldset>
          <label className="share-switch">
            <input type="checkbox" checked={style.made} onChange={() => setStyle({ made: !style.made })} />
            {t('share.editor.madeWith')}
          </label>
          {style.made && (
            <label className="share-row">
              {t('share.story.madeWith')}
              <select value={style.madePos} onChange={(e) => setStyle({ madePos: e.target.value as JournalMadePos })}>
                {MADE_POSITIONS.map((p) => (
                  <option key={p} value={p}>
                    {t(`share.story.madeWith_${p}`)}
                  </option>
                ))}
              </select>
            </label>
          )}
          <ExportActions
            actions={[
              { label: t('share.poster.download'), disabled: !!busy || !chosen.length, onClick: () => void run(false) },
              { label: t('share.editor.shareBtn'), disabled: !!busy || !chosen.length, onClick: () => void run(true) },
            ]}
            status={failed ? t('share.export.failed') : ''}
          />
        </div>
      </div>
    </div>
  );
}
