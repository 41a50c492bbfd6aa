// A candidate's foldable classification, rank by rank with a copy button per row, and the
// tooltip that explains its confidence.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../../lib/Icon';
import { useCommonNames } from '../../names/nameLanguages';
import { confidenceDetails, rowCopyText, taxonomyRows, treeMode } from './taxonomyRows';

function CopyRow({ text }: { text: string }) {
  const { t } = useTranslation();
  const [done, setDone] = useState(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setDone(true);
    setTimeout(() => setDone(false), 1100);
  };
  return (
    <button type="button" className="row-copy" aria-label={t('identify.copyRow', { text })} onClick={() => void copy()}>
      {done ? '✓' : <Icon name="copy" />}
    </button>
  );
}

/** The card's foldable classification; `children` are the rows of its own (a dog's breed, a regional form) shown at its end. */
export function TaxonomyBlock({ taxonomy, open: initiallyOpen, children }: { taxonomy: Record<string, unknown> | null | undefined; open: boolean; children?: React.ReactNode }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(initiallyOpen);
  const rows = taxonomyRows(taxonomy, treeMode());
  const names = useCommonNames(open ? rows.map((r) => r.latin) : []);
  return (
    <div className="taxonomy-block">
      <button type="button" className="fold" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {t('identify.taxonomy')}
      </button>
      {open && (
        <dl>
          {rows.map((r) => {
            const local = r.groupKey ? t(r.groupKey) : r.latin ? (names.get(r.latin)?.common ?? null) : null;
            const shown = local && local !== r.latin ? local : null;
            return (
              <div key={r.rank} className="tax-row" data-rank={r.rank}>
                <dt>{(r.rank === 'group' ? t('identify.rankGroup') : t('rank.' + r.rank)).toUpperCase()}</dt>
                <dd>
                  {shown && <span>{shown}</span>}
                  {r.latin ? <i>{r.latin}</i> : !shown && '—'}
                </dd>
                {(r.latin || shown) && (
                  <dd className="tax-copy">
                    <CopyRow text={r.latin ? rowCopyText(shown, r.latin) : shown!} />
                  </dd>
                )}
              </div>
            );
          })}
        </dl>
      )}
      {open && children}
    </div>
  );
}

export const TIP_GAP = 8;
export const TIP_MIN = 140;

/** Below the anchor when at least 140 px (plus the margins) fit there, else above. */
export const tipBelow = (anchor: { top: number; bottom: number }, viewHeight: number): boolean =>
  viewHeight - anchor.bottom - TIP_GAP * 2 >= TIP_MIN || anchor.top < viewHeight - anchor.bottom;

export function ConfidenceTip({ det, cand, children }: { det: Record<string, unknown>; cand: Record<string, unknown>; children: React.ReactNode }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLSpanElement>(null);
  const [shown, setShown] = useState<'above' | 'below' | null>(null);
  const lines = confidenceDetails(det, cand);
  const show = () => {
    const r = ref.current?.getBoundingClientRect();
    setShown(!r || tipBelow(r, window.innerHeight) ? 'below' : 'above');
  };
  return (
    <span ref={ref} className="conf-tip-anchor" onPointerEnter={show} onPointerLeave={() => setShown(null)}>
      {children}
      {shown && lines.length > 0 && (
        <span className={'conf-tip ' + shown} role="tooltip">
          {lines.map((l) => (
            <span key={l.key} className="tip-line">
              {t(l.key)}: <b>{l.value}</b>
            </span>
          ))}
        </span>
      )}
    </span>
  );
}
