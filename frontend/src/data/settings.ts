// The settings the page reads and writes (GET and POST "/settings").
import { apiCommand, apiQuery } from '../api/http';

export type Settings = Record<string, unknown>;
export const SETTINGS_KEY = ['settings'] as const;

export const settingsQueryOptions = {
  queryKey: SETTINGS_KEY,
  queryFn: ({ signal }: { signal?: AbortSignal }) => apiQuery<Settings>('settings', '/settings', signal),
  retry: false,
};

/** Stores some settings; the answer says whether they were taken. */
export function saveSettings(values: Settings) {
  return apiCommand('/settings', values);
}

// A section the settings screen should open at, taken once by that screen; the listeners (the app
// shell, an open settings screen) hear of each new request.
let requestedSection: string | null = null;
const sectionListeners = new Set<() => void>();
export function requestSettingsSection(section: string): void {
  requestedSection = section;
  sectionListeners.forEach((l) => l());
}
export function onSettingsSectionRequest(listener: () => void): () => void {
  sectionListeners.add(listener);
  return () => void sectionListeners.delete(listener);
}
export const pendingSettingsSection = (): string | null => requestedSection;
export function takeSettingsSectionRequest(): string | null {
  const s = requestedSection;
  requestedSection = null;
  return s;
}
