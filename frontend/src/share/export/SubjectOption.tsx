// The cut-out's state under the "behind the animal" option: not supported, the model to download
// (with its size), the download's progress, a failure, or the photo without a matte.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CardDesign } from '../design';
import { installPercent, installSubjectModel, readSubjectState, subjectMatte, subjectPhase, wantsSubject } from './subject';

export const SUBJECT_QUERY = ['share-capabilities'] as const;
const POLL_MS = 1000;

/** The cut-out's state, asked again every second while the model downloads. */
export function useSubjectState() {
  return useQuery({ queryKey: SUBJECT_QUERY, queryFn: readSubjectState, staleTime: 60_000, refetchInterval: (q) => (q.state.data?.installing ? POLL_MS : false) });
}

const useMatte = (lrId: string, enabled: boolean) => useQuery({ queryKey: ['share-subject-matte', lrId], queryFn: () => subjectMatte(lrId), enabled, staleTime: Infinity });

/** The matte the stage cuts the animal out with: only for designs drawn behind it, once the model is ready. */
export function useStageMatte(design: CardDesign, lrId: string | undefined): HTMLImageElement | null {
  const ready = useSubjectState().data?.ready === true;
  const matte = useMatte(lrId ?? '', ready && !!lrId && wantsSubject(design));
  return ready && lrId && wantsSubject(design) ? (matte.data ?? null) : null;
}

export function SubjectOption({ lrId }: { lrId: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const state = useSubjectState();
  const [failure, setFailure] = useState<string | null>(null);
  const phase = state.data ? subjectPhase(state.data) : null;
  const matte = useMatte(lrId, phase === 'ready');
  if (!state.data || !phase) return null;
  const s = state.data;

  const install = async () => {
    setFailure(null);
    client.setQueryData(SUBJECT_QUERY, { ...s, installing: true, error: null });
    const error = await installSubjectModel();
    if (error) setFailure(error);
    await client.invalidateQueries({ queryKey: SUBJECT_QUERY });
  };

  const pct = installPercent(s);
  let text: string;
  if (failure || phase === 'failed') text = t('share.editor.behindFailed', { error: failure ?? s.error });
  else if (phase === 'unsupported') text = t('share.editor.behindUnsupported');
  else if (phase === 'needsModel') text = t('share.editor.behindNeedsModel', { mb: Math.max(1, Math.round(s.sizeBytes / 1_000_000)) });
  else if (phase === 'downloading') text = t('share.editor.behindDownloading', { pct: pct ?? 0 });
  else if (phase === 'preparing') text = t('share.editor.behindPreparing');
  else if (matte.data === null) text = t('share.editor.behindNoMatte');
  else return null;
  return (
    <div className="share-subject" role="status">
      <p className="share-hint">{text}</p>
      {(phase === 'needsModel' || phase === 'failed' || failure) && phase !== 'unsupported' && (
        <button type="button" onClick={() => void install()}>
          {t('share.editor.behindDownload')}
        </button>
      )}
    </div>
  );
}
