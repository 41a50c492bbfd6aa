// The back-end settings as the settings screen edits them: read once per mount, every change shown
// at once and posted; a change the back-end did not take goes back and says so.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { create } from 'zustand';
import { notInBuild } from '../api/http';
import { saveSettings, SETTINGS_KEY, settingsQueryOptions, type Settings } from '../data/settings';
import { t } from '../i18n';

export const TOAST_MS = 2200;

let toastTimer: ReturnType<typeof setTimeout> | null = null;
export const useSettingsToast = create<{ text: string | null }>(() => ({ text: null }));
export function showSettingsToast(text: string): void {
  if (toastTimer) clearTimeout(toastTimer);
  useSettingsToast.setState({ text });
  toastTimer = setTimeout(() => useSettingsToast.setState({ text: null }), TOAST_MS);
}

export interface SettingValues {
  /** The answer has come (or failed); before that every control shows its default. */
  loaded: boolean;
  /** This build has no stored settings: back-end rows show their defaults, disabled. */
  unavailable: boolean;
  bool: (key: string, fallback: boolean) => boolean;
  num: (key: string, fallback: number) => number;
  raw: (key: string) => unknown;
  /** Shows the value at once, posts it; a refusal restores what was there and raises the toast. */
  set: (key: string, value: unknown) => Promise<Record<string, unknown> | null>;
}

export function useSettingValues(): SettingValues {
  const client = useQueryClient();
  const query = useQuery({ ...settingsQueryOptions, refetchOnMount: 'always', staleTime: Infinity });
  const data = query.data;
  const raw = (key: string) => data?.[key];
  return {
    loaded: query.isFetched,
    unavailable: query.isError && notInBuild(query.error),
    raw,
    bool: (key, fallback) => (typeof raw(key) === 'boolean' ? (raw(key) as boolean) : fallback),
    num: (key, fallback) => (typeof raw(key) === 'number' && Number.isFinite(raw(key)) ? (raw(key) as number) : fallback),
    set: async (key, value) => {
      const before = client.getQueryData<Settings>(SETTINGS_KEY)?.[key];
      client.setQueryData<Settings>(SETTINGS_KEY, (old) => ({ ...(old ?? {}), [key]: value }));
      const answer = await saveSettings({ [key]: value });
      if (answer.ok) return answer;
      client.setQueryData<Settings>(SETTINGS_KEY, (old) => {
        const back = { ...(old ?? {}) };
        if (before === undefined) delete back[key];
        else back[key] = before;
        return back;
      });
      showSettingsToast(t('settings.saveFailed'));
      return null;
    },
  };
}
