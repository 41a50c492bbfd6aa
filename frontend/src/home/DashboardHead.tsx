// The home's head: the screen title, the search field with its chips, the filters and the view switch.
import { useTranslation } from 'react-i18next';
import { HomeHead } from '../app/HomeHead';
import { ReadFailure } from '../app/ReadFailure';
import { optionSource } from '../catalogue/CatalogueScreen';
import { FilterSegments } from '../explorer/FilterPanel';
import { setQuery } from '../explorer/store';
import { HomeSearch } from './HomeSearch';
import type { DashboardState } from './useDashboardState';

type Props = Pick<DashboardState, 'changeView' | 'chipLabel' | 'chips' | 'data' | 'entry' | 'expandMap' | 'filterOpen' | 'onSuggestion' | 'progress' | 'query' | 'rack' | 'removeAll' | 'removeChip' | 'setFilterOpen' | 'suggestionList' | 'view'>;

export function DashboardHead({ changeView, chipLabel, chips, data, entry, expandMap, filterOpen, onSuggestion, progress, query, rack, removeAll, removeChip, setFilterOpen, suggestionList, view }: Props) {
  const { t } = useTranslation();
  return (
    <div className="home-head">
      <HomeHead />
      <HomeSearch
        chips={chips}
        query={query}
        suggestions={suggestionList}
        label={chipLabel}
        onQuery={setQuery}
        onRemove={removeChip}
        onExpandMap={expandMap}
        onRemoveAll={removeAll}
        onSuggestion={onSuggestion}
        keysEnabled={!entry.identify && progress < 1}
      />
      <span className="home-filter">
        <button type="button" aria-expanded={filterOpen} onClick={() => setFilterOpen((o) => !o)}>
          {t('explorer.filters')}
          {rack.length > 0 && <span className="badge">{rack.length}</span>}
        </button>
        {filterOpen && (
          <div className="home-filter-popover filter-panel" role="dialog" aria-label={t('explorer.filters')}>
            {data.filterOptions.isPending ? <span className="spinner" role="status" aria-label={t('explorer.filters')} /> : data.filterOptions.isError && !data.filterOptions.data ? <ReadFailure error={data.filterOptions.error} /> : <FilterSegments options={optionSource(data.filterOptions.data as Parameters<typeof optionSource>[0])} />}
          </div>
        )}
      </span>
      <div className="home-view-switch" role="group" aria-label={t('home.view.label')}>
        <button type="button" aria-pressed={view === 'globe'} onClick={() => changeView('globe')}>
          {t('home.view.globe')}
        </button>
        <button type="button" aria-pressed={view === 'grid'} onClick={() => changeView('grid')}>
          {t('home.view.grid')}
        </button>
      </div>
    </div>
  );
}
