// The screens' way to show photos in Lightroom: progress and outcome as toasts.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import { useActivity } from '../data/activity';
import type { Source } from '../sources/model';
import { openInLr, type LrItem, type LrIo, defaultIo, type OpenResult } from './openInLr';
import { openLrRelink, showLrToast } from './toastStore';

export interface OpenTexts {
  failedKey?: string;
  otherCatalogsKey?: string;
  openingKey?: string;
  success?: (result: OpenResult, fallbackName: string) => string | null;
  say?: (text: string) => void;
}

const REASON_KEYS: Record<string, string> = {
  'lr-busy': 'lr.failed.busyQueued',
  'plugin-silent': 'lr.failed.pluginSilent',
  'launch-failed': 'lr.failed.launch',
  'catalog-unknown': 'lr.failed.catalogUnknown',
  'catalog-missing': 'lr.failed.catalogMissing',
  'wrong-catalog': 'lr.failed.wrongCatalog',
  'photo-missing': 'lr.failed.photoMissing',
};

/** The final message of a run, or null. */
export function outcomeMessage(
  r: OpenResult,
  fallbackName: string,
  t: (key: string, values?: Record<string, unknown>) => string,
  texts: OpenTexts = {},
): string | null {
  const name = r.target ?? fallbackName;
  if (r.status === 'empty') return null;
  if (r.status === 'need-relink') return r.relink ? null : t('lr.failed.catalogMissing', { name });
  if (r.status === 'timeout') {
    const key = REASON_KEYS[r.reason] ?? texts.failedKey ?? 'identify.openLrFailed';
    return t(key, { name, current: r.current ?? '' });
  }
  if (r.skippedOtherCatalogs > 0) return t(texts.otherCatalogsKey ?? 'identify.openLrOtherCatalogs', { count: r.skippedOtherCatalogs });
  return texts.success?.(r, fallbackName) ?? null;
}

export function useOpenInLr(texts: OpenTexts = {}, io: LrIo = defaultIo) {
  const { t } = useTranslation();
  const client = useQueryClient();
  return useCallback(
    async (items: LrItem[], fallbackName: string, cancelled?: () => boolean): Promise<OpenResult> => {
      const say = texts.say ?? ((text: string) => void showLrToast(text));
      const tr = (key: string, values?: Record<string, unknown>) => t(key, values ?? {});
      const { catalog, connected } = useActivity.getState();
      const catalogs = client.getQueryData<Source[]>(['catalogs']) ?? [];
      const result = await openInLr(
        items,
        {
          currentCatalog: catalog,
          connected,
          catalogs: catalogs.map((c) => ({ name: c.name, path: c.path, reachable: c.reachable })),
          cancelled,
          onStatus: (phase, name) => say(phase === 'launching' ? tr('lr.launching') : tr(texts.openingKey ?? 'identify.openingInLr', { name })),
        },
        io,
      );
      if (result.status === 'need-relink' && result.relink) openLrRelink(result.relink);
      if (result.status === 'timeout' && result.reason === 'launch-failed' && result.detail) console.warn('[open-in-lr] launch failed:', result.detail);
      const message = outcomeMessage(result, fallbackName, tr, texts);
      if (message) say(message);
      return result;
    },
    [t, client, texts, io],
  );
}
