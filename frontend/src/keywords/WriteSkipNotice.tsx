// The notice of a confirmation whose keywords stayed out of a JPEG or PSD because its switch is
// off: turn the switch on and write the photos confirmed so far (the keyword rewrite job), or
// never show it again for that kind.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { saveSettings, settingsQueryOptions, SETTINGS_KEY } from '../data/settings';
import { switchedKind } from '../settings/writeSummary';
import { useNav } from '../nav/history';
import { closeWriteSkip, useWriteSkips } from './writeSkips';

export const dismissKey = (kind: string) => 'write_notice_dismissed_' + kind;

/**
 * `inWorkspace`: the copy inside the identification workspace, which covers the notices column
 * while it is open; each copy shows only while its place is the one in view.
 */
export function WriteSkipNotice({ inWorkspace = false }: { inWorkspace?: boolean }) {
  const { t } = useTranslation();
  const workspaceOpen = useNav((s) => s.entries[s.keys[s.index]]?.identify === true);
  const client = useQueryClient();
  const kind = useWriteSkips((s) => s.queue[0] ?? null);
  const settings = useQuery({ ...settingsQueryOptions, enabled: kind !== null });
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const entry = kind ? switchedKind(kind) : null;
  const values = settings.data;
  // Dismissed for good, or the switch already on (turned on elsewhere): nothing to say.
  const moot = !!entry && !!values && (values[dismissKey(entry.id)] === true || values[entry.setting] === true);
  useEffect(() => {
    if (kind && moot) closeWriteSkip(kind);
  }, [kind, moot]);
  if (!entry || !values || moot || workspaceOpen !== inWorkspace) return null;

  const done = () => {
    setBusy(false);
    setFailed(false);
    void client.invalidateQueries({ queryKey: SETTINGS_KEY });
    closeWriteSkip(entry.id);
  };
  const turnOn = async () => {
    setBusy(true);
    const saved = await saveSettings({ [entry.setting]: true });
    const started = saved.ok ? await apiCommand('/keywords/rewrite/start', {}) : saved;
    // A rewrite already running goes through the same photos.
    if (started.ok || started.error === 'already_running') return done();
    setBusy(false);
    setFailed(true);
  };
  const dismiss = async () => {
    setBusy(true);
    await saveSettings({ [dismissKey(entry.id)]: true });
    done();
  };
  const what = { kind: t(`onb.write.kind.${entry.id}`), switch: t(entry.label) };
  return (
    <div className="banner write-skip-banner" role="status">
      <span>{t('writeSkip.text', what)}</span>
      {failed && <span role="alert"> {t('writeSkip.failed')}</span>}
      <button type="button" disabled={busy} onClick={() => void dismiss()}>
        {t('writeSkip.dismiss')}
      </button>
      <button type="button" className="primary" disabled={busy} onClick={() => void turnOn()}>
        {t('writeSkip.turnOn', what)}
      </button>
    </div>
  );
}
