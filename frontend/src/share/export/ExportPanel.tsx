// The card editor's publish section: the file type, the print settings of a PDF, saving and
// sharing the card (or every card of a carousel), and the caption that goes with the post.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Shot } from '../../collection/shots';
import { ORIENTS, OUTPUT_TYPES, PAPERS, SHEET_CARDS, cardSize, slideDesign, type CardDesign, type OutputSettings, type PrintSettings } from '../design';
import type { SetText } from '../layouts';
import { generatedCaption } from './caption';
import { cardFileName, encodeCanvas, printPicture, renderFinal, setFileName, type CardSource } from './cardFiles';
import { PAPER_MM, printFileName, printPdf, printSize, sheetGrid } from './print';
import { EdgeSelect, ExportActions, useExportJob } from './ExportForm';
import { useSubjectState } from './SubjectOption';
import { saveFile, saveImages, shareFile, shareImages, type ExportFile, type FileMaker } from './save';

const COPIED_MS = 1800;
const DEFAULT_PRINT: PrintSettings = { paper: '10x15', orient: 'auto', bleed: false, sheet: false, sheetCards: 'this' };

interface Props {
  design: CardDesign;
  kind: 'card' | 'carousel' | 'set' | string;
  /** The card's photos; for a carousel, one per slide in order. */
  shots: Shot[];
  /** The carousel's slide on the stage, which "save" saves. */
  current?: number;
  title: string;
  set?: SetText;
  logo?: string;
  onOutput: (output: OutputSettings) => void;
  /** The caption as the user edited it (null: the generated one); kept with the project. */
  captionEdit?: string | null;
  onCaptionEdit?: (text: string | null) => void;
}

export function ExportPanel({ design, kind, shots, current = 0, title, set, logo, onOutput, ...captionProps }: Props) {
  const { t, i18n } = useTranslation();
  const output = design.output;
  const print = output.print ?? DEFAULT_PRINT;
  const { busy, setBusy, failed, run: runJob } = useExportJob<{ done: number; total: number }>();
  const [soft, setSoft] = useState(0);
  const [ownCaption, setOwnCaption] = useState<string | null>(null);
  const captionEdit = captionProps.captionEdit !== undefined ? captionProps.captionEdit : ownCaption;
  const setCaptionEdit = captionProps.onCaptionEdit ?? setOwnCaption;
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const cards: Shot[][] = useMemo(() => (kind === 'carousel' ? shots.map((s) => [s]) : shots.length ? [shots] : []), [kind, shots]);
  const subject = useSubjectState().data?.ready === true;
  // A carousel's slides after the cover are drawn in its slide style.
  const designOf = (i: number) => (kind === 'carousel' && i > 0 ? slideDesign(design) : design);
  const source = (i: number): CardSource => ({ design: designOf(i), shots: cards[i]!, lang: i18n.language, set, logo, subject });
  // The sheet is offered once the cards' size on paper fits twice on an A4 page.
  const natural = cardSize(design.format, undefined, 0, design.template);
  const aspect = natural.w / natural.h;
  const grid = sheetGrid(printSize(print, aspect), print.bleed);
  const caption = useMemo(
    () =>
      generatedCaption(
        {
          title: design.cover.title || title,
          photos: shots.map((s) => ({ name: s.species ?? undefined, sci: s.sci ?? undefined, place: s.location ?? undefined, cameraMake: s.cameraMake ?? undefined, cameraModel: s.cameraModel ?? undefined, lens: s.lens ?? undefined })),
          handle: design.signature.on ? design.signature.text : undefined,
        },
        kind === 'set',
      ),
    [design.cover.title, design.signature.on, design.signature.text, title, shots, kind],
  );

  const setPrint = (p: Partial<PrintSettings>) => onOutput({ ...output, print: { ...print, ...p } });
  const ext = output.type === 'png' ? 'png' : 'jpg';
  const nameOf = (card: Shot[], i: number, e: string) => (kind === 'set' ? setFileName(set?.title ?? '', design.format, e) : cardFileName(card[0], i, e));

  const imageMaker =
    (i: number, soft: { n: number }): FileMaker =>
    async () => {
      const drawn = await renderFinal(source(i));
      if (!drawn) return null;
      if (output.edge > 0 && drawn.soft) soft.n++;
      return { filename: nameOf(cards[i]!, i, ext), data: await encodeCanvas(drawn.canvas, output.type === 'png' ? 'png' : 'jpeg', output.quality) };
    };

  /** One PDF of the cards at `list` (their places among the cards). */
  const pdfFile = async (list: number[], soft: { n: number }): Promise<ExportFile | null> => {
    const pictures = [];
    for (let i = 0; i < list.length; i++) {
      const p = await printPicture(source(list[i]!), print);
      if (p) {
        pictures.push(p);
        if (p.soft) soft.n++;
      }
      setBusy({ done: i + 1, total: list.length });
    }
    if (!pictures.length) return null;
    const data = printPdf(
      pictures.map((p) => p.image),
      { ...print, sheet: print.sheet && !!grid },
      pictures[0]!.card,
      design.cover.title || title,
    );
    if (!data) return null;
    const lead = cards[list[0]!]?.[0];
    const base = kind === 'set' ? set?.title || 'set' : lead?.filename || lead?.species || '';
    return { filename: printFileName(base, print.paper, print.sheet && !!grid), data };
  };

  const run = async (all: boolean, share: boolean) => {
    // A sheet of "all" the cards holds every card of the carousel whichever button made it.
    const allOnSheet = output.type === 'pdf' && print.sheet && !!grid && print.sheetCards === 'all';
    const list = all || allOnSheet ? cards.map((_, i) => i) : cards.length ? [Math.min(Math.max(current, 0), cards.length - 1)] : [];
    if (!list.length) return;
    const counter = { n: 0 };
    await runJob({ done: 0, total: list.length }, async () => {
      try {
        if (output.type === 'pdf') {
          const file = await pdfFile(list, counter);
          if (file) await (share ? shareFile(file) : saveFile(file));
        } else if (list.length === 1) {
          const file = await imageMaker(list[0]!, counter)();
          setBusy({ done: 1, total: 1 });
          if (file) await (share ? shareFile(file) : saveFile(file));
        } else {
          const makers = list.map((i) => imageMaker(i, counter));
          const progress = (done: number, total: number) => setBusy({ done, total });
          await (share ? shareImages(makers, progress) : saveImages(makers, progress));
        }
      } finally {
        setSoft(counter.n);
      }
    });
  };

  const copyCaption = async () => {
    try {
      await navigator.clipboard.writeText(captionEdit ?? caption);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const typeKey = { jpeg: 'share.editor.fileJpeg', png: 'share.editor.filePng', pdf: 'share.editor.filePdf' } as const;
  return (
    <section className="share-export" aria-label={t('share.export.title')}>
      <fieldset>
        <legend>{t('share.editor.file')}</legend>
        <div className="share-chips">
          {OUTPUT_TYPES.map((type) => (
            <button key={type} type="button" aria-pressed={output.type === type} onClick={() => onOutput({ ...output, type, ...(type === 'pdf' ? { print } : {}) })}>
              {t(typeKey[type])}
            </button>
          ))}
        </div>
      </fieldset>
      {output.type !== 'pdf' && (
        <EdgeSelect value={output.edge} onChange={(edge) => onOutput({ ...output, edge })} />
      )}
      {output.type === 'pdf' && (
        <fieldset>
          <legend>{t('share.print.title')}</legend>
          <label className="share-row">
            {t('share.print.paper')}
            <select value={print.paper} onChange={(e) => setPrint({ paper: e.target.value as PrintSettings['paper'] })}>
              {PAPERS.map((p) => (
                <option key={p} value={p}>
                  {t(`share.print.paper_${p}`, { w: PAPER_MM[p].w, h: PAPER_MM[p].h })}
                </option>
              ))}
            </select>
          </label>
          <label className="share-row">
            {t('share.print.orientation')}
            <select value={print.orient} onChange={(e) => setPrint({ orient: e.target.value as PrintSettings['orient'] })}>
              {ORIENTS.map((o) => (
                <option key={o} value={o}>
                  {t(`share.print.orient_${o}`)}
                </option>
              ))}
            </select>
          </label>
          <label className="share-switch">
            <input type="checkbox" checked={print.bleed} onChange={() => setPrint({ bleed: !print.bleed })} />
            {t('share.print.bleed')}
          </label>
          <label className="share-switch">
            <input type="checkbox" checked={print.sheet && !!grid} disabled={!grid} onChange={() => setPrint({ sheet: !print.sheet })} />
            {t('share.print.sheet')}
          </label>
          {!grid && <p className="share-hint">{t('share.print.sheetNone')}</p>}
          {grid && print.sheet && (
            <div className="share-chips" role="group" aria-label={t('share.print.sheetCards')}>
              {SHEET_CARDS.map((c) => (
                <button key={c} type="button" aria-pressed={print.sheetCards === c} onClick={() => setPrint({ sheetCards: c })}>
                  {t(`share.print.sheetCards_${c}`, { n: grid.cols * grid.rows })}
                </button>
              ))}
            </div>
          )}
        </fieldset>
      )}
      <ExportActions
        actions={[
          { label: t(output.type === 'pdf' ? 'share.print.save' : 'share.poster.download'), disabled: !!busy || !cards.length, onClick: () => void run(false, false) },
          ...(cards.length > 1 ? [{ label: t('share.poster.downloadAll'), disabled: !!busy, onClick: () => void run(true, false) }] : []),
          { label: t('share.editor.shareBtn'), disabled: !!busy || !cards.length, onClick: () => void run(cards.length > 1, true) },
        ]}
        status={busy ? t('share.poster.exportingProgress', { done: busy.done, total: busy.total }) : failed ? t('share.export.failed') : soft ? t('share.export.soft', { count: soft }) : ''}
        statusClass="share-export-status"
      />
      <fieldset>
        <legend>{t('share.editor.caption')}</legend>
        <textarea className="share-caption" aria-label={t('share.editor.caption')} rows={6} value={captionEdit ?? caption} onChange={(e) => setCaptionEdit(e.target.value)} />
        <div className="share-chips">
          <button type="button" onClick={() => void copyCaption()}>
            {t(copied ? 'share.editor.captionCopied' : 'share.editor.captionCopy')}
          </button>
          <button type="button" disabled={captionEdit === null} onClick={() => setCaptionEdit(null)}>
            {t('share.editor.captionReset')}
          </button>
        </div>
      </fieldset>
    </section>
  );
}
