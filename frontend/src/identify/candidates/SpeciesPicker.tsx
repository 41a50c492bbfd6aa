// The species picker: a search pop-over used wherever the page asks for a species. Species come
// first, then the genus and family results; taking a genus or family answers its rank-level species.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery, queryString } from '../../api/http';
import { rankLevelSpecies } from './candidates';
import { branchRows, treeMode, type BranchTaxon } from './taxonomyRows';
import { taxonomyMissing, TaxonomyNotInstalled, useTaxonomyMissing } from '../../taxonomy/NotInstalled';

export interface Taxon {
  id: number;
  rank: string;
  name: string;
  common?: string | null;
  subspecies?: { name?: string | null; trinomial?: string; matched?: string | null };
}

export const PICKER_DEBOUNCE_MS = 220;

/** What taking a result answers: the rank-level species, the species with its trinomial, or the species. */
export function pickedText(r: Taxon): { species: string; trinomial: string | null } {
  if (r.rank === 'genus' || r.rank === 'family') return { species: rankLevelSpecies(r.name), trinomial: null };
  return { species: r.name, trinomial: r.subspecies?.trinomial ?? null };
}

const search = (q: string, limit: number, rank: string, forms: boolean) => ({
  queryKey: ['species-picker', q, limit, rank],
  queryFn: ({ signal }: { signal: AbortSignal }) =>
    apiQuery<{ taxa?: Taxon[]; error?: string }>('taxonomy search', '/taxonomy/search' + queryString({ q, limit, rank, forms: forms ? 1 : undefined }), signal).then((a) => ({
      taxa: a.taxa ?? [],
      missing: taxonomyMissing(a),
    })),
  enabled: q.length >= 2,
  staleTime: 60_000,
  retry: false,
});

/** The focused result's place in the tree, below the results. */
function Branch({ taxon }: { taxon: Taxon }) {
  const { t } = useTranslation();
  const chain = useQuery({
    queryKey: ['taxon-ancestors', taxon.id],
    queryFn: ({ signal }) => apiQuery<{ taxa?: BranchTaxon[] }>('taxon ancestors', '/taxonomy/' + taxon.id + '/ancestors', signal).then((a) => a.taxa ?? []),
    staleTime: 5 * 60_000,
    retry: false,
  });
  if (!chain.data?.length) return null;
  const rows = branchRows(chain.data, treeMode(), taxon.rank);
  return (
    <dl className="picker-branch" aria-label={t('identify.taxonomy')}>
      {rows.map((r) => (
        <div key={r.rank} className="tax-row" data-rank={r.rank}>
          <dt>{r.rank === 'group' ? t('identify.rankGroup') : t('rank.' + r.rank)}</dt>
          <dd>
            {r.groupKey ? t(r.groupKey) : (r.local ?? <i>{r.latin}</i>)}
            {!r.groupKey && r.local && <i> {r.latin}</i>}
          </dd>
        </div>
      ))}
    </dl>
  );
}

export interface SpeciesPickerProps {
  title: string;
  hint?: string;
  action?: string;
  onPick: (species: string, trinomial: string | null) => void;
  onClose: () => void;
}

export function SpeciesPicker({ title, hint, action, onPick, onClose }: SpeciesPickerProps) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [q, setQ] = useState('');
  const [focus, setFocus] = useState(0);
  const [marked, setMarked] = useState<Taxon | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();
  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const timer = setTimeout(() => setQ(text.trim()), PICKER_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text]);
  const species = useQuery(search(q, 8, 'species', true));
  const ranks = useQuery(search(q, 3, 'genus,family', false));
  // The list shows once both searches have answered: a genus row that came first would otherwise
  // move down under the pointer when the species arrive above it.
  const answered = species.isFetched && ranks.isFetched;
  const rows = answered ? [...(species.data?.taxa ?? []), ...(ranks.data?.taxa ?? [])] : [];
  const nSpecies = answered ? (species.data?.taxa.length ?? 0) : 0;
  const missing = useTaxonomyMissing() || !!species.data?.missing || !!ranks.data?.missing;

  const take = (r: Taxon) => {
    const p = pickedText(r);
    onPick(p.species, p.trinomial);
  };
  const press = (r: Taxon) => (action ? setMarked(r) : take(r));
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') return e.preventDefault(), onClose();
    if (e.key === 'ArrowDown') return e.preventDefault(), setFocus((f) => Math.min(rows.length - 1, f + 1));
    if (e.key === 'ArrowUp') return e.preventDefault(), setFocus((f) => Math.max(0, f - 1));
    if (e.key === 'Enter' && rows[focus]) return e.preventDefault(), take(rows[focus]);
  };
  const indexed = rows.map((r, i) => ({ r, i }));
  const groups = [
    { key: 'species', heading: null, rows: indexed.slice(0, nSpecies) },
    { key: 'ranks', heading: t('identify.orStopAtRank'), rows: indexed.slice(nSpecies) },
  ];
  const label = (r: Taxon) => (r.rank === 'genus' || r.rank === 'family' ? t('rankLevel.named', { name: r.common || r.name }) : r.subspecies?.name || r.common || r.name);

  return (
    <div className="species-picker" role="dialog" aria-modal="true" aria-label={title} onKeyDown={onKey}>
      <h2>{title}</h2>
      {hint && <p className="hint">{hint}</p>}
      <input
        ref={input}
        type="search"
        aria-label={t('identify.searchSpecies')}
        aria-controls={listId}
        aria-activedescendant={rows[focus] ? listId + '-' + focus : undefined}
        value={text}
        onChange={(e) => (setText(e.target.value), setFocus(0))}
      />
      {missing ? (
        <TaxonomyNotInstalled />
      ) : (
        q.length >= 2 && answered && rows.length === 0 && <p>{t('identify.noResultsFor', { query: q })}</p>
      )}
      {/* The field keeps the focus: the arrows move the active row, Enter takes it. */}
      <div role="listbox" id={listId} aria-label={title} className="picker-rows">
        {groups.map((g) =>
          g.rows.length === 0 ? null : (
            <div key={g.key} role="group" aria-labelledby={g.heading ? listId + '-' + g.key : undefined} aria-label={g.heading ? undefined : title}>
              {g.heading && (
                <div className="picker-heading" id={listId + '-' + g.key}>
                  {g.heading}
                </div>
              )}
              {g.rows.map(({ r, i }) => (
                <div
                  key={r.rank + r.id + (r.subspecies?.trinomial ?? '')}
                  id={listId + '-' + i}
                  role="option"
                  aria-selected={i === focus}
                  className={'picker-row' + (marked === r ? ' marked' : '')}
                  onPointerEnter={() => setFocus(i)}
                  onClick={() => press(r)}
                  onDoubleClick={() => take(r)}
                >
                  {label(r)} <i>{r.subspecies?.trinomial ?? r.name}</i>
                  {r.subspecies && <span className="chip">{t('taxExplorer.tag.subspecies')}</span>}
                </div>
              ))}
            </div>
          ),
        )}
      </div>
      {rows[focus] && <Branch taxon={rows[focus]} />}
      {action && (
        <footer>
          <span>{marked ? label(marked) : t('identify.pickSpeciesHint')}</span>
          <button type="button" onClick={onClose}>
            {t('identify.cancel')}
          </button>
          <button type="button" className="primary" disabled={!marked} onClick={() => marked && take(marked)}>
            {action}
          </button>
        </footer>
      )}
    </div>
  );
}
