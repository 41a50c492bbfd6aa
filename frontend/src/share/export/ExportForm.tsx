// The pieces the export editors share: one save-or-share job at a time with its failure, the
// title row, the long-edge choice, the action buttons with their status, and the kept project.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { EXPORT_EDGES } from '../design';
import type { PageState } from '../history';
import { registerEditor, saveProject } from '../projects';
import { DownloadNote } from './DownloadNote';

const SAVE_DELAY_MS = 600;

/**
 * One export at a time: `run(start, job)` does nothing while one runs; `busy` holds `start`
 * (or what the job sets) until it ends, and a job that throws leaves `failed` set.
 */
export function useExportJob<B>() {
  const [busy, setBusy] = useState<B | null>(null);
  const [failed, setFailed] = useState(false);
  const run = async (start: B, job: () => Promise<void>) => {
    if (busy) return;
    setBusy(start);
    setFailed(false);
    try {
      await job();
    } catch {
      setFailed(true);
    } finally {
      setBusy(null);
    }
  };
  return { busy, setBusy, failed, run };
}

/**
 * Keeps the editor's page with the project as the user works (a pause after the last of
 * `changes`; opening it is no change), and saves it when the studio asks; `face` is its picture.
 */
export function useKeptPage(page: () => PageState, changes: unknown[], face?: RefObject<HTMLCanvasElement | null>) {
  const latest = useRef(page);
  latest.current = page;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return undefined;
    }
    const timer = setTimeout(() => void saveProject({ page: latest.current() }, face?.current), SAVE_DELAY_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, changes);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => registerEditor({ save: () => saveProject({ page: latest.current() }, face?.current) }), []);
}

export function TitleRow({ value, onChange }: { value: string; onChange: (title: string) => void }) {
  const { t } = useTranslation();
  return (
    <label className="share-row">
      {t('share.editor.title')}
      <input type="text" value={value} maxLength={120} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

/** The exported picture's long side: one of the edges, or the format's own size (0). */
export function EdgeSelect({ value, onChange }: { value: number; onChange: (edge: number) => void }) {
  const { t } = useTranslation();
  return (
    <label className="share-row">
      {t('share.export.edge')}
      <select value={value} onChange={(e) => onChange(Number(e.target.value))}>
        {EXPORT_EDGES.map((edge) => (
          <option key={edge} value={edge}>
            {edge ? t('share.export.edgePx', { n: edge }) : t('share.export.edgeFormat')}
          </option>
        ))}
      </select>
    </label>
  );
}

export interface ExportAction {
  label: string;
  disabled: boolean;
  onClick: () => void;
}

/** The row of save and share buttons and, under it, the line that tells how the last one went. */
export function ExportActions({ actions, status, statusClass }: { actions: ExportAction[]; status: string; statusClass?: string }) {
  return (
    <>
      <div className="share-export-actions">
        {actions.map((a) => (
          <button key={a.label} type="button" disabled={a.disabled} onClick={a.onClick}>
            {a.label}
          </button>
        ))}
      </div>
      <div role="status" className={statusClass}>
        {status}
      </div>
      <DownloadNote />
    </>
  );
}
