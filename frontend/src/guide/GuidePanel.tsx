// The user guide shown over the window, at the section a help button named.
import { useCallback, useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../nav/escape';
import { closeGuide, guideAddress, guideLanguage, useGuide } from './guide';
import './guide.css';

const NUDGES_MS = [60, 180, 360, 650];

/**
 * The embedded web view sometimes leaves a freshly loaded frame unpainted: shrinking its box by one
 * pixel for a frame and scrolling its document by one pixel forces a repaint.
 */
function nudge(box: HTMLElement | null, frame: HTMLIFrameElement | null): void {
  if (box) {
    const previous = box.style.height;
    box.style.height = Math.round(box.getBoundingClientRect().height) - 1 + 'px';
    requestAnimationFrame(() => (box.style.height = previous));
  }
  try {
    const win = frame?.contentWindow;
    if (win) {
      win.scrollBy(0, 1);
      requestAnimationFrame(() => {
        try {
          win.scrollBy(0, -1);
        } catch {
          /* the frame's document may refuse access */
        }
      });
    }
  } catch {
    /* the frame's document may refuse access */
  }
}

/**
 * The guide is a document of its own, without scripts: the page marks it with its theme (same
 * origin), and the guide's style follows the mark.
 */
function markTheme(frame: HTMLIFrameElement | null): void {
  const theme = document.documentElement.getAttribute('data-theme');
  try {
    const root = frame?.contentDocument?.documentElement;
    if (root && theme) root.setAttribute('data-theme', theme);
  } catch {
    /* the frame's document may refuse access */
  }
}

export function GuidePanel() {
  const { t, i18n } = useTranslation();
  const anchor = useGuide((s) => s.anchor);
  const counter = useGuide((s) => s.counter);
  const box = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  useEscape(anchor !== null ? closeGuide : null);

  useEffect(() => {
    if (anchor === null) return;
    const timers = NUDGES_MS.map((ms) => setTimeout(() => nudge(box.current, frame.current), ms));
    return () => timers.forEach(clearTimeout);
  }, [anchor, counter]);

  const open = anchor !== null;
  useEffect(() => {
    if (!open) return;
    const watch = new MutationObserver(() => markTheme(frame.current));
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => watch.disconnect();
  }, [open]);
  const onLoad = useCallback(() => {
    markTheme(frame.current);
    nudge(box.current, frame.current);
  }, []);

  if (anchor === null) return null;
  const lang = guideLanguage(i18n.resolvedLanguage ?? i18n.language);
  return (
    <div className="help-overlay" onClick={(ev) => ev.target === ev.currentTarget && closeGuide()}>
      <div className="help-box" role="dialog" aria-modal="true" aria-label={t('app.userGuide')}>
        <div className="help-head">
          <h2>{t('app.userGuide')}</h2>
          <button type="button" className="help-close" onClick={closeGuide}>
            {t('app.close')}
          </button>
        </div>
        <div className="help-frame-box" ref={box}>
          <iframe
            key={lang + ':' + counter}
            ref={frame}
            className="help-frame"
            title={t('app.userGuide')}
            src={guideAddress(lang, counter, anchor)}
            onLoad={onLoad}
          />
        </div>
      </div>
    </div>
  );
}
