// The pill on a candidate card that says how many common names a species has, and the pop-over
// where the user picks the one to use everywhere.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiFetch, apiQuery, queryString } from '../api/http';
import { usePopoverPlacement, type Box } from '../lib/popover';
import { useEscape } from '../nav/escape';
import { breedDisplayName } from '../tables/breeds';
import { breedOptions, choiceBody, forgetNameChoice, scopeTabs, stagedChanges, stageName, type NameOptions, type NameScope, type ScopeTab, type Staged } from './nameChoice';
import { resolvedCascade } from './nameLanguages';
import { helpHref } from '../guide/guide';

export function NamePill({ name, count, chosen, scope }: { name: string; count: number; chosen: boolean; scope?: NameScope | null }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const pill = useRef<HTMLButtonElement>(null);
  if (count < 2) return null;
  return (
    <span className="name-pill-wrap" onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()}>
      <button
        ref={pill}
        type="button"
        className={'name-pill' + (chosen ? ' chosen' : '')}
        title={t('names.pillLabel', { count })}
        aria-label={t('names.pillLabel', { count })}
        onClick={() => setOpen(true)}
      >
        {count} {t('names.pillNames', { count })} ▾
      </button>
      {open && <NamePopover name={name} scope={scope} anchor={() => pill.current?.getBoundingClientRect() ?? null} onClose={() => setOpen(false)} />}
    </span>
  );
}

export function NamePopover({ name, scope, anchor, onClose }: { name: string; scope?: NameScope | null; anchor?: () => Box | null; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const order = resolvedCascade().join(',');
  const tabs = scopeTabs(scope);
  const [tab, setTab] = useState<ScopeTab | null>(tabs[0] ?? null);
  const [staged, setStaged] = useState<Staged>({ kind: 'untouched' });
  const [saving, setSaving] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  usePopoverPlacement(box, anchor ?? null);
  useEscape(onClose);
  const breedTab = tab === 'breed' && scope?.kind === 'breed';
  const asked = tab === 'species' && scope ? scope.species : scope?.kind === 'form' && tab === 'subspecies' ? scope.form : name;
  const options = useQuery({
    queryKey: ['name-options', asked, order],
    queryFn: ({ signal }) => apiQuery<NameOptions & { error?: string }>('name options', '/taxonomy/name-options' + queryString({ name: asked, langs: order }), signal),
    retry: false,
    enabled: !breedTab,
  });
  const o = breedTab ? breedOptions(scope.breed, i18n.language) : options.data && !options.data.error ? options.data : null;
  const selected = staged.kind === 'name' ? staged.name : staged.kind === 'default' ? (o?.resolved ?? null) : (o?.chosen ?? o?.resolved ?? null);
  const inUse = staged.kind === 'name' ? staged.name : staged.kind === 'default' ? null : (o?.chosen ?? null);

  const confirm = async () => {
    if (!o || staged.kind === 'untouched' || breedTab) return onClose();
    setSaving(true);
    const res = await apiFetch('/taxonomy/name-choice', { method: 'POST', body: choiceBody(staged, o) }).catch(() => null);
    setSaving(false);
    if (!res || !res.ok) return;
    forgetNameChoice(asked);
    // A form's name also names it in the regional-form chooser.
    if (o.form) void client.invalidateQueries({ queryKey: ['regional-forms'] });
    onClose();
  };

  const tabLabel = (k: ScopeTab) =>
    k === 'breed' && scope?.kind === 'breed'
      ? t('names.scopeBreed', { name: breedDisplayName(scope.breed, i18n.language) })
      : k === 'subspecies' && scope?.kind === 'form'
        ? t('names.scopeSubspecies', { name: scope.form })
        : t('names.scopeSpecies', { name: scope?.species ?? name });

  return (
    <>
      <div className="name-backdrop" onPointerDown={onClose} />
      <div ref={box} className="name-popover" role="dialog" aria-modal="true" aria-label={t('names.howCalled')} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
        <div className="eyebrow">{t('names.preference')}</div>
        <h3>
          {t('names.howCalled')}{' '}
          <a className="help-link" href={helpHref('s7-10')} aria-label={t('settings.help')}>
            ?
          </a>
        </h3>
        <p className="lede">{t('names.lede')}</p>
        {tabs.length > 0 && (
          <div className="name-scope" role="tablist" aria-label={t('names.scope')}>
            {tabs.map((k) => (
              <button key={k} type="button" role="tab" aria-selected={tab === k} onClick={() => (setTab(k), setStaged({ kind: 'untouched' }))}>
                {tabLabel(k)}
              </button>
            ))}
          </div>
        )}
        {!o && <p>{t('info.loading')}</p>}
        {o?.groups.map((g) => (
          <div key={g.code} className="name-group">
            <div className="rung">
              <b className={g.tier === 1 ? 'first' : undefined}>{String(g.tier).padStart(2, '0')}</b> {g.display_name ?? g.code} <small>{g.code}</small>{' '}
              <small>{t(g.tier === 1 ? 'names.primary' : 'names.fallback')}</small>
            </div>
            {g.items.length === 0 && <small>{t('names.noneHere')}</small>}
            {g.items.map((it) => (
              <button key={it.name} type="button" disabled={breedTab} aria-pressed={selected === it.name} onClick={() => setStaged(stageName(staged, o, it.name, g.code))}>
                {it.name} {inUse === it.name && <small>{t('names.inUse')}</small>} {o.resolved === it.name && <small>{t('names.resolved')}</small>}
              </button>
            ))}
          </div>
        ))}
        {!!o?.scientific?.length && (
          <div className="name-group">
            <div className="rung">
              <b>—</b> {t('names.scientific')} <small>{t('names.aliases')}</small>
            </div>
            {o.scientific.map((n) => (
              <span key={n} className="synonym">
                {n}
              </span>
            ))}
          </div>
        )}
        <footer>
          <span>
            {t('names.resolvedLabel')} <b>{breedTab ? breedDisplayName(scope.breed, i18n.language) : (selected ?? asked)}</b>
          </span>
          {!breedTab && o?.chosen && staged.kind !== 'default' && (
            <button type="button" onClick={() => setStaged({ kind: 'default' })}>
              {t('names.useDefault')}
            </button>
          )}
          <button type="button" onClick={onClose}>
            {t('names.cancel')}
          </button>
          <button type="button" className="primary" disabled={breedTab || !o || !stagedChanges(staged, o) || saving} onClick={() => void confirm()}>
            {t('names.confirm')}
          </button>
          <small>{t('names.writtenTo')}</small>
        </footer>
      </div>
    </>
  );
}
