// The pill on a candidate card that says how many common names a species has, and the pop-over
// where the user picks the one to use everywhere.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiFetch, apiQuery, queryString } from '../api/http';
import { choiceBody, forgetNameChoice, stagedChanges, stageName, type NameOptions, type Staged } from './nameChoice';
import { resolvedCascade } from './nameLanguages';

export function NamePill({ name, count, chosen }: { name: string; count: number; chosen: boolean }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (count < 2) return null;
  return (
    <span className="name-pill-wrap" onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()}>
      <button type="button" className={'name-pill' + (chosen ? ' chosen' : '')} title={t('names.pillLabel', { count })} aria-label={t('names.pillLabel', { count })} onClick={() => setOpen(true)}>
        {count} {t('names.pillNames')} ▾
      </button>
      {open && <NamePopover name={name} onClose={() => setOpen(false)} />}
    </span>
  );
}

export function NamePopover({ name, onClose }: { name: string; onClose: () => void }) {
  const { t } = useTranslation();
  const order = resolvedCascade().join(',');
  const [staged, setStaged] = useState<Staged>({ kind: 'untouched' });
  const [saving, setSaving] = useState(false);
  const options = useQuery({
    queryKey: ['name-options', name, order],
    queryFn: ({ signal }) => apiQuery<NameOptions & { error?: string }>('name options', '/taxonomy/name-options' + queryString({ name, langs: order }), signal),
    retry: false,
  });
  const o = options.data && !options.data.error ? options.data : null;
  const selected = staged.kind === 'name' ? staged.name : staged.kind === 'default' ? (o?.resolved ?? null) : (o?.chosen ?? o?.resolved ?? null);
  const inUse = staged.kind === 'name' ? staged.name : staged.kind === 'default' ? null : (o?.chosen ?? null);

  const confirm = async () => {
    if (!o || staged.kind === 'untouched') return onClose();
    setSaving(true);
    const res = await apiFetch('/taxonomy/name-choice', { method: 'POST', body: choiceBody(staged, o) }).catch(() => null);
    setSaving(false);
    if (!res || !res.ok) return;
    forgetNameChoice(name);
    onClose();
  };

  return (
    <div className="name-popover" role="dialog" aria-modal="true" aria-label={t('names.howCalled')} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <div className="eyebrow">{t('names.preference')}</div>
      <h3>{t('names.howCalled')}</h3>
      {!o && <p>{t('info.loading')}</p>}
      {o?.groups.map((g) => (
        <div key={g.code} className="name-group">
          <div className="rung">
            <b>{String(g.tier).padStart(2, '0')}</b> {g.display_name ?? g.code} <small>{g.code}</small> <small>{t(g.tier === 1 ? 'names.primary' : 'names.fallback')}</small>
          </div>
          {g.items.length === 0 && <small>{t('names.noneHere')}</small>}
          {g.items.map((it) => (
            <button key={it.name} type="button" aria-pressed={selected === it.name} onClick={() => setStaged(stageName(staged, o, it.name, g.code))}>
              {it.name} {inUse === it.name && <small>{t('names.inUse')}</small>} {o.resolved === it.name && <small>{t('names.resolved')}</small>}
            </button>
          ))}
        </div>
      ))}
      <footer>
        <span>
          {t('names.resolvedLabel')} <b>{selected ?? name}</b>
        </span>
        {o?.chosen && staged.kind !== 'default' && (
          <button type="button" onClick={() => setStaged({ kind: 'default' })}>
            {t('names.useDefault')}
          </button>
        )}
        <button type="button" onClick={onClose}>
          {t('names.cancel')}
        </button>
        <button type="button" className="primary" disabled={!o || !stagedChanges(staged, o) || saving} onClick={() => void confirm()}>
          {t('names.confirm')}
        </button>
      </footer>
    </div>
  );
}
