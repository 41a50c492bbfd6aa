// The sliding identification layer; its workspace is hosted here.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { lookupContextSet } from '../nav/contextSets';
import { closeLayer, currentEntry, goBack, layerFocus, previousEntry, useNav } from '../nav/history';
import { useFocusReturn } from '../lib/focusReturn';
import { setBaseEscape } from '../nav/escape';
import { IdentifyWorkspace } from '../identify/IdentifyWorkspace';
import { WriteSkipNotice } from '../keywords/WriteSkipNotice';

export function IdentifyLayer() {
  const { t } = useTranslation();
  const closing = useNav((s) => s.layerClosing);
  useNav((s) => s.keys[s.index]);
  const entry = currentEntry();
  const open = entry.identify;
  useEffect(() => {
    if (!open) return;
    setBaseEscape(closeLayer);
    return () => setBaseEscape(null);
  }, [open]);
  useFocusReturn(open || !!closing, layerFocus);
  if (!open && !closing) return null;
  const prev = previousEntry();
  const backLabel = prev?.identify
    ? t('photo.backToPhotos')
    : entry.screen === 'settings'
      ? t('app.settings')
      : entry.screen === 'collection'
        ? t('app.collections')
        : entry.screen === 'catalogue'
          ? t('app.catalogue')
          : t('nav.home');
  const set = entry.ctx ? lookupContextSet(entry.ctx) : undefined;
  const cls = 'identify-layer' + (closing === 'fading' ? ' closing' : closing === 'covered' ? ' closing-covered' : ' open');
  return (
    <div className={cls}>
      <div className="identify-scrim" onClick={closeLayer} />
      <section className="identify-panel" aria-label={t('identify.workspace')}>
        <div className="identify-bar">
          <button type="button" className="tb-btn" onClick={goBack}>
            ‹ {backLabel}
          </button>
          {set && (
            <span className="identify-set" data-count={set.lrIds.length}>
              {t(set.label)} · {set.lrIds.length}
            </span>
          )}
        </div>
        <WriteSkipNotice inWorkspace />
        <IdentifyWorkspace entry={entry} />
      </section>
    </div>
  );
}
