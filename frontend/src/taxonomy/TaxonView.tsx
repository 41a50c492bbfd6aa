// A taxon as the explorer shows it: identity and badges, distribution, classification,
// subspecies, names, how the identification model leads to it, and its taxonomic history.
import { useQuery } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { apiQuery, apiSend, queryString } from '../api/http';
import { RefButton } from '../actions/RefButton';
import { TaxonomyBlock } from '../identify/candidates/TaxonomyBlock';
import { useRegionalForms, type RegionalForm } from '../identify/candidates/forms';
import type { NameOptions } from '../names/nameChoice';
import { NamePopover } from '../names/NamePill';
import { resolvedCascade, useCommonNames } from '../names/nameLanguages';
import { RangeMap } from '../range/RangeMap';
import { openReferenceAddress } from '../shell/reference';
import { profileQuery, type ChangeSource, type Member, type Route, type TaxonEvent } from './api';
import { authorityName, edgeKey, INFERRED_SOURCES, longDate, NAME_MATCH_SOURCE, selectTaxon, sortEvents, sourceName } from './explorer';
import { LevelBadge } from './Overview';

export const Italic = ({ i18nKey, values }: { i18nKey: string; values: Record<string, unknown> }) => <Trans i18nKey={i18nKey} values={values} components={{ i: <i /> }} />;

export function MapFold({ fold, children }: { fold: boolean; children: ReactNode }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(!fold);
  if (!fold) return <>{children}</>;
  return (
    <>
      <button type="button" className="link" aria-expanded={shown} onClick={() => setShown(!shown)}>
        {t(shown ? 'taxExplorer.hideMap' : 'taxExplorer.map')}
      </button>
      {shown && children}
    </>
  );
}

export function NamesBlock({ name }: { name: string }) {
  const { t } = useTranslation();
  const [choosing, setChoosing] = useState(false);
  const order = resolvedCascade().join(',');
  const options = useQuery({
    queryKey: ['name-options', name, order],
    queryFn: ({ signal }) => apiQuery<NameOptions>('name options', '/taxonomy/name-options' + queryString({ name, langs: order }), signal),
    retry: false,
  });
  const groups = (options.data?.groups ?? []).filter((g) => g.items.length > 0);
  const scientific = options.data?.scientific ?? [];
  return (
    <section className="tax-section">
      <h4>{t('taxExplorer.names')}</h4>
      {options.isPending ? (
        <p>{t('taxExplorer.loading')}</p>
      ) : options.isError ? (
        <p role="alert">{t('taxExplorer.readFailed')}</p>
      ) : groups.length === 0 && scientific.length === 0 ? (
        <p className="settings-note">{t('taxExplorer.noNames')}</p>
      ) : (
        <>
          <dl className="tax-names">
            {groups.map((g) => (
              <div key={g.code}>
                <dt>{g.display_name ?? g.code}</dt>
                <dd>{g.items.map((i) => i.name).join(', ')}</dd>
              </div>
            ))}
            {scientific.length > 0 && (
              <div>
                <dt>{t('taxExplorer.synonyms')}</dt>
                <dd>
                  <i>{scientific.join(', ')}</i>
                </dd>
              </div>
            )}
          </dl>
          <button type="button" onClick={() => setChoosing(true)}>
            {t('names.howCalled')}
          </button>
          {choosing && <NamePopover name={name} onClose={() => setChoosing(false)} />}
        </>
      )}
    </section>
  );
}

function SourceLine({ source }: { source?: ChangeSource | null }) {
  const { t, i18n } = useTranslation();
  if (!source?.name) return null;
  const nameMatch = t('taxExplorer.nameMatch');
  const shown = sourceName(source.name, nameMatch);
  const parts = [shown];
  if (source.reference) parts.push(t('taxExplorer.changeRef', { ref: source.reference }));
  if (source.date) parts.push(longDate(source.date, i18n.language));
  if (INFERRED_SOURCES.has(source.name) && source.name !== NAME_MATCH_SOURCE) parts.push(t('taxExplorer.inferred'));
  return (
    <span className="tax-source-line">
      {parts.join(' · ')}
      {source.url && (
        <>
          {' · '}
          <button type="button" className="link" onClick={() => apiSend('/open-external', { url: source.url })}>
            {t('taxExplorer.viewChange')}
          </button>
        </>
      )}
    </span>
  );
}

function Chip({ m }: { m: Member }) {
  const { t } = useTranslation();
  const label = (
    <>
      <i>{m.name}</i>
      {m.nominate && <span className="tax-tag-kind"> {t('taxExplorer.nominate')}</span>}
    </>
  );
  return m.node_id ? (
    <button type="button" className="tax-chip" onClick={() => selectTaxon(m.node_id!)}>
      {label}
    </button>
  ) : (
    <span className="tax-chip">{label}</span>
  );
}

function RouteDiagram({ route, selfId }: { route: Route; selfId: number }) {
  const { t } = useTranslation();
  const s = route.step ?? { kind: 'direct' };
  const learned = route.learned_node_id && route.learned_node_id !== selfId ? (
    <button type="button" className="link" onClick={() => selectTaxon(route.learned_node_id!)}>
      <i>{route.learned_name}</i>
    </button>
  ) : (
    <i>{route.learned_name}</i>
  );
  const edge =
    s.kind === 'split'
      ? t('taxExplorer.edge.split', { count: s.members ?? 0 }) + ' — ' + t(s.location_can_decide ? 'taxExplorer.edge.locationDecides' : 'taxExplorer.edge.tied')
      : t(edgeKey(s.kind, s.reason));
  return (
    <div className="tax-route" data-step={s.kind}>
      <div className="tax-node">
        <span className="settings-note">{t('taxExplorer.learned')}</span> {learned}
      </div>
      <div className={'tax-edge' + (s.kind === 'also_known_as' ? ' dashed' : '')}>
        <span>{edge}</span>
        {(s.kind === 'renamed' || s.kind === 'split' || s.kind === 'also_known_as') && <SourceLine source={s.source} />}
      </div>
      <div className="tax-node">
        {s.kind === 'elsewhere' ? (
          <>
            <span className="settings-note">{t('taxExplorer.displayedAs')}</span>{' '}
            {s.node_id ? (
              <button type="button" className="link" onClick={() => selectTaxon(s.node_id!)}>
                <i>{s.name}</i>
              </button>
            ) : (
              <i>{s.name}</i>
            )}
          </>
        ) : s.kind === 'also_known_as' ? (
          <>
            <span className="settings-note">{t('taxExplorer.displayedAs')}</span> <i>{route.learned_name}</i> <span className="settings-note">{t('taxExplorer.onlyMentioned')}</span>
          </>
        ) : (
          t('taxExplorer.thisSpecies')
        )}
      </div>
    </div>
  );
}

function EventRow({ e, accepted }: { e: TaxonEvent; accepted: boolean }) {
  const { t } = useTranslation();
  const probable = (e.kind === 'renamed_from' || e.kind === 'now_known_as') && e.confidence && e.confidence !== 'certain';
  let body: ReactNode = null;
  if (e.kind === 'renamed_from') body = <Italic i18nKey={e.change_type === 'merge' ? 'taxExplorer.ev.merged' : 'taxExplorer.ev.renamed'} values={{ name: e.name }} />;
  else if (e.kind === 'homonym')
    body = (
      <>
        <Italic i18nKey="taxExplorer.ev.homonym" values={{ name: e.name }} /> {t('taxExplorer.ev.alsoUsedFor')} {(e.others ?? []).map((o) => <span key={o} className="tax-chip"><i>{o}</i></span>)}
      </>
    );
  else if (e.kind === 'now_known_as')
    body = (
      <>
        <Italic i18nKey={accepted ? 'taxExplorer.ev.treatedAs' : 'taxExplorer.ev.nowKnownAs'} values={{ name: e.name }} /> <Chip m={{ node_id: e.node_id, name: e.name ?? '' }} />
      </>
    );
  else if (e.kind === 'split_from')
    body = (
      <>
        <Italic i18nKey={e.nominate ? 'taxExplorer.ev.keepsNominate' : 'taxExplorer.ev.splitFrom'} values={{ name: e.legacy }} />
        {(e.siblings ?? []).length > 0 && <> {t('taxExplorer.ev.alongWith')} {(e.siblings ?? []).map((m) => <Chip key={m.name} m={m} />)}</>}
      </>
    );
  else if (e.kind === 'split_into')
    body = (
      <>
        {t('taxExplorer.ev.splitInto', { count: e.members?.length ?? 0 })} {t('taxExplorer.ev.now')} {(e.members ?? []).map((m) => <Chip key={m.name} m={m} />)}
      </>
    );
  return (
    <li className={e.kind === 'homonym' ? 'tax-event warning' : 'tax-event'} data-kind={e.kind}>
      {body}
      {probable && <span className="tax-badge">{t('taxExplorer.probable')}</span>}
      <div>
        <SourceLine source={e.source} />
      </div>
    </li>
  );
}

/** A form's outside pages, each opened in the reference window. */
export function LinkButtons({ links }: { links: [string, string | null | undefined][] }) {
  return (
    <>
      {links.map(([label, url]) =>
        url ? (
          <button key={label} type="button" className="tax-link" onClick={() => openReferenceAddress(url, label)}>
            {label}
          </button>
        ) : null,
      )}
    </>
  );
}

function FormRow({ f, highlight, onForm, formAction }: { f: RegionalForm; highlight: boolean; onForm: (trinomial: string) => void; formAction?: (trinomial: string) => ReactNode }) {
  const { t } = useTranslation();
  const [map, setMap] = useState(false);
  return (
    <li className={highlight ? 'highlight' : undefined} ref={(el) => (highlight ? el?.scrollIntoView?.({ block: 'nearest' }) : undefined)}>
      <button type="button" className="link" onClick={() => onForm(f.trinomial)}>
        {f.name || <i>{f.trinomial}</i>}
      </button>
      {f.name && <i> {f.trinomial}</i>}
      {(f.regions ?? []).length > 0 && <span className="settings-note"> {(f.regions ?? []).map((r) => r.name).join(', ')}</span>}
      <LinkButtons links={[['iNaturalist', f.links?.inat], ['GBIF', f.links?.gbif], ['Wikidata', f.links?.wikidata]]} />
      <button type="button" className="tax-link" aria-expanded={map} onClick={() => setMap(!map)}>
        {t('taxExplorer.map')}
      </button>
      {formAction?.(f.trinomial)}
      {map && <RangeMap nodeId={null} name={f.trinomial} form={f.trinomial} wheelZoom={false} />}
    </li>
  );
}

export interface TaxonViewProps {
  id: number;
  highlight?: string | null;
  /** The map behind a "Map" toggle (the thesaurus manager's inspector). */
  foldMap?: boolean;
  /** What a subspecies name does; the explorer opens the form. */
  onForm?: (trinomial: string) => void;
  formAction?: (trinomial: string) => ReactNode;
}

export function TaxonView({ id, highlight = null, foldMap = false, onForm, formAction }: TaxonViewProps) {
  const { t, i18n } = useTranslation();
  const profile = useQuery(profileQuery(id));
  const p = profile.data;
  const names = useCommonNames(p ? [p.name] : []);
  const forms = useRegionalForms(p && (p.subspecies ?? 0) > 0 ? p.name : null, null, null, i18n.language);
  if (profile.isPending) return <p>{t('taxExplorer.loading')}</p>;
  if (profile.isError || !p) return <p role="alert">{t('taxExplorer.readFailed')}</p>;
  const display = names.get(p.name)?.common || p.common || null;
  const authority = authorityName(p.authority);
  const iucnKey = p.iucn ? 'home.threat.' + p.iucn.toLowerCase() : null;
  const level = p.identification?.level;
  const routes = p.identification?.routes ?? [];
  const events = sortEvents(p.events ?? []);
  const formList = [...(forms.data?.forms ?? [])].sort((a, b) => Number(b.trinomial === highlight) - Number(a.trinomial === highlight));
  const openForm = onForm ?? ((tri: string) => selectTaxon(id, tri));
  return (
    <div className="tax-taxon" data-taxon={p.id}>
      <div className="tax-identity">
        <h3>{display ?? <i>{p.name}</i>}</h3>
        {display && <i className="tax-sci">{p.name}</i>}
        <div className="tax-badges">
          {level && <LevelBadge level={level} />}
          {p.iucn && <span className="tax-badge">{iucnKey && i18n.exists(iucnKey) ? t(iucnKey) : p.iucn}</span>}
          {p.status === 'retired' ? <span className="tax-badge">{t('taxExplorer.retired')}</span> : p.status && p.status !== 'accepted' && <span className="tax-badge">{t('taxExplorer.unresolvedName')}</span>}
          {p.extinction === 'prehistoric' && <span className="tax-badge">{t('taxExplorer.fossil')}</span>}
          {p.extinction === 'recent' && <span className="tax-badge">{t('taxExplorer.extinct')}</span>}
          {p.domestic && <span className="tax-badge">{t('taxExplorer.domestic')}</span>}
          {p.marine && <span className="tax-badge">{t('taxExplorer.marine')}</span>}
          {authority && <span className="tax-badge">{t('taxExplorer.referenceList', { name: authority })}</span>}
          <RefButton name={p.name} />
        </div>
      </div>
      <section className="tax-section">
        <h4>{t('taxExplorer.distribution')}</h4>
        {p.has_range || p.domestic ? (
          <MapFold fold={foldMap}>
            <RangeMap nodeId={p.id} name={p.name} everywhere={p.domestic} wheelZoom={false} />
          </MapFold>
        ) : (
          <p className="settings-note">{t('taxExplorer.noDistribution')}</p>
        )}
      </section>
      <TaxonomyBlock taxonomy={p.taxonomy} open />
      {(p.subspecies ?? 0) > 0 && (
        <section className="tax-section">
          <h4>{t('taxExplorer.subspeciesCount', { count: p.subspecies })}</h4>
          <ul className="tax-forms">
            {formList.map((f) => (
              <FormRow key={f.trinomial} f={f} highlight={f.trinomial === highlight} onForm={openForm} formAction={formAction} />
            ))}
          </ul>
        </section>
      )}
      <NamesBlock name={p.name} />
      <section className="tax-section">
        <h4>{t('taxExplorer.path')}</h4>
        {routes.length === 0 ? <p className="settings-note">{t('taxExplorer.noPath')}</p> : routes.map((r, i) => <RouteDiagram key={i} route={r} selfId={p.id} />)}
      </section>
      <section className="tax-section">
        <h4>{t('taxExplorer.events')}</h4>
        {events.length === 0 ? (
          <p className="settings-note">{t('taxExplorer.noEvents')}</p>
        ) : (
          <ul className="tax-events">
            {events.map((e, i) => (
              <EventRow key={i} e={e} accepted={p.status === 'accepted'} />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
