// Settings ▸ Export: the stored thumbnails' size and their recalculation.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { t as translate } from '../i18n';
import { Row, Segmented } from './controls';
import type { SectionProps } from './sections';

export interface RecalcReport {
  active?: boolean;
  completed?: number;
  total?: number;
  recalculated?: number;
  needsLightroom?: number;
}

/** The finished report's parts, for the counts that are not zero. */
export function recalcSummary(r: RecalcReport): string {
  const parts: string[] = [];
  if (r.recalculated) parts.push(translate('settings.recalc.reencoded', { count: r.recalculated }));
  // The Lightroom part of a recalculation: the photos fetched again at a larger size.
  if (r.total && r.completed) parts.push(translate('settings.recalc.fetched', { count: r.completed }));
  if (r.needsLightroom) parts.push(translate('settings.recalc.needLr', { count: r.needsLightroom }));
  return parts.join(' · ');
}

function RecalcRow() {
  const { t } = useTranslation();
  const [starting, setStarting] = useState(false);
  const progress = useQuery({
    queryKey: ['recalc-progress'],
    queryFn: ({ signal }) => apiQuery<RecalcReport>('recalculation', '/thumbnails/recalculate', signal),
    retry: false,
    refetchInterval: (q) => (q.state.data?.active ? 1000 : false),
  });
  const r = progress.data ?? {};
  let right;
  if (starting || r.active) {
    right =
      (r.total ?? 0) > 0 ? (
        <>
          <progress max={r.total} value={r.completed ?? 0} />
          <span>
            {t('settings.recalc.fetching')} {r.completed ?? 0} / {r.total}
          </span>
        </>
      ) : (
        <>
          <progress />
          <span>{t('settings.recalc.reencoding')}</span>
        </>
      );
  } else if (r.recalculated || r.total || r.needsLightroom) {
    right = <span>✓ {recalcSummary(r)}</span>;
  } else {
    right = (
      <button
        type="button"
        onClick={async () => {
          setStarting(true);
          await apiCommand('/thumbnails/recalculate');
          await progress.refetch();
          setStarting(false);
        }}
      >
        {t('settings.recalc.button')}
      </button>
    );
  }
  return (
    <Row title={t('settings.recalc')} sub={t('settings.recalcSub')}>
      {right}
    </Row>
  );
}

export function ExportSection({ values }: SectionProps) {
  const { t } = useTranslation();
  return (
    <>
      <Row title={t('settings.thumbnailSize')} sub={t('settings.thumbnailSizeSub')}>
        <Segmented<number>
          label={t('settings.thumbnailSize')}
          choices={[512, 1024, 1600].map((n) => ({ value: n, label: String(n) }))}
          value={values.num('thumbnail_size', 1600)}
          disabled={values.unavailable}
          onChange={(n) => void values.set('thumbnail_size', n)}
        />
      </Row>
      <RecalcRow />
    </>
  );
}
