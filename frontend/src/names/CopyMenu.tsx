// The copy button beside a species' names: a small menu of the names and classification forms.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../lib/Icon';
import { apiQuery, queryString } from '../api/http';
import { copyCommon, copyCommonWithSynonyms, copyScientific, copyTaxArrow, copyTaxComma, copyTaxLabels, copyTaxMarkdown, type CopyRank, type CopySource } from './copyTexts';

const RANK_KEYS: Record<CopyRank, string> = {
  kingdom: 'rank.kingdom',
  phylum: 'rank.phylum',
  class: 'rank.class',
  order: 'rank.order',
  family: 'rank.family',
  genus: 'rank.genus',
  species: 'rank.species',
};

export function CopyMenu({ source }: { source: CopySource }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const synonyms = useQuery({
    queryKey: ['taxonomy-synonyms', source.scientific],
    queryFn: ({ signal }) => apiQuery<{ synonyms?: string[] }>('synonyms', '/taxonomy/synonyms' + queryString({ name: source.scientific }), signal).then((a) => a.synonyms ?? []),
    enabled: open,
    staleTime: 300_000,
    retry: false,
  });
  useEffect(() => {
    if (!open) return undefined;
    const outside = (e: Event) => !ref.current?.contains(e.target as Node) && setOpen(false);
    const esc = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', esc);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', esc);
    };
  }, [open]);

  const entries: [string, () => string][] = [
    ['identify.copyCommon', () => copyCommon(source)],
    ['identify.copyCommonSynonyms', () => copyCommonWithSynonyms(source, synonyms.data ?? [])],
    ['identify.copyScientific', () => copyScientific(source)],
    ['identify.copyTaxComma', () => copyTaxComma(source)],
    ['identify.copyTaxArrow', () => copyTaxArrow(source)],
    ['identify.copyTaxMarkdown', () => copyTaxMarkdown(source)],
    ['identify.copyTaxLabels', () => copyTaxLabels(source, (r) => t(RANK_KEYS[r]))],
  ];
  const copy = async (key: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setDone(key);
    setTimeout(() => {
      setDone(null);
      setOpen(false);
    }, 650);
  };
  return (
    <div className="copy-menu" ref={ref} onClick={(e) => e.stopPropagation()}>
      <button type="button" title={t('identify.copyMenu')} aria-label={t('identify.copyMenu')} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="copy" />
      </button>
      {open && (
        <div role="menu" className="copy-menu-list" style={{ width: 272 }}>
          {entries.map(([key, text], i) => (
            <div key={key}>
              {i === 3 && <hr />}
              <button type="button" role="menuitem" onClick={() => void copy(key, text())}>
                {done === key ? '✓ ' + t('identify.copyDone') : t(key)}
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
