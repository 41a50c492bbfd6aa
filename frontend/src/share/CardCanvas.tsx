// A card drawn live on a canvas by the card renderer. The texts it drew name the canvas for
// assistive technology.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Shot } from '../collection/shots';
import type { CardDesign } from './design';
import type { SetText } from './layouts';
import { cardPainter } from './painter';
import type { Picture } from './render/paint';

export interface CardCanvasProps {
  design: CardDesign;
  shots: Shot[];
  edge: number;
  className?: string;
  set?: SetText;
  logo?: string;
  /** The first photo's subject matte (the title behind the animal). */
  subject?: Picture | null;
  /** Called after every drawing with its texts. */
  onPainted?: (texts: string[]) => void;
}

export const CardCanvas = forwardRef<HTMLCanvasElement | null, CardCanvasProps>(function CardCanvas({ design, shots, edge, className, set, logo, subject, onPainted }, ref) {
  const { t, i18n } = useTranslation();
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useImperativeHandle<HTMLCanvasElement | null, HTMLCanvasElement | null>(ref, () => canvas.current);
  const [label, setLabel] = useState('');
  const [failed, setFailed] = useState(false);
  const painter = cardPainter();
  const key =
    JSON.stringify(design) + '|' + JSON.stringify(set ?? null) + '|' + (logo ? logo.length + logo.slice(-32) : '') + '|' + shots.map((s) => s.lrId + ':' + (s.thumbVersion ?? 0)).join(',') + '|' + (subject ? 'matte' : '');

  useEffect(() => {
    const el = canvas.current;
    if (!el || !painter || !shots.length) return undefined;
    const abort = new AbortController();
    painter(el, { design, shots, edge, lang: i18n.language, set, logo, subject, signal: abort.signal }).then(
      (painted) => {
        if (abort.signal.aborted) return;
        setFailed(false);
        setLabel(painted.texts.join(' · '));
        el.dataset.painted = '1';
        onPainted?.(painted.texts);
      },
      () => {
        if (!abort.signal.aborted) setFailed(true);
      },
    );
    return () => abort.abort();
    // The key stands for the design and the photos.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, edge, painter, i18n.language]);

  if (!painter) {
    return (
      <div className={'share-card-missing ' + (className ?? '')} role="status">
        {t('app.notInBuild')}
      </div>
    );
  }
  return (
    <canvas
      ref={canvas}
      className={'share-card-canvas ' + (className ?? '') + (failed ? ' failed' : '')}
      role="img"
      aria-label={label || t('share.studio.cardLoading')}
      data-texts={label}
    />
  );
});
