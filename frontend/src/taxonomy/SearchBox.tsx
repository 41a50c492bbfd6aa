// The whole-taxonomy search: species, former names and subspecies (and other names from three
// letters on), merged into one list the keyboard walks. Shared with the thesaurus manager.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { resolvedCascade, useCommonNames, useNames } from '../names/nameLanguages';
import { aliasSearch, oldNameSearch, speciesSearch, subspeciesSearch } from './api';
import { mergeResults, resultTag, SEARCH_DEBOUNCE_MS, searchesFor, SPECIES_LIMIT, type SearchResult, type Tag } from './explorer';

export interface SearchBoxProps {
  onPick: (nodeId: number, form: string | null) => void;
  /** The input was emptied. */
  onClear?: () => void;
  /** Escape with the list closed. */
  onEscape?: () => void;
  autoFocus?: boolean;
  disabled?: boolean;
  /** A new value empties the box. */
  resetKey?: number;
}

function TagChip({ tag }: { tag: Tag }) {
  const { t } = useTranslation();
  const label = { former: 'taxExplorer.tag.former', subspecies: 'taxExplorer.tag.subspecies', synonym: 'taxExplorer.tag.synonym', language: '' }[tag.kind];
  const tip = { former: 'taxExplorer.tip.former', subspecies: 'taxExplorer.tip.subspecies', synonym: 'taxExplorer.tip.synonym', language: 'taxExplorer.tip.language' }[tag.kind];
  return (
    <span className="tax-tag" data-tag={tag.kind} title={t(tip, { name: tag.name, lang: tag.kind === 'language' ? tag.lang : '' })}>
      {tag.name} <span className="tax-tag-kind">{tag.kind === 'language' ? tag.lang : t(label)}</span>
    </span>
  );
}

export function SearchBox({ onPick, onClear, onEscape, autoFocus, disabled, resetKey }: SearchBoxProps) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [q, setQ] = useState('');
  const [open, setOpen] = useState(false);
  const [focus, setFocus] = useState(-1);
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();
  useEffect(() => {
    if (autoFocus) input.current?.focus();
  }, [autoFocus]);
  useEffect(() => {
    setText('');
    setQ('');
    setOpen(false);
  }, [resetKey]);
  useEffect(() => {
    const timer = setTimeout(() => setQ(text.trim()), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text]);
  const runs = searchesFor(q);
  const species = useQuery(speciesSearch(q, runs.main));
  const oldNames = useQuery(oldNameSearch(q, runs.main));
  const subspecies = useQuery(subspeciesSearch(q, runs.main));
  const aliases = useQuery(aliasSearch(q, runs.alias));
  const results = runs.main ? mergeResults(species.data ?? [], oldNames.data ?? [], subspecies.data ?? []) : [];
  const names = useCommonNames(results.map((r) => r.name));
  const strict = useNames((s) => s.strict);
  const firstLang = resolvedCascade()[0] ?? 'en';
  const display = (r: SearchResult) => names.get(r.name)?.common || (strict ? null : r.common) || r.name;
  const answered = runs.main && species.isFetched && oldNames.isFetched && subspecies.isFetched;

  const pick = (r: SearchResult) => {
    setOpen(false);
    onPick(r.id, r.trinomial ?? null);
  };
  const change = (value: string) => {
    setText(value);
    setOpen(true);
    setFocus(-1);
    if (!value.trim()) onClear?.();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setOpen(true);
      setFocus((f) => Math.min(results.length - 1, f + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setFocus((f) => Math.max(0, f - 1));
    } else if (e.key === 'Enter' && open && results[focus]) {
      e.preventDefault();
      pick(results[focus]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (open && q) setOpen(false);
      else onEscape?.();
    }
  };

  return (
    <div className="tax-search">
      <input
        ref={input}
        type="text"
        role="combobox"
        aria-expanded={open && results.length > 0}
        aria-controls={open && runs.main ? listId : undefined}
        aria-autocomplete="list"
        aria-label={t('taxExplorer.searchPlaceholder')}
        placeholder={t('taxExplorer.searchPlaceholder')}
        value={text}
        disabled={disabled}
        onChange={(e) => change(e.target.value)}
        onKeyDown={onKey}
        onFocus={() => setOpen(true)}
      />
      {text && (
        <button type="button" className="tax-search-clear" aria-label={t('taxExplorer.clearSearch')} onClick={() => change('')}>
          ×
        </button>
      )}
      {open && runs.main && (
        <div className="tax-results">
          {answered && results.length === 0 && <p className="settings-note">{t('identify.noResultsFor', { query: q })}</p>}
          <ul role="listbox" id={listId} aria-label={t('taxExplorer.results')}>
            {results.map((r, i) => {
              const shown = display(r);
              const tag = resultTag(r, shown, q, (aliases.data ?? []).find((a) => a.sci === r.name), firstLang);
              return (
                <li
                  key={r.id + (r.trinomial ?? '')}
                  role="option"
                  aria-selected={i === focus}
                  className={i === focus ? 'focused' : undefined}
                  onPointerEnter={() => setFocus(i)}
                  onPointerDown={(e) => (e.preventDefault(), pick(r))}
                >
                  <span className="tax-result-name">{shown}</span>
                  {tag && <TagChip tag={tag} />}
                  <i className="tax-result-sci">{r.trinomial ?? r.name}</i>
                </li>
              );
            })}
          </ul>
          {(species.data?.length ?? 0) >= SPECIES_LIMIT && <p className="settings-note">{t('taxExplorer.moreSpecies')}</p>}
        </div>
      )}
    </div>
  );
}
