// The right column of the workspace: the current detection's candidates as cards, the species
// list note, rank-level picks, the species picker, "Send Metadata" and the confirm footer.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../../api/http';
import { Icon } from '../../lib/Icon';
import { useListSummary, useRerankedCandidates, type RankedCandidate } from '../../lists/api';
import { ActiveListSelector } from '../../lists/ListManager';
import { labelFallback, useLabelNames } from '../../names/nameLanguages';
import { CopyMenu } from '../../names/CopyMenu';
import { useNameCounts, type NameScope } from '../../names/nameChoice';
import { dogName, isCanisLupus, isRealBreed } from '../../tables/breeds';
import { NamePill } from '../../names/NamePill';
import { isConfirmed, type Candidate, type DetectionRow } from '../queue';
import { fileLine, type FileSync as FileAnswer } from '../confirm';
import type { ShownFileLine } from '../toast';
import {
  autoWriteNote,
  chosenSpecies,
  isRankLevel,
  keywordsFor,
  metadataBadge,
  metadataHint,
  otherUnconfirmed,
  rankLevelSpecies,
  readOnlySource,
  shownConfidence,
  writesAutomatically,
  type FileSync,
} from './candidates';
import { ConfidenceTip, TaxonomyBlock } from './TaxonomyBlock';
import { SpeciesPicker } from './SpeciesPicker';
import { TaxonomyNotInstalled, useTaxonomyMissing } from '../../taxonomy/NotInstalled';
import { modelFilesPresent, modelStatusQueryOptions } from '../../models/status';
import { Gates } from './Gates';
import { BreedPanel, BreedRow } from './Breeds';
import { FormsRow, useChosenForm } from './Forms';
import { RangePanel } from '../../range/RangePanel';
import { ignoreKey, openRangePanel, useIgnoredWarnings, useRangePanel } from '../../range/rangeData';
import { helpHref } from '../../guide/guide';

type Shown = Candidate & Partial<RankedCandidate>;

const GEO_KEYS: Record<string, string> = { unlikely: 'identify.geo.unlikely', distant: 'identify.geo.distant' };

/** What a keyword send did to the photo's file: its line, and whether writing into it must first be allowed. */
export interface FileNotice extends ShownFileLine {
  consent: boolean;
}

export interface CandidatesPanelProps {
  lrId: string;
  det: DetectionRow;
  photoDets: DetectionRow[];
  pick: string | null;
  onPick: (species: string | null) => void;
  /** Confirms with a species and, when one is chosen for it, a regional form (its trinomial). */
  onConfirm: (species: string, form?: string | null) => void;
  autoWrite: boolean;
  /** A short message; after a keyword send, with what reached the file. */
  onNotice: (text: string, file?: FileNotice) => void;
  /** Confirms the photo's other unconfirmed animals with this species. */
  onConfirmOthers?: (ids: number[], species: string) => void;
  /** With several photos selected: their pooled first candidates; confirming confirms them all. */
  /** With several photos selected: how many, their pooled candidates, their keys and how many of them have no place. */
  selection?: { count: number; candidates: Candidate[]; lrIds?: string[]; missing?: number } | null;
}

function originLine(origin: unknown, t: TFunction): { text: string; warn: boolean } | null {
  const o = (typeof origin === 'string' ? { kind: origin } : origin) as { kind?: string; from?: string; target?: string; targets?: string[] } | null;
  if (!o || !o.kind || o.kind === 'direct') return null;
  if (o.kind === 'renamed') return { text: t('identify.origin.renamed') + ' ' + (o.from ?? ''), warn: false };
  if (o.kind === 'split_member') return { text: t('identify.origin.split') + ' ' + (o.from ?? ''), warn: false };
  if (o.kind === 'also_known_as') return { text: t('identify.origin.alsoKnownAs') + ' ' + (o.target ?? ''), warn: false };
  if (o.kind === 'homonym') return { text: t('identify.origin.homonym', { names: (o.targets ?? []).join(' / ') }), warn: true };
  return null;
}

/** The name pop-over's scope for a card: the dog's breed, or the confirmed regional form of this species. */
function nameScope(label: string, det: DetectionRow): NameScope | null {
  if (isCanisLupus(label) && isRealBreed(det.breed)) return { kind: 'breed', breed: det.breed!.trim(), species: label };
  const form = typeof det.validatedForm === 'string' && det.validatedForm.trim() ? det.validatedForm.trim() : null;
  if (form && det.validatedSpecies === label) return { kind: 'form', form, species: label };
  return null;
}

/** A species confirmed by hand: its common name and, below it, the scientific one; the scientific name once when no common name is known. */
function ConfirmedName({ label }: { label: string }) {
  const shown = labelFallback(label);
  return (
    <>
      <span className="candidate-name">{shown}</span>
      {shown !== label && (
        <>
          {' '}
          <i>{label}</i>
        </>
      )}
    </>
  );
}

export function CandidatesPanel(p: CandidatesPanelProps) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const [picker, setPicker] = useState(false);
  const rangeOpen = useRangePanel((s) => s.open);
  // The card whose globe button was pressed shows its map until another is pressed.
  const [rangeLabel, setRangeLabel] = useState<string | null>(null);
  const ignored = useIgnoredWarnings();
  const [sent, setSent] = useState(false);
  const incoming = p.det.candidates ?? [];
  const reranked = useRerankedCandidates(p.lrId, incoming, p.det.breed ?? null) as Shown[];
  const selecting = !!p.selection;
  const candidates = (p.selection ? p.selection.candidates : reranked) as Shown[];
  const lists = useListSummary();
  const names = useNameCounts(candidates.map((c) => c.label));
  const activeList = lists.data?.lists.find((l) => l.id === lists.data?.activeId) ?? null;
  const readOnly = readOnlySource(p.lrId);
  const sync = useQuery({
    queryKey: ['file-sync', p.lrId],
    enabled: !selecting,
    queryFn: ({ signal }) => apiQuery<FileSync>('file sync', '/images/' + encodeURIComponent(p.lrId) + '/file-sync', signal),
    staleTime: 5000,
    retry: false,
    refetchInterval: (q) => (q.state.data && (!q.state.data.available || q.state.data.pending) ? 5000 : false),
  });
  const confirmed = !selecting && isConfirmed(p.det.state);
  const chosen = selecting ? (p.pick ?? candidates[0]?.label ?? null) : chosenSpecies(p.pick, p.det, candidates);
  const chosenCard = candidates.find((c) => c.label === chosen) ?? null;
  const confirmedOutside = confirmed && p.det.validatedSpecies && !candidates.some((c) => c.label === p.det.validatedSpecies);
  const firstOutside = candidates.findIndex((c) => c.outsideList === true);
  const rankBase = chosenCard ?? candidates[0];
  const tax = (rankBase?.taxonomy ?? {}) as Record<string, unknown>;
  const auto = writesAutomatically(p.autoWrite, sync.data);
  const badge = metadataBadge(sync.data);
  const hint = metadataHint(sync.data);
  const form = useChosenForm(chosen && !isRankLevel(chosen) ? chosen : null, p.det, p.lrId, i18n.language);
  const position = typeof p.det.lat === 'number' && typeof p.det.lon === 'number' ? { lat: p.det.lat, lon: p.det.lon, approximate: p.det.locationManual === true } : null;
  const rangeCard = (rangeLabel !== null ? candidates.find((c) => c.label === rangeLabel) : undefined) ?? chosenCard ?? candidates[0] ?? null;
  const others = [...new Set(p.photoDets.filter((d) => d.id !== p.det.id && isConfirmed(d.state) && d.validatedSpecies).map((d) => d.validatedSpecies!))].filter(
    (s) => s !== chosen && s !== p.det.validatedSpecies && !candidates.some((c) => c.label === s),
  );
  // Names shown below that no candidate brings a common name for.
  useLabelNames([p.det.validatedSpecies, p.pick, ...others, ...candidates.filter((c) => !c.commonName).map((c) => c.label)]);

  const sendMetadata = async (c: Shown) => {
    // A regional form chosen for this species writes its trinomial in place of the binomial.
    const keywords = keywordsFor(c, c.label === chosen ? (form?.trinomial ?? null) : null);
    const a = await apiCommand<{ fileSync?: FileAnswer }>('/detections/' + p.det.id + '/keywords', { keywords: keywords.length ? keywords : [c.label], species: c.label });
    await client.invalidateQueries({ queryKey: ['file-sync'] });
    if (!a.ok) return p.onNotice(t('identify.sendMetadataFailed'));
    const status = a.fileSync?.status;
    // "Metadata sent" alone would read as success for a file left unwritten.
    const line = fileLine(a.fileSync);
    p.onNotice(t('identify.metadataSent'), line ? { text: t(line.key), pending: line.pending, consent: status === 'consent' } : undefined);
    if (status !== 'consent' && status !== 'failed') {
      setSent(true);
      setTimeout(() => setSent(false), 2600);
    }
  };

  const card = (c: Shown, i: number) => {
    const isChosen = c.label === chosen;
    const origin = originLine(c.origin, t);
    const ignoredHere = typeof c.nodeId === 'number' && ignored.has(ignoreKey(p.det.id, c.nodeId));
    const geoKey = c.hasRange && c.geoBadge && !ignoredHere ? GEO_KEYS[c.geoBadge] : undefined;
    const geoText = geoKey ? t(geoKey, { km: Math.round(c.geoKm ?? 0).toLocaleString() }) : '';
    return (
      <div key={c.label} className={'candidate-card' + (isChosen ? ' chosen' : '') + (confirmed && p.det.validatedSpecies !== c.label ? ' dimmed' : '') + (c.outsideList ? ' outside' : '')}>
        {i === firstOutside && <div className="list-separator">{t('speciesLists.outsideList')}</div>}
        {i === 0 && <div className="eyebrow">{t('identify.topMatch')}</div>}
        <button
          type="button"
          className="candidate-pick"
          aria-pressed={isChosen}
          aria-keyshortcuts={i < 9 ? String(i + 1) : undefined}
          onClick={() => p.onPick(c.label)}
          onDoubleClick={() => p.onConfirm(c.label)}
        >
          <span className={'check' + (isChosen ? (confirmed && p.det.validatedSpecies === c.label ? ' done' : ' pending') : '')} aria-hidden="true">
            ✓
          </span>
          <span className="candidate-name">
            {(isChosen && form?.name) || (isCanisLupus(c.label) && dogName(p.det.breed, t('breed.domesticDog'), i18n.language)) || labelFallback(c.label, c.commonName ?? null)}
          </span>
          <ConfidenceTip det={p.det} cand={c as unknown as Record<string, unknown>}>
            <span className="candidate-conf">{shownConfidence(c.confidence)} %</span>
          </ConfidenceTip>
          {i < 9 && <kbd>{i + 1}</kbd>}
        </button>
        <div className="candidate-sci">
          <i>{(isChosen && form?.trinomial) || c.label}</i>
          <NamePill name={c.label} count={names.counts.get(c.label) ?? 0} chosen={names.chosen.has(c.label)} scope={nameScope(c.label, p.det)} />
          <CopyMenu source={{ taxonomy: c.taxonomy, scientific: c.label, common: c.commonName }} />
          {c.hasRange && typeof c.nodeId === 'number' && (
            <button
              type="button"
              className="chip range-open"
              aria-label={t('forms.map')}
              title={t('forms.map')}
              onClick={() => {
                setRangeLabel(c.label);
                openRangePanel();
              }}
            >
              <Icon name="globe" />
            </button>
          )}
          {geoKey && (
            <span className="chip warn" title={geoText}>
              {geoText}
            </span>
          )}
        </div>
        {origin && <div className={'candidate-origin' + (origin.warn ? ' warn' : '')}>{origin.text}</div>}
        <TaxonomyBlock key={c.label + (isChosen ? ':open' : '')} taxonomy={c.taxonomy} open={isChosen}>
          {isCanisLupus(c.label) && <BreedRow det={p.det} lrId={p.lrId} />}
          {isChosen && !isRankLevel(c.label) && <FormsRow species={c.label} det={p.det} lrId={p.lrId} onNotice={p.onNotice} />}
        </TaxonomyBlock>
        {isChosen &&
          !selecting &&
          (readOnly ? (
            <p className="note" title={t('identify.keywordsReadOnlyHint')}>
              {t('identify.keywordsReadOnly')}
            </p>
          ) : (
            !auto &&
            badge !== 'none' && (
              <button type="button" className="send-metadata" title={hint ? t(hint) : undefined} onClick={() => void sendMetadata(c)}>
                {sent ? '✓ ' + t('identify.metadataSentShort') : t('identify.sendMetadata')} {badge && <span className="badge">{badge}</span>}
              </button>
            )
          ))}
      </div>
    );
  };

  const others$ = otherUnconfirmed(p.det, p.photoDets);
  const taxonomyAbsent = useTaxonomyMissing();
  const modelStatus = useQuery(modelStatusQueryOptions);
  const note = !selecting && auto && chosen ? autoWriteNote(sync.data, confirmed && p.det.validatedSpecies === chosen) : null;
  const footerText = selecting
    ? t('identify.validateSelection', { count: p.selection!.count })
    : confirmed
    ? chosen && chosen !== p.det.validatedSpecies
      ? t('identify.confirmAs', { species: labelFallback(chosen, chosenCard?.commonName ?? null) })
      : t('identify.changeSpecies')
    : chosen
      ? t('identify.confirmAs', { species: labelFallback(chosen, chosenCard?.commonName ?? null) })
      : t('identify.selectSpecies');

  return (
    <div className="candidates-panel" data-chosen={chosen ?? ''}>
      <header className="candidates-head">
        <b>{t('identify.candidatesHead')}</b>{' '}
        <a className="help-link" href={helpHref('s7-3')} aria-label={t('settings.help')}>
          ?
        </a>{' '}
        <span>{candidates.length}</span>
        {!rangeOpen && candidates.some((c) => c.hasRange && typeof c.nodeId === 'number') && (
          <button type="button" className="chip" onClick={openRangePanel}>
            {t('forms.map')}
          </button>
        )}
      </header>
      {p.det.outOfFrame === true && (
        <p className="note">
          {t('identify.outOfFrame')} <small>{t('identify.outOfFrameSub')}</small>
        </p>
      )}
      {rangeCard && (
        <RangePanel
          candidate={{ nodeId: rangeCard.nodeId ?? null, hasRange: rangeCard.hasRange === true, geoBadge: rangeCard.geoBadge ?? null, geoKm: rangeCard.geoKm ?? null, domestic: rangeCard.domestic === true }}
          name={labelFallback(rangeCard.label, rangeCard.commonName ?? null)}
          photo={position}
          locate={p.selection?.lrIds ? { lrIds: p.selection.lrIds, missing: p.selection.missing ?? 0 } : { lrIds: [p.lrId], missing: position ? 0 : 1 }}
          detectionId={p.det.id}
          form={form ? { trinomial: form.trinomial, name: form.name, observations: form.observations ?? 0 } : null}
        />
      )}
      {candidates.length > 0 && <ActiveListSelector />}
      {candidates[0]?.outsideList && activeList && <p className="note">{t('speciesLists.noneInList', { name: activeList.name, count: activeList.count })}</p>}
      <div className="candidate-cards">{candidates.map(card)}</div>
      {candidates.some((c) => isCanisLupus(c.label)) && !p.det.breed && !selecting && <BreedPanel lrId={p.lrId} />}
      {candidates.length === 0 && !confirmed && !selecting && <Gates lrId={p.lrId} det={p.det} />}
      {candidates.length > 0 && !selecting && p.det.lowQuality === true && (
        <p className="note">
          {t('lowQualityGate.note', { px: typeof p.det.cropLongPx === 'number' ? p.det.cropLongPx : '?' })}{' '}
          <a className="help-link" href={helpHref('s7-15')} aria-label={t('settings.help')}>
            ?
          </a>
        </p>
      )}
      {confirmedOutside && (
        <div className="candidate-card confirmed-as">
          <div className="eyebrow">{t('identify.confirmedAs')}</div>
          <ConfirmedName label={p.det.validatedSpecies!} />
        </div>
      )}
      {p.pick && !candidates.some((c) => c.label === p.pick) && p.pick !== p.det.validatedSpecies && (
        <div className="candidate-card pending-pick" onDoubleClick={() => p.onConfirm(p.pick!)}>
          <div className="eyebrow">{t('identify.selected')}</div>
          <span className="candidate-name">{labelFallback(p.pick)}</span>
          {isRankLevel(p.pick) && <p className="note">{t('rankLevel.hint')}</p>}
          <small>{t('identify.doubleClickToValidate')}</small>
          <button type="button" onClick={() => setPicker(true)}>
            {t('identify.change')}
          </button>
        </div>
      )}
      {others.length > 0 && (
        <div className="also-on-photo">
          <span>{t('identify.alsoOnThisPhoto')}</span>
          {others.map((s) => (
            <button key={s} type="button" className="chip" onClick={() => p.onPick(s)}>
              {labelFallback(s)}
            </button>
          ))}
        </div>
      )}
      {(typeof tax.genus === 'string' || typeof tax.family === 'string') && (
        <div className="rank-level">
          <span>{t('rankLevel.sectionHead')}</span>
          {typeof tax.genus === 'string' && (
            <button type="button" className="chip" aria-pressed={p.pick === rankLevelSpecies(tax.genus)} onClick={() => p.onPick(rankLevelSpecies(tax.genus as string))}>
              {t('rankLevel.onlyGenus', { name: tax.genus })}
            </button>
          )}
          {typeof tax.family === 'string' && (
            <button type="button" className="chip" aria-pressed={p.pick === rankLevelSpecies(tax.family)} onClick={() => p.onPick(rankLevelSpecies(tax.family as string))}>
              {t('rankLevel.onlyFamily', { name: tax.family })}
            </button>
          )}
        </div>
      )}
      {/* Naming by hand needs the species list: without it the panel does not offer it. */}
      {candidates.length === 0 && !modelFilesPresent(modelStatus.data, 'species') && <p className="note">{t(taxonomyAbsent ? 'models.needed.identifyAlone' : 'models.needed.identify')}</p>}
      {/* The open picker says it itself, in the same column. */}
      {candidates.length === 0 && taxonomyAbsent && !picker && <TaxonomyNotInstalled purpose={t('taxonomy.neededByHand')} />}
      <button type="button" onClick={() => setPicker(true)}>
        {t('identify.identifyManually')}
      </button>
      {picker && (
        <SpeciesPicker
          title={t('identify.identifyManually')}
          action={t('identify.replaceSpecies')}
          onClose={() => setPicker(false)}
          onPick={(species) => {
            setPicker(false);
            p.onPick(species);
          }}
        />
      )}
      <footer className="candidates-footer">
        <button type="button" className="primary" disabled={!chosen} onClick={() => chosen && p.onConfirm(chosen, form?.trinomial ?? null)}>
          {footerText} {chosen && !selecting && <kbd>↵</kbd>}
        </button>
        {others$.length > 0 && p.det.validatedSpecies && p.onConfirmOthers && (
          <button type="button" onClick={() => p.onConfirmOthers!(others$, p.det.validatedSpecies!)}>
            {t('identify.applyToOtherAnimals', { count: others$.length })}
          </button>
        )}
        {note && (
          <p className="note auto-write" title={note.title ? t(note.title) : undefined}>
            {badge && badge !== 'none' && <span className="badge">{badge}</span>} {t(note.key)}
          </p>
        )}
      </footer>
    </div>
  );
}
