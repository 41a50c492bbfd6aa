// The field templates as the back-end keeps them: read once per mount, each change shown at once
// and posted; a change the back-end refuses goes back with the settings toast.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiCommand, apiFetch, apiQuery } from '../../api/http';
import { t } from '../../i18n';
import { showSettingsToast } from '../values';

export const MODES = ['skip', 'fillIfEmpty', 'replace', 'append'] as const;
export const MISSING = ['fallback', 'blank', 'skipField'] as const;
export const MULTI = ['all', 'dominant', 'mixed'] as const;
export const GROUPS = ['taxonomy', 'capture', 'aggregate'] as const;
/** Tokens of the keywords' once-per-photo template: none of them names a species. */
export const GLOBAL_TOKENS = ['date', 'camera', 'lens', 'focal-length', 'location', 'subject-count'];
export const MAX_ALT_LANGUAGES = 3;

export interface FieldConfig {
  field: string;
  xmp: string;
  langAlt: boolean;
  added: boolean;
  enabled: boolean;
  mode: string;
  missing: string;
  multi: string;
  template: string;
  defaultTemplate: string;
  globalTemplate?: string;
}

export interface Token {
  id: string;
  group: string;
  base?: string;
  lang?: string;
}

export interface SyncConfig {
  fields: FieldConfig[];
  tokens: Token[];
  altLanguages: string[];
  fallbacks: Record<string, string>;
}

export type FieldPatch = Partial<Pick<FieldConfig, 'enabled' | 'mode' | 'missing' | 'multi' | 'template' | 'added' | 'globalTemplate'>>;

function readConfig(raw: unknown): SyncConfig {
  const a = (raw ?? {}) as Partial<SyncConfig>;
  return {
    fields: Array.isArray(a.fields) ? a.fields : [],
    tokens: Array.isArray(a.tokens) ? a.tokens : [],
    altLanguages: Array.isArray(a.altLanguages) ? a.altLanguages.map((c) => String(c).toLowerCase()) : [],
    fallbacks: a.fallbacks && typeof a.fallbacks === 'object' ? a.fallbacks : {},
  };
}

const SYNC_FIELDS = '/sync/fields';

export function useSyncConfig() {
  const [config, setConfig] = useState<SyncConfig | null>(null);
  const [error, setError] = useState<unknown>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    apiQuery<unknown>('sync fields', SYNC_FIELDS).then(
      (raw) => live.current && setConfig(readConfig(raw)),
      (err) => live.current && setError(err),
    );
    return () => void (live.current = false);
  }, []);

  /** Applies a change locally, posts it, and takes it back when refused. */
  const send = useCallback(async (body: Record<string, unknown>, apply: (c: SyncConfig) => SyncConfig, undo: (c: SyncConfig) => SyncConfig) => {
    setConfig((c) => (c ? apply(c) : c));
    const answer = await apiCommand(SYNC_FIELDS, body);
    if (answer.ok) return true;
    if (live.current) setConfig((c) => (c ? undo(c) : c));
    showSettingsToast(t('settings.saveFailed'));
    return false;
  }, []);

  const patchField = useCallback(
    (field: string, patch: FieldPatch) => {
      let before: FieldPatch = {};
      const change = (c: SyncConfig, values: FieldPatch, capture: boolean): SyncConfig => ({
        ...c,
        fields: c.fields.map((f) => {
          if (f.field !== field) return f;
          if (capture) before = Object.fromEntries(Object.keys(values).map((k) => [k, f[k as keyof FieldConfig]])) as FieldPatch;
          return { ...f, ...values };
        }),
      });
      return send(
        { field, ...patch },
        (c) => change(c, patch, true),
        (c) => change(c, before, false),
      );
    },
    [send],
  );

  const setFallback = useCallback(
    (token: string, text: string) => {
      let before: string | undefined;
      const put = (c: SyncConfig, v: string | undefined): SyncConfig => {
        const fallbacks = { ...c.fallbacks };
        if (v === undefined) delete fallbacks[token];
        else fallbacks[token] = v;
        return { ...c, fallbacks };
      };
      return send(
        { fallbacks: { [token]: text } },
        (c) => ((before = c.fallbacks[token]), put(c, text)),
        (c) => put(c, before),
      );
    },
    [send],
  );

  /** The token list gains or loses language variants, so the whole answer is read again. */
  const setAltLanguages = useCallback(
    async (codes: string[]) => {
      let before: string[] = [];
      const ok = await send(
        { altLanguages: codes },
        (c) => ((before = c.altLanguages), { ...c, altLanguages: codes }),
        (c) => ({ ...c, altLanguages: before }),
      );
      if (!ok) return;
      try {
        const next = readConfig(await apiQuery<unknown>('sync fields', SYNC_FIELDS));
        if (live.current) setConfig((c) => (c ? { ...c, fields: next.fields, tokens: next.tokens, altLanguages: next.altLanguages } : c));
      } catch {
        // the optimistic languages stay
      }
    },
    [send],
  );

  return { config, error, patchField, setFallback, setAltLanguages };
}

// --- preview --------------------------------------------------------------------------------

export interface PreviewWarning {
  kind: string;
  token: string;
  values?: string[];
}
export interface PreviewRow {
  field: string;
  mode: string;
  skipped: boolean;
  value?: string | null;
  values?: string[] | null;
  warnings?: PreviewWarning[];
}

export const PREVIEW_DELAY_MS = 220;

/** What the preview depends on: every added field's settings and the alternate languages. */
export function previewSignature(c: SyncConfig): string {
  const fields = c.fields.filter((f) => f.added).map((f) => [f.field, f.enabled, f.mode, f.missing, f.multi, f.template, f.globalTemplate ?? '']);
  return JSON.stringify([fields, c.altLanguages]);
}

const splitList = (text: string) =>
  text
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);

/** The fixed sample photo the preview is computed on, in the page's language. */
export function sampleFacts(tr: (key: string) => string) {
  const piapiac = {
    taxonId: 'ptilostomus-afer',
    commonName: tr('sync.sample.piapiac'),
    scientificName: 'Ptilostomus afer',
    genus: 'Ptilostomus',
    family: 'Corvidae',
    order: 'Passeriformes',
    class: 'Aves',
    synonyms: splitList(tr('sync.sample.piapiacSynonyms')),
  };
  const warthog = {
    taxonId: 'phacochoerus-africanus',
    commonName: tr('sync.sample.warthog'),
    scientificName: 'Phacochoerus africanus',
    genus: 'Phacochoerus',
    family: 'Suidae',
    order: 'Artiodactyla',
    class: 'Mammalia',
    synonyms: splitList(tr('sync.sample.warthogSynonyms')),
  };
  return {
    subjects: [piapiac, piapiac, warthog],
    date: tr('sync.sample.date'),
    camera: 'Nikon Z 9',
    lens: 'NIKKOR Z 100-400 mm f/4.5-5.6 VR S',
    focalLength: '400 mm',
    location: tr('sync.sample.location'),
  };
}

/**
 * The preview rows, asked 220 ms after the last change; a newer change drops the pending request;
 * with no field enabled nothing is asked and the preview is empty.
 */
export function useSyncPreview(config: SyncConfig | null, facts: unknown, mixedLabel: string): PreviewRow[] {
  const [rows, setRows] = useState<PreviewRow[]>([]);
  const signature = config ? previewSignature(config) : '';
  const anyEnabled = !!config?.fields.some((f) => f.added && f.enabled);
  const factsKey = JSON.stringify(facts);
  useEffect(() => {
    if (!config) return;
    if (!anyEnabled) {
      setRows([]);
      return;
    }
    const abort = new AbortController();
    const timer = setTimeout(() => {
      void (async () => {
        try {
          const res = await fetchPreview(JSON.parse(factsKey), mixedLabel, abort.signal);
          if (!abort.signal.aborted) setRows(res);
        } catch {
          if (!abort.signal.aborted) setRows([]);
        }
      })();
    }, PREVIEW_DELAY_MS);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature, anyEnabled, factsKey, mixedLabel, config !== null]);
  return rows;
}

async function fetchPreview(facts: unknown, mixedLabel: string, signal: AbortSignal): Promise<PreviewRow[]> {
  const res = await apiFetch('/sync/preview', { body: { facts, mixedLabel }, signal });
  if (!res.ok) throw new Error('preview status ' + res.status);
  const json = (await res.json()) as { fields?: PreviewRow[] };
  return Array.isArray(json?.fields) ? json.fields : [];
}
