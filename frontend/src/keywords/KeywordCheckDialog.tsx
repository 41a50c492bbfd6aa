// "Check my keywords": the photos whose species keyword names a species Wrenlo clearly does not
// see, each answered by the user (Wrenlo is right, my keyword is right, ignore).
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { apiCommand } from '../api/http';
import { useCommonNames } from '../names/nameLanguages';
import { useEscape } from '../nav/escape';
import { openCheckedPhotos } from './checkOpener';
import { checkPercent, checkSpeciesName, keywordFailureKey } from './keywordTexts';

export interface CheckRow {
  lrId: string;
  keyword: string;
  keywordLabel: string;
  wrenloLabel: string;
  confirmed?: boolean;
  confidence?: number;
  keywordRank?: number | null;
  keywordSpecies: string;
  keywordPaths?: string[];
  detectionId: number | string;
}
interface CheckAnswer {
  ok: boolean;
  error?: string;
  checked?: number;
  total?: number;
  rows?: CheckRow[];
}

type Phase = { kind: 'waiting' } | { kind: 'failed'; key: string } | { kind: 'done'; checked: number; total: number; listed: number };
type Answer = 'wrenlo' | 'keyword' | 'ignore';

async function runCheck(catalog: string | null): Promise<CheckAnswer> {
  const answer = await apiCommand<CheckAnswer>('/keyword-check', catalog ? { catalog } : {});
  if (answer.error === 'unreachable' && answer.status === 0) return { ok: false, error: 'network' };
  if (answer.error === 'unreachable') return { ok: false, error: 'bad_response' };
  return answer;
}

export function KeywordCheckDialog({ catalog, onClose }: { catalog: string | null; onClose: () => void }) {
  const { t } = useTranslation();
  const [phase, setPhase] = useState<Phase>({ kind: 'waiting' });
  const [rows, setRows] = useState<CheckRow[]>([]);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const pressed = useRef(false);
  useEscape(onClose);

  useEffect(() => {
    let live = true;
    void runCheck(catalog).then((a) => {
      if (!live) return;
      if (!a.ok) return setPhase({ kind: 'failed', key: keywordFailureKey(a.error) ?? 'kwCheck.failed' });
      const list = Array.isArray(a.rows) ? a.rows : [];
      setRows(list);
      setPhase({ kind: 'done', checked: a.checked ?? 0, total: Math.max(a.total ?? 0, list.length), listed: list.length });
    });
    return () => void (live = false);
  }, [catalog]);

  const sci = (label: string) => (/^(.*?)\s*\([^()]*\)\s*$/.exec(label)?.[1] ?? label).trim();
  const names = useCommonNames(rows.flatMap((r) => [sci(r.wrenloLabel), sci(r.keywordLabel)]));
  const nameOf = (label: string) => checkSpeciesName(label, (s) => names.get(s)?.common);

  const answer = async (row: CheckRow, how: Answer) => {
    setBusy(true);
    setFailed(false);
    let ok = true;
    if (how !== 'ignore') {
      const species = how === 'wrenlo' ? row.wrenloLabel : row.keywordSpecies;
      const v = await apiCommand(`/detections/${encodeURIComponent(String(row.detectionId))}/validate`, { species, state: 'validated' });
      ok = v.status >= 200 && v.status < 300 && v.ok !== false;
      if (ok) {
        const r = await apiCommand('/keyword-check/resolve', { lrId: row.lrId, keywordSpecies: row.keywordSpecies, removePaths: how === 'wrenlo' ? (row.keywordPaths ?? []) : [] });
        ok = r.ok === true;
      }
    }
    setBusy(false);
    if (ok) setRows((list) => list.filter((r) => r !== row));
    else setFailed(true);
  };

  const openInIdentify = (row: CheckRow) => {
    onClose();
    openCheckedPhotos(
      rows.map((r) => r.lrId),
      row.lrId,
    );
  };

  return (
    <div className="notice-backdrop" onPointerDown={(e) => (pressed.current = e.target === e.currentTarget)} onClick={(e) => e.target === e.currentTarget && pressed.current && onClose()}>
      <div className="notice kwcheck-dialog" role="dialog" aria-modal="true" aria-label={t('kwCheck.title')}>
        <h2>{t('kwCheck.title')}</h2>
        {phase.kind === 'waiting' && <p role="status">{t('kwCheck.waiting')}</p>}
        {phase.kind === 'failed' && <p role="alert">{t(phase.key)}</p>}
        {phase.kind === 'done' && phase.listed === 0 && <p>{phase.checked === 0 ? t('kwCheck.noneKeyworded') : t('kwCheck.none', { count: phase.checked })}</p>}
        {phase.kind === 'done' && phase.listed > 0 && (
          <>
            <p>{t('kwCheck.found', { count: phase.total, checked: phase.checked })}</p>
            <ul className="kwcheck-rows">
              {rows.map((r) => {
                const wrenlo = nameOf(r.wrenloLabel);
                const theirs = nameOf(r.keywordLabel);
                return (
                  <li key={r.lrId + ':' + r.detectionId} className="kwcheck-row">
                    <button type="button" className="kwcheck-thumb" aria-label={t('kwCheck.openInIdentify')} title={t('kwCheck.openInIdentify')} onClick={() => openInIdentify(r)}>
                      <ApiImage path={`/thumbnail/${encodeURIComponent(r.lrId)}?s=xs`} alt="" />
                    </button>
                    <div className="kwcheck-text">
                      <div>
                        {t('kwCheck.yourKeyword')} «&nbsp;{r.keyword}&nbsp;»
                      </div>
                      <div>{r.confirmed ? t('kwCheck.youConfirmed', { name: wrenlo }) : t('kwCheck.wrenloSees', { name: wrenlo, pct: checkPercent(r.confidence ?? 0) })}</div>
                      {!r.confirmed && (
                        <div className="settings-note">{typeof r.keywordRank === 'number' ? t('kwCheck.rank', { name: theirs, rank: r.keywordRank }) : t('kwCheck.notCandidate', { name: theirs })}</div>
                      )}
                    </div>
                    <div className="kwcheck-answers">
                      <button type="button" disabled={busy} onClick={() => void answer(r, 'wrenlo')}>
                        {t('kwCheck.wrenloRight')}
                      </button>
                      <button type="button" disabled={busy} onClick={() => void answer(r, 'keyword')}>
                        {t('kwCheck.keywordRight')}
                      </button>
                      <button type="button" disabled={busy} onClick={() => void answer(r, 'ignore')}>
                        {t('kwCheck.ignore')}
                      </button>
                    </div>
                  </li>
                );
              })}
            </ul>
            {phase.total > phase.listed && <p className="settings-note">{t('kwCheck.more', { count: phase.total - phase.listed })}</p>}
          </>
        )}
        {failed && <p role="alert">{t('kwCheck.answerFailed')}</p>}
        <div className="notice-actions">
          <button type="button" onClick={onClose}>
            {t('app.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
