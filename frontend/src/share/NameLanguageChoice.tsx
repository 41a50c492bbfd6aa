// The card's name language: the interface's name language first (the empty choice, which follows
// the page), then the keyword name languages of the metadata settings, then every other language
// the taxonomy offers.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { resolvedCascade, useNames, type NameLanguage } from '../names/nameLanguages';
import { normaliseLangTag } from './design';

/** The keyword name languages of the metadata settings; text entries only, none on failure. */
export async function readAltLanguages(): Promise<string[]> {
  try {
    const body = await apiQuery<{ altLanguages?: unknown }>('sync fields', '/sync/fields');
    const list = body && typeof body === 'object' ? body.altLanguages : undefined;
    return Array.isArray(list) ? list.filter((c): c is string => typeof c === 'string') : [];
  } catch {
    return [];
  }
}

export interface NameLangOption {
  /** What the design stores: empty for the interface's name language. */
  value: string;
  code: string;
}

/** The choices in their order; codes that are no language tag are left out, each code once. */
export function nameLangOptions(pageCode: string, alt: string[], languages: NameLanguage[], current: string): NameLangOption[] {
  const out: NameLangOption[] = [{ value: '', code: pageCode }];
  const seen = new Set([pageCode.toLowerCase()]);
  const add = (raw: string) => {
    const code = normaliseLangTag(raw.trim());
    if (!code || seen.has(code.toLowerCase())) return;
    seen.add(code.toLowerCase());
    out.push({ value: code, code });
  };
  alt.forEach(add);
  languages.forEach((l) => add(l.code));
  // A stored choice stays visible even when no list offers it (any more).
  if (current && !out.some((o) => o.value === current)) out.push({ value: current, code: current });
  return out;
}

function languageLabel(code: string, languages: NameLanguage[], uiLang: string): string {
  const known = languages.find((l) => l.code.toLowerCase() === code.toLowerCase());
  if (known && known.name && known.name !== known.code) return known.name;
  try {
    return new Intl.DisplayNames([uiLang], { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
}

export function NameLanguageChoice({ value, onChange }: { value: string; onChange: (nameLang: string) => void }) {
  const { t, i18n } = useTranslation();
  const languages = useNames((s) => s.languages);
  const pageCode = useNames((s) => resolvedCascade(s, i18n.language)[0] ?? 'en');
  const alt = useQuery({ queryKey: ['share-alt-languages'], queryFn: readAltLanguages, staleTime: 60_000 });
  const options = nameLangOptions(pageCode, alt.data ?? [], languages, value);
  return (
    <label className="share-row">
      {t('share.editor.nameLang')}
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o.value || '(page)'} value={o.value}>
            {o.value ? languageLabel(o.code, languages, i18n.language) : t('share.editor.nameLangPage', { name: languageLabel(o.code, languages, i18n.language) })}
          </option>
        ))}
      </select>
    </label>
  );
}
