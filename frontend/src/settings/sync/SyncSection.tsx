// Settings ▸ Advanced IPTC: which text fields are filled on validation and with what templates,
// the alternate name languages, the tokens' default values and a preview on a sample photo.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ReadFailure } from '../../app/ReadFailure';
import { useNames, type NameLanguage } from '../../names/nameLanguages';
import { Switch } from '../controls';
import { languageName, flagCountry } from './languages';
import { SamplePicture } from './SamplePicture';
import { GLOBAL_TOKENS, GROUPS, MAX_ALT_LANGUAGES, MISSING, MODES, MULTI, sampleFacts, useSyncConfig, useSyncPreview, type FieldConfig, type FieldPatch, type PreviewRow, type SyncConfig, type Token } from './syncConfig';
import { TemplateEditor } from './TemplateEditor';
import './sync.css';

type Focus = { field: string; global: boolean } | null;

function useTokenLabel(tokens: Token[], languages: NameLanguage[]) {
  const { t } = useTranslation();
  return useMemo(() => {
    const byId = new Map(tokens.map((tk) => [tk.id, tk]));
    return (id: string): string => {
      const tk = byId.get(id);
      if (tk?.base) return t(`sync.token.${tk.base}`) + ' (' + languageName(tk.lang ?? '', languages) + ')';
      return t(`sync.token.${id}`, { defaultValue: id });
    };
  }, [tokens, languages, t]);
}

export function SyncSection() {
  const { t } = useTranslation();
  const { config, error, patchField, setFallback, setAltLanguages } = useSyncConfig();
  const languages = useNames((s) => s.languages);
  const [focus, setFocus] = useState<Focus>(null);
  const [optionsOf, setOptionsOf] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const facts = useMemo(() => sampleFacts(t), [t]);
  const preview = useSyncPreview(config, facts, t('sync.multi.mixed'));
  const label = useTokenLabel(config?.tokens ?? [], languages);
  const known = useMemo(() => new Set((config?.tokens ?? []).map((tk) => tk.id)), [config?.tokens]);

  if (!config) return error ? <ReadFailure error={error} /> : <p className="settings-row-sub">{t('sync.loading')}</p>;

  const added = config.fields.filter((f) => f.added);
  const notAdded = config.fields.filter((f) => !f.added);
  const anyEnabled = added.some((f) => f.enabled);
  const addField = (f: FieldConfig) => {
    setPicking(false);
    setFocus({ field: f.field, global: false });
    void patchField(f.field, { added: true, enabled: true, missing: 'fallback' });
  };

  return (
    <div className="sync-section">
      <p className="settings-row-sub">{t('sync.intro')}</p>
      <AltLanguages config={config} languages={languages} onChange={(codes) => void setAltLanguages(codes)} />
      {added.length === 0 ? (
        <div className="sync-empty">
          <strong>{t('sync.emptyTitle')}</strong>
          <p>{t('sync.emptyBody')}</p>
          <button type="button" className="primary" onClick={() => setPicking(true)}>
            {t('sync.addField')}
          </button>
        </div>
      ) : (
        <div className="sync-fields">
          {added.map((f) => (
            <FieldRow
              key={f.field}
              field={f}
              tokens={config.tokens}
              known={known}
              label={label}
              focus={focus}
              setFocus={setFocus}
              optionsOpen={optionsOf === f.field}
              toggleOptions={() => setOptionsOf((o) => (o === f.field ? null : f.field))}
              patch={(change) => void patchField(f.field, change)}
            />
          ))}
        </div>
      )}
      {added.length > 0 && notAdded.length > 0 && (
        <button type="button" className="sync-add" aria-label={t('sync.addField')} title={t('sync.addField')} onClick={() => setPicking(true)}>
          + {t('sync.addField')}
        </button>
      )}
      {picking && (
        <div className="sync-picker" role="group" aria-label={t('sync.addTitle')}>
          <div className="sync-picker-head">
            <strong>{t('sync.addTitle')}</strong>
            <button type="button" onClick={() => setPicking(false)}>
              {t('app.close')}
            </button>
          </div>
          {notAdded.length === 0 ? (
            <p>{t('sync.allAdded')}</p>
          ) : (
            notAdded.map((f) => (
              <button key={f.field} type="button" className="sync-picker-card" onClick={() => addField(f)}>
                <strong>{t(`sync.field.${f.field}`, { defaultValue: f.field })}</strong>
                <span>{f.xmp}</span>
                {f.langAlt && <span className="settings-note">{t('sync.langAltNote')}</span>}
              </button>
            ))
          )}
        </div>
      )}
      {anyEnabled && preview.length > 0 && <Preview rows={preview} label={label} />}
      {added.length > 0 && <TokenDefaults config={config} label={label} onSave={(id, v) => void setFallback(id, v)} />}
    </div>
  );
}

function FieldRow(p: {
  field: FieldConfig;
  tokens: Token[];
  known: ReadonlySet<string>;
  label: (id: string) => string;
  focus: Focus;
  setFocus: (f: Focus) => void;
  optionsOpen: boolean;
  toggleOptions: () => void;
  patch: (change: FieldPatch) => void;
}) {
  const { t } = useTranslation();
  const f = p.field;
  const name = t(`sync.field.${f.field}`, { defaultValue: f.field });
  const keywords = f.field === 'keywords';
  const focusedMain = p.focus?.field === f.field && !p.focus.global;
  const focusedGlobal = p.focus?.field === f.field && p.focus.global;
  const globalPalette = p.tokens.filter((tk) => GLOBAL_TOKENS.includes(tk.id));
  return (
    <div className={'sync-field' + (f.enabled ? ' is-on' : '')} data-field={f.field}>
      <div className="sync-field-head">
        <Switch label={name} checked={f.enabled} onChange={(v) => p.patch({ enabled: v })} />
        <div className="sync-field-name" title={f.langAlt ? t('sync.langAltTip') : f.xmp}>
          <strong>{name}</strong>
          <span className="sync-xmp">
            {f.xmp}
            {f.langAlt ? ' · x-default' : ''}
          </span>
          {keywords && <span className="settings-row-sub">{t('sync.keywordsSub')}</span>}
        </div>
        <select aria-label={t('sync.writeMode')} value={f.mode} onChange={(e) => p.patch({ mode: e.target.value })}>
          {MODES.map((m) => (
            <option key={m} value={m}>
              {t(`sync.mode.${m}`)}
            </option>
          ))}
        </select>
        <button type="button" aria-expanded={p.optionsOpen} onClick={p.toggleOptions}>
          {t('sync.options')}
        </button>
        <button type="button" aria-label={t('sync.removeField')} title={t('sync.removeField')} onClick={() => p.patch({ added: false, enabled: false })}>
          ×
        </button>
      </div>
      <TemplateEditor
        template={f.template}
        known={p.known}
        palette={p.tokens}
        label={p.label}
        keywords={keywords}
        fieldName={name}
        resetTo={f.defaultTemplate}
        focused={focusedMain}
        onFocus={() => !focusedMain && p.setFocus({ field: f.field, global: false })}
        onClose={() => p.setFocus(null)}
        onChange={(template) => template !== f.template && p.patch({ template })}
      />
      {p.optionsOpen && <FieldOptions field={f} patch={p.patch} />}
      {keywords && (
        <div className="sync-field-global">
          <strong>{t('sync.moreKeywords')}</strong>
          <span className="settings-row-sub">{t('sync.moreKeywordsSub')}</span>
          <TemplateEditor
            template={f.globalTemplate ?? ''}
            known={p.known}
            palette={globalPalette}
            label={p.label}
            keywords
            fieldName={t('sync.moreKeywords')}
            resetTo=""
            focused={focusedGlobal}
            onFocus={() => !focusedGlobal && p.setFocus({ field: f.field, global: true })}
            onClose={() => p.setFocus(null)}
            onChange={(globalTemplate) => globalTemplate !== (f.globalTemplate ?? '') && p.patch({ globalTemplate })}
          />
        </div>
      )}
    </div>
  );
}

function FieldOptions({ field, patch }: { field: FieldConfig; patch: (c: FieldPatch) => void }) {
  const { t } = useTranslation();
  const group = (title: string, sub: string, values: readonly string[], current: string, key: 'missing' | 'multi') => (
    <div className="sync-option">
      <strong>{t(title)}</strong> <span className="settings-row-sub">{t(sub)}</span>
      <div className="settings-segmented" role="group" aria-label={t(title)}>
        {values.map((v) => (
          <button key={v} type="button" className={v === current ? 'on' : undefined} aria-pressed={v === current} onClick={() => patch({ [key]: v })}>
            {t(`sync.${key}.${v}`)}
          </button>
        ))}
      </div>
    </div>
  );
  return (
    <div className="sync-options">
      {group('sync.missingTitle', 'sync.missingSub', MISSING, field.missing, 'missing')}
      {group('sync.multiTitle', 'sync.multiSub', MULTI, field.multi, 'multi')}
      <p className="settings-note">{t('sync.optionsNote')}</p>
    </div>
  );
}

function AltLanguages({ config, languages, onChange }: { config: SyncConfig; languages: NameLanguage[]; onChange: (codes: string[]) => void }) {
  const { t, i18n } = useTranslation();
  const chosen = config.altLanguages;
  const offered = languages.filter((l) => !l.fallback && !chosen.includes(l.code.toLowerCase()));
  return (
    <div className="settings-row sync-langs">
      <div className="settings-row-text">
        <div className="settings-row-title">{t('sync.altLanguages')}</div>
        <div className="settings-row-sub">{t('sync.altLanguagesSub', { count: MAX_ALT_LANGUAGES })}</div>
      </div>
      <div className="settings-row-control">
        {chosen.map((code) => {
          const name = languageName(code, languages);
          const country = flagCountry(code);
          return (
            <span key={code} className="sync-lang-chip">
              {country ? <span className={'fi fi-' + country} aria-hidden /> : <span className="sync-lang-code">{code.toUpperCase()}</span>} {name}
              <button type="button" aria-label={t('sync.removeLanguage', { lang: name })} onClick={() => onChange(chosen.filter((c) => c !== code))}>
                ×
              </button>
            </span>
          );
        })}
        {chosen.length < MAX_ALT_LANGUAGES ? (
          <select aria-label={t('sync.addLanguage')} value="" onChange={(e) => e.target.value && onChange([...chosen, e.target.value.toLowerCase()])}>
            <option value="">{t('sync.addLanguage')}</option>
            {offered.map((l) => (
              <option key={l.code} value={l.code.toLowerCase()}>
                {l.name} ({l.count.toLocaleString(i18n.language)})
              </option>
            ))}
          </select>
        ) : (
          <span className="settings-note">{t('sync.languagesAtMost', { count: MAX_ALT_LANGUAGES })}</span>
        )}
      </div>
    </div>
  );
}

function TokenDefaults({ config, label, onSave }: { config: SyncConfig; label: (id: string) => string; onSave: (id: string, value: string) => void }) {
  const { t } = useTranslation();
  const set = Object.values(config.fallbacks).filter((v) => typeof v === 'string' && v.trim() !== '').length;
  const [open, setOpen] = useState(set > 0);
  const own = config.tokens.filter((tk) => !tk.base);
  return (
    <section className="sync-defaults">
      <button type="button" className="sync-defaults-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? '▾' : '▸'} {t('sync.defaults')} <span className="settings-note">{t('sync.defaultsSet', { count: set })}</span>
      </button>
      {open && (
        <>
          <p className="settings-row-sub">{t('sync.defaultsSub')}</p>
          {GROUPS.map((g) => {
            const list = own.filter((tk) => tk.group === g);
            if (!list.length) return null;
            return (
              <div key={g} className="sync-defaults-grid">
                <div className="sync-palette-group">{t(`sync.group.${g}`)}</div>
                {list.map((tk) => (
                  <DefaultInput key={tk.id + ':' + (config.fallbacks[tk.id] ?? '')} id={tk.id} label={label(tk.id)} stored={config.fallbacks[tk.id] ?? ''} onSave={onSave} />
                ))}
              </div>
            );
          })}
        </>
      )}
    </section>
  );
}

function DefaultInput({ id, label, stored, onSave }: { id: string; label: string; stored: string; onSave: (id: string, value: string) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState(stored);
  const leave = () => {
    const v = text.trim();
    if (v !== stored) onSave(id, v);
  };
  return (
    <label className="sync-default">
      <span>{label}</span>
      <input value={text} maxLength={200} placeholder={t('sync.leaveEmpty')} onChange={(e) => setText(e.target.value)} onBlur={leave} onKeyDown={(e) => e.key === 'Enter' && (e.currentTarget as HTMLInputElement).blur()} />
    </label>
  );
}

function Preview({ rows, label }: { rows: PreviewRow[]; label: (id: string) => string }) {
  const { t } = useTranslation();
  const warning = (w: { kind: string; token: string; values?: string[] }) => {
    const token = w.kind === 'unknown' ? w.token : label(w.token);
    const values = w.values ?? [];
    if (w.kind === 'missing') return t('sync.warn.missing', { token });
    if (w.kind === 'missingFor') return t('sync.warn.missingFor', { token, species: values.join(', ') });
    if (w.kind === 'several') return t('sync.warn.several', { token, count: values.length });
    if (w.kind === 'unknown') return t('sync.warn.unknown', { token });
    if (w.kind === 'notGlobal') return t('sync.warn.notGlobal', { token });
    return token;
  };
  const value = (r: PreviewRow) => {
    if (r.mode === 'skip') return <span className="sync-preview-none">{t('sync.preview.skipMode')}</span>;
    if (r.skipped) return <span className="sync-preview-none">{t('sync.preview.skipped')}</span>;
    if (Array.isArray(r.values)) {
      if (!r.values.length) return <span className="sync-preview-none">{t('sync.preview.nothing')}</span>;
      return r.values.map((v, i) => (
        <span key={i} className="sync-preview-chip">
          {v}
        </span>
      ));
    }
    return r.value ? <span className="sync-preview-text">{r.value}</span> : <span className="sync-preview-none">{t('sync.preview.nothing')}</span>;
  };
  return (
    <section className="sync-preview" aria-label={t('sync.preview.title')}>
      <h3 className="settings-block-title">{t('sync.preview.title')}</h3>
      <div className="sync-preview-body">
        <figure className="sync-sample">
          <SamplePicture alt={t('sync.sampleAlt')} />
          <figcaption>
            {t('sync.sampleLine', { count: 3 })}
            <br />
            <span className="settings-note">{t('sync.sampleCredit')}</span>
          </figcaption>
        </figure>
        <dl className="sync-preview-rows">
          {rows.map((r) => (
            <div key={r.field} className="sync-preview-row" data-preview={r.field}>
              <dt>{t(`sync.field.${r.field}`, { defaultValue: r.field })}</dt>
              <dd>
                {value(r)}
                {(r.warnings ?? []).map((w, i) => (
                  <div key={i} className="sync-preview-warn">
                    {warning(w)}
                  </div>
                ))}
              </dd>
            </div>
          ))}
        </dl>
      </div>
    </section>
  );
}
