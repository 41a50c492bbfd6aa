// The card editor: the card drawn live on a stage and a settings column with three tabs (card,
// photos, layers). Every change is kept as the last design edited and saved into the project as
// the user works; changes can be undone.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import type { Shot } from '../collection/shots';
import { CardCanvas } from './CardCanvas';
import { CardObjects } from './render/CardObjects';
import { lastRender } from './render/shotPainter';
import type { RenderResult } from './render/renderCard';
import type { CatalogueDesign } from './catalogue';
import {
  FORMATS,
  PHOTO_TEMPLATES,
  SET_PHOTO_COUNT,
  isSetTemplate,
  SLIDE_STYLES,
  TEMPLATE_OBJECTS,
  fieldShown,
  hasTitleObject,
  normaliseDesign,
  slideDesign,
  templateAccent,
  templateFields,
  withTemplate,
  type CardDesign,
  type FieldId,
  type TemplateId,
} from './design';
import { useEditorHistory } from './editorHistory';
import type { CardState } from './history';
import type { Track } from '../trips/tripFacts';
import { rememberDesign } from './lastDesign';
import { ExportPanel } from './export/ExportPanel';
import { PointsPanel } from './export/PointsPanel';
import { SubjectOption, useStageMatte } from './export/SubjectOption';
import { wantsSubject } from './export/subject';
import { PhotoPicker } from './PhotoPicker';
import { logoDataUrl } from './logo';
import { NameLanguageChoice } from './NameLanguageChoice';
import { withPreset, writePresets, type PresetsDocument, type ShareProfile } from './presets';
import { registerEditor, saveProject, setShareContext, useProjectStore } from './projects';
import { historyTarget, type StudioTarget } from './shareStore';
import type { Choice } from './Studio';
import { photosFor } from './Studio';
import { setText, setWords } from './setText';
import { period, shotsByIds, thumbPath } from './targets';
import { dropOnSlot, dropOnTrip, moveBy, readChoice, resetChoice, shownKeys, slotAt, toggleTripOut, togglePick, type DropPlace, type SetChoice } from './setPhotos';
import { PHOTO_DRAG_TYPE, SetPhotosPanel } from './SetPhotosPanel';
import { setTripLeftOut } from './tripOut';
import { useTripCard } from './useTripCard';
import { ageText } from './when';

/** Whether the photo has something to show for a content field. */
export function fieldHasValue(s: Shot, id: FieldId): boolean {
  const main = s.speciesAll?.[0];
  switch (id) {
    case 'familyBadge':
      return !!s.group;
    case 'common':
      return !!(s.species || main?.name);
    case 'altNames':
      return (s.speciesAll ?? []).length > 1;
    case 'scientific':
      return !!(s.sci || main?.sci);
    case 'taxonomy':
      return !!main?.ranks;
    case 'camera':
      return !!s.cameraModel;
    case 'shotOn':
      return !!(s.lens || s.focalLength || s.cameraModel);
    case 'exposure':
      return !!(s.focalLength || s.aperture || s.shutterSpeed || s.iso);
    case 'place':
      return !!s.location;
    case 'date':
      return !!s.capturedAt;
  }
}

export const SWATCHES = ['#E8B04B', '#F2F2F2', '#7FB069', '#5BA4CF', '#E4572E', '#C77DFF'];
const SAVE_DELAY_MS = 600;

interface Props {
  track?: Track | null;
  choice: Choice;
  target: StudioTarget;
  title: string;
  shots: Shot[];
  related: Shot[];
  presets: PresetsDocument | null;
  onPresets: () => void;
  /** The whole set's oldest and most recent photo, when read apart from its photos. */
  span?: [string, string] | null;
}

interface EditState {
  spec: CardDesign;
  /** Keys of the photos, the shown ones first; `sel` is the lead. */
  order: string[];
  sel: number;
  /** Set cards: the photos chosen and, on the trip card, the heroes, the inset and the photos left out. */
  set: SetChoice;
  /** The caption as the user edited it; null for the generated one. */
  captionEdit: string | null;
}

type Tab = 'card' | 'photos' | 'layers';

export function CardEditor({ choice, target, title, shots, related, presets, onPresets, track, span }: Props) {
  const { t, i18n } = useTranslation();
  const { design } = choice;
  const saved = choice.project?.card;
  const pool = useMemo(() => {
    const byId = new Map<string, Shot>();
    for (const s of [...shots, ...related]) if (!byId.has(s.lrId)) byId.set(s.lrId, s);
    return byId;
  }, [shots, related]);
  const [extra, setExtra] = useState<Shot[]>([]);
  const initialOrder = (saved && Array.isArray(saved.order) ? (saved.order as string[]) : []).filter((id) => pool.has(id));
  const { state, commit, undo, redo, canUndo, canRedo } = useEditorHistory<EditState>({
    spec: choice.spec,
    order: initialOrder.length ? initialOrder : photosFor(design, choice.spec, shots, related).map((s) => s.lrId),
    sel: typeof saved?.sel === 'number' ? saved.sel : 0,
    set: readChoice(saved?.set),
    captionEdit: typeof saved?.captionEdit === 'string' ? saved.captionEdit : null,
  });
  const [tab, setTab] = useState<Tab>('card');
  const [picking, setPicking] = useState(false);
  const [presetName, setPresetName] = useState<string | null>(null);
  const stage = useRef<HTMLCanvasElement | null>(null);
  const logoInput = useRef<HTMLInputElement | null>(null);
  const [drawn, setDrawn] = useState<RenderResult | null>(null);
  const spec = state.spec;
  const carousel = design.kind === 'carousel';
  const stageSpec = carousel && state.sel > 0 ? slideDesign(spec) : spec;

  // Photos a set brought in from the library in an earlier session are read back by their keys.
  const missingExtra = state.set.extra.filter((k) => !pool.has(k) && !extra.some((s) => s.lrId === k));
  const extraRead = useQuery({ queryKey: ['share-set-extra', missingExtra], queryFn: () => shotsByIds(missingExtra), enabled: missingExtra.length > 0, staleTime: 300_000 });
  const all = useMemo(() => {
    const m = new Map(pool);
    for (const s of [...extra, ...(extraRead.data ?? [])]) m.set(s.lrId, s);
    return m;
  }, [pool, extra, extraRead.data]);
  const ordered = useMemo(() => state.order.map((id) => all.get(id)).filter((s): s is Shot => !!s), [state.order, all]);
  const single = design.kind === 'card' || design.kind === 'carousel';

  // A set card: its photos in the order chosen; the trip card's come from the trip's stages.
  const templateOfSet = design.kind === 'set' && isSetTemplate(spec.template) ? spec.template : null;
  const setCount = templateOfSet ? SET_PHOTO_COUNT[templateOfSet] : 0;
  const setPool = useMemo(() => {
    if (!templateOfSet) return [];
    const seen = new Set<string>();
    return [...related, ...state.set.extra.map((k) => all.get(k)).filter((s): s is Shot => !!s)].filter((s) => !seen.has(s.lrId) && !!seen.add(s.lrId));
  }, [templateOfSet, related, state.set.extra, all]);
  const poolKeys = useMemo(() => setPool.map((s) => s.lrId), [setPool]);
  const extras = useMemo(() => state.set.extra.map((k) => all.get(k)).filter((s): s is Shot => !!s), [state.set.extra, all]);
  const tripView = useTripCard(templateOfSet === 'set-trip', target, related, track, state.set, extras, spec.cover.title || title);
  const tripChoice = tripView?.card ?? null;
  const setShots = useMemo(() => (tripChoice ? tripChoice.photos : shownKeys(poolKeys, state.set, setCount).map((k) => all.get(k)!)), [tripChoice, poolKeys, state.set, setCount, all]);
  const cardShots = useMemo(() => (templateOfSet ? setShots : single && ordered.length ? [ordered[Math.min(state.sel, ordered.length - 1)]] : ordered), [templateOfSet, setShots, ordered, state.sel, single]);
  const matte = useStageMatte(stageSpec, cardShots[0]?.lrId);

  const trip = target.kind === 'trip' ? target.trip : null;
  // A set card writes the whole set's figures (photos, species, its most photographed), however
  // few photos it shows; the trip card those of the whole trip.
  const set = useMemo(() => {
    if (design.kind !== 'set') return undefined;
    return tripView?.set ?? setText(setPool.length ? setPool : cardShots, spec.cover.title || title, setWords(t), i18n.language, undefined, track, span ?? period(related));
  }, [design.kind, setPool, cardShots, spec.cover.title, title, t, i18n.language, tripView, track, span, related]);
  const templateName = design.nameKey ? t(design.nameKey) : '';
  const ctxTitle = spec.cover.title || spec.objects.overrides.name?.text || title || cardShots[0]?.species || '';
  useEffect(() => {
    setShareContext({ template: design.id, templateName, title: ctxTitle, target: historyTarget(target), thumbs: (design.kind === 'carousel' ? ordered : cardShots).slice(0, 4).map((s) => s.lrId) });
  }, [design.id, design.kind, templateName, ctxTitle, target, cardShots, ordered]);

  const cardState = useCallback(
    (): CardState => ({
      spec: state.spec,
      photoEdits: {},
      overrides: {},
      framing: {},
      swapped: extra.length ? extra.map((s) => s.lrId) : null,
      order: state.order,
      shown: (design.kind === 'carousel' ? ordered : cardShots).map((s) => s.lrId),
      captionEdit: state.captionEdit,
      carousel: design.kind === 'carousel',
      sel: state.sel,
      ...(design.kind === 'set' ? { set: state.set } : {}),
    }),
    [state, extra, cardShots, ordered, design.kind],
  );
  const latest = useRef(cardState);
  latest.current = cardState;

  // Saved as the user works: shortly after the last change, with the stage as the face picture.
  const first = useRef(true);
  useEffect(() => {
    rememberDesign(state.spec);
    // Opening a design or a project is no change of it: the first save waits for one.
    if (first.current) {
      first.current = false;
      return undefined;
    }
    const timer = setTimeout(() => void saveProject({ card: latest.current() }, stage.current), SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [state]);

  // The trip story leaves out what the trip card left out (once the user changed it, or as the project kept it).
  const tripId = trip && templateOfSet === 'set-trip' ? trip.id : null;
  const syncOut = useRef(!!saved?.set);
  useEffect(() => {
    if (tripId === null) return;
    if (syncOut.current) setTripLeftOut(tripId, state.set.tripOut);
    syncOut.current = true;
  }, [tripId, state.set.tripOut]);

  useEffect(() => registerEditor({ save: () => saveProject({ card: latest.current() }, stage.current) }), []);

  const setChoice = (set: SetChoice) => commit({ ...state, set });
  const placePhoto = (key: string, at: DropPlace) => {
    if (tripChoice) setChoice(dropOnTrip(state.set, tripChoice, poolKeys, key, at));
    else if (at !== 'inset') setChoice(dropOnSlot(state.set, poolKeys, key, at, setCount));
  };
  const onStageDrop = (e: React.DragEvent) => {
    const key = e.dataTransfer.getData(PHOTO_DRAG_TYPE);
    const canvas = stage.current;
    if (!key || !canvas || !drawn) return;
    e.preventDefault();
    const r = canvas.getBoundingClientRect();
    const at = slotAt(drawn.ops, ((e.clientX - r.left) / (r.width || 1)) * drawn.W, ((e.clientY - r.top) / (r.height || 1)) * drawn.H);
    if (at !== null) placePhoto(key, at);
  };
  const change = (next: Partial<CardDesign>, burst?: string) => commit({ ...state, spec: normaliseDesign({ ...spec, ...next }) }, burst);
  const setTemplate = (tpl: TemplateId) => commit({ ...state, spec: withTemplate(spec, tpl) });
  const titleValue = hasTitleObject(spec.template) ? spec.cover.title : (spec.objects.overrides.name?.text ?? '');
  const setTitle = (text: string) => {
    if (hasTitleObject(spec.template)) change({ cover: { ...spec.cover, title: text } }, 'title');
    else {
      const overrides = { ...spec.objects.overrides };
      const rest = { ...overrides.name };
      delete rest.text;
      overrides.name = text ? { ...rest, text } : rest;
      change({ objects: { ...spec.objects, overrides } }, 'title');
    }
  };
  const setAccent = (accent: string) =>
    change({ accent, familyTint: false, ...(spec.template === 'cover-title' || design.kind === 'carousel' ? { cover: { ...spec.cover, color: 'accent' as const } } : {}) }, 'accent');
  const toggleField = (id: FieldId) => change({ fields: spec.fields.map((f) => (f.id === id ? { ...f, on: !f.on } : f)) });
  const toggleHidden = (obj: string) => {
    const overrides = { ...spec.objects.overrides };
    overrides[obj] = { ...overrides[obj], hidden: !overrides[obj]?.hidden };
    change({ objects: { ...spec.objects, overrides } });
  };
  const setProfile = async (patch: Partial<ShareProfile>) => {
    if (!presets) return;
    await writePresets({ ...presets, profile: { ...presets.profile, ...patch } });
    onPresets();
  };
  const chooseLogo = async (file: File | undefined) => {
    const logo = file ? await logoDataUrl(file) : null;
    if (!logo) return;
    await setProfile({ logo });
    change({ signature: { ...spec.signature, logo: true } });
  };
  const savePreset = async () => {
    if (!presets || !presetName?.trim()) return;
    await writePresets(withPreset(presets, presetName, spec));
    setPresetName(null);
    onPresets();
  };

  const onKey = (e: React.KeyboardEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    if (!mod || (e.target as HTMLElement).tagName === 'INPUT') return;
    if (e.key.toLowerCase() === 'z') {
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
    }
  };

  return (
    <div className={'share-editor dock-' + (presets?.profile.dock || 'right')} onKeyDown={onKey}>
      <div className="share-stage" onDragOver={(e) => templateOfSet && e.dataTransfer.types.includes(PHOTO_DRAG_TYPE) && e.preventDefault()} onDrop={onStageDrop}>
        <CardObjects design={stageSpec} result={drawn} onChange={(d, live) => commit({ ...state, spec: stageSpec === spec ? d : { ...spec, objects: d.objects } }, undefined, live)}>
          <CardCanvas ref={stage} design={stageSpec} shots={cardShots} set={set} logo={presets?.profile.logo || undefined} subject={matte} edge={1080} className="share-stage-card" onPainted={() => setDrawn(stage.current ? lastRender(stage.current) : null)} />
        </CardObjects>
        {carousel && (
          <div className="share-slides" role="listbox" aria-label={t('share.editor.slides')}>
            {ordered.map((s, i) => (
              <button key={s.lrId} type="button" role="option" aria-selected={i === state.sel} aria-label={t('share.editor.slide', { n: i + 1 })} onClick={() => commit({ ...state, sel: i })}>
                <CardCanvas design={i === 0 ? spec : slideDesign(spec)} shots={[s]} edge={160} />
              </button>
            ))}
          </div>
        )}
        <div className="share-stage-bar">
          <button type="button" disabled={!canUndo} onClick={undo}>
            {t('share.editor.undo')}
          </button>
          <button type="button" disabled={!canRedo} onClick={redo}>
            {t('share.editor.redo')}
          </button>
          <SaveStatus />
        </div>
      </div>
      <div className="share-settings">
        <button type="button" className="share-dock" disabled={!presets} onClick={() => void setProfile({ dock: presets?.profile.dock === 'left' ? 'right' : 'left' })}>
          {t(presets?.profile.dock === 'left' ? 'share.editor.dockRight' : 'share.editor.dockLeft')}
        </button>
        <div role="tablist" aria-label={t('share.editor.panels')} className="share-tabs">
          {(['card', 'photos', 'layers'] as const).map((k) => (
            <button key={k} type="button" role="tab" aria-selected={tab === k} onClick={() => setTab(k)}>
              {t(k === 'card' ? 'share.editor.tabCard' : k === 'photos' ? 'share.editor.tabPhotos' : 'share.editor.tabLayers')}
            </button>
          ))}
        </div>
        {tab === 'card' && (
          <div role="tabpanel" className="share-panel">
            {design.kind === 'card' && (
              <fieldset>
                <legend>{t('share.editor.design')}</legend>
                <div className="share-chips">
                  {PHOTO_TEMPLATES.map((tpl) => (
                    <button key={tpl} type="button" aria-pressed={spec.template === tpl} onClick={() => setTemplate(tpl)}>
                      {t(`share.template.${tpl}`)}
                    </button>
                  ))}
                </div>
              </fieldset>
            )}
            {design.kind === 'carousel' && (
              <fieldset>
                <legend>{t('share.editor.design')}</legend>
                <div className="share-chips">
                  {SLIDE_STYLES.map((s) => (
                    <button key={s} type="button" aria-pressed={spec.slide === s} onClick={() => change({ slide: s })}>
                      {t(`share.template.${s}`)}
                    </button>
                  ))}
                </div>
              </fieldset>
            )}
            <label className="share-row">
              {t('share.editor.title')}
              <input type="text" value={titleValue} maxLength={hasTitleObject(spec.template) ? 90 : 200} placeholder={design.kind === 'set' ? (set?.title ?? title) : (cardShots[0]?.species ?? '')} onChange={(e) => setTitle(e.target.value)} />
            </label>
            {spec.template === 'cover-title' && (
              <label className="share-row">
                {t('share.editor.kicker')}
                <input type="text" value={spec.cover.kicker} maxLength={80} onChange={(e) => change({ cover: { ...spec.cover, kicker: e.target.value } }, 'kicker')} />
              </label>
            )}
            <fieldset>
              <legend>{t('share.editor.colour')}</legend>
              <div className="share-chips">
                {SWATCHES.map((c) => (
                  <button key={c} type="button" className="share-swatch" style={{ background: c }} aria-label={c} aria-pressed={spec.accent === c && !spec.familyTint} onClick={() => setAccent(c)} />
                ))}
                <input type="color" aria-label={t('share.editor.freeColour')} value={spec.accent} onChange={(e) => setAccent(e.target.value.toUpperCase())} />
                <button type="button" onClick={() => setAccent(templateAccent(spec.template))}>
                  {t('share.editor.defaultColour')}
                </button>
              </div>
            </fieldset>
            <TemplateOptions spec={spec} carousel={design.kind === 'carousel'} change={change} />
            {wantsSubject(spec) && cardShots[0] && <SubjectOption lrId={cardShots[0].lrId} />}
            {spec.template === 'collectible' && spec.fullArt && cardShots[0] && <PointsPanel photo={cardShots[0]} />}
            {templateFields(spec.template).length > 0 && (
              <fieldset>
                <legend>{t('share.editor.fields')}</legend>
                {templateFields(spec.template).map((id) => (
                  <label key={id} className="share-switch">
                    <input type="checkbox" checked={fieldShown(spec, id)} onChange={() => toggleField(id)} />
                    {t(`share.field.${id}`)}
                    {cardShots[0] && !fieldHasValue(cardShots[0], id) && <span className="share-field-empty"> · {t('share.editor.fieldEmpty')}</span>}
                  </label>
                ))}
              </fieldset>
            )}
            <NameLanguageChoice value={spec.nameLang} onChange={(nameLang) => change({ nameLang })} />
            <label className="share-row">
              {t('share.editor.format')}
              <select value={spec.format} onChange={(e) => change({ format: e.target.value as CardDesign['format'] })}>
                {FORMATS.map((f) => (
                  <option key={f} value={f}>
                    {t(`share.format.${f}`)}
                  </option>
                ))}
              </select>
            </label>
            <fieldset>
              <legend>{t('share.editor.signature')}</legend>
              <label className="share-switch">
                <input type="checkbox" checked={spec.signature.on} onChange={() => change({ signature: { ...spec.signature, on: !spec.signature.on } })} />
                {t('share.editor.signatureOn')}
              </label>
              {spec.signature.on && (
                <input type="text" aria-label={t('share.editor.signatureText')} value={spec.signature.text} maxLength={60} onChange={(e) => change({ signature: { ...spec.signature, text: e.target.value } }, 'signature')} />
              )}
              <label className="share-switch">
                <input type="checkbox" checked={spec.signature.logo} disabled={!presets?.profile.logo} onChange={() => change({ signature: { ...spec.signature, logo: !spec.signature.logo } })} />
                {t('share.editor.showLogo')}
              </label>
              <div className="share-row share-logo-pick">
                <span>{t('share.editor.chooseLogo')}</span>
                <input ref={logoInput} type="file" accept="image/*" hidden onChange={(e) => void chooseLogo(e.target.files?.[0])} />
                <button type="button" onClick={() => logoInput.current?.click()}>
                  {t('share.editor.logoButton')}
                </button>
                <span className="share-logo-state">{presets?.profile.logo ? t('share.editor.logoSet') : t('share.editor.logoNone')}</span>
              </div>
              <label className="share-switch">
                <input type="checkbox" checked={spec.signature.made} onChange={() => change({ signature: { ...spec.signature, made: !spec.signature.made } })} />
                {t('share.editor.madeWith')}
              </label>
            </fieldset>
            <ExportPanel design={spec} kind={design.kind} shots={carousel ? ordered : cardShots} current={carousel ? Math.min(state.sel, Math.max(ordered.length - 1, 0)) : 0} title={ctxTitle} set={set} logo={presets?.profile.logo || undefined} onOutput={(output) => change({ output })} captionEdit={state.captionEdit} onCaptionEdit={(captionEdit) => commit({ ...state, captionEdit }, 'caption')} />
            {presetName === null ? (
              <button type="button" disabled={!presets} onClick={() => setPresetName('')}>
                {t('share.editor.presetSaveAs')}
              </button>
            ) : (
              <form
                className="share-row"
                onSubmit={(e) => {
                  e.preventDefault();
                  void savePreset();
                }}
              >
                <input type="text" autoFocus aria-label={t('share.editor.presetName')} maxLength={60} value={presetName} onChange={(e) => setPresetName(e.target.value)} />
                <button type="submit" disabled={!presetName.trim()}>
                  {t('share.editor.presetSave')}
                </button>
                <button type="button" onClick={() => setPresetName(null)}>
                  {t('shares.cancel')}
                </button>
              </form>
            )}
          </div>
        )}
        {tab === 'photos' && templateOfSet && (
          <div role="tabpanel" className="share-panel">
            <SetPhotosPanel
              photos={setPool}
              shown={setShots.map((s) => s.lrId)}
              count={setCount}
              trip={!!tripChoice}
              stageOf={tripChoice ? new Map(tripChoice.stages.map((st) => [setShots[st.photo]!.lrId, st.index])) : undefined}
              inset={tripChoice?.rarest ? setShots[tripChoice.rarest.photo]!.lrId : null}
              leftOut={new Set(state.set.tripOut)}
              onClick={(key) => setChoice(tripChoice ? toggleTripOut(state.set, key) : togglePick(state.set, poolKeys, key, setCount))}
              onMove={(key, by) => !tripChoice && setChoice(moveBy(state.set, poolKeys, key, by, setCount))}
              onPlace={(key, place) => placePhoto(key, place === 'inset' ? 'inset' : tripChoice ? (tripChoice.stages[place]?.photo ?? -1) : place)}
              onReset={() => setChoice(resetChoice(state.set))}
              onLibrary={() => setPicking(true)}
              canReset={state.set.chosen.length > 0 || Object.keys(state.set.heroes).length > 0 || state.set.rarest !== null}
            />
          </div>
        )}
        {tab === 'photos' && !templateOfSet && (
          <div role="tabpanel" className="share-panel">
            <div className="share-photo-list">
              {state.order.map((id, i) => {
                const s = all.get(id);
                if (!s) return null;
                return (
                  <button key={id} type="button" aria-pressed={design.kind === 'card' ? i === state.sel : undefined} onClick={() => commit({ ...state, sel: i })}>
                    <ApiImage path={thumbPath(s)} alt={s.species ?? ''} />
                  </button>
                );
              })}
            </div>
            <button type="button" onClick={() => setPicking(true)}>
              {t('share.picker.fromLibrary')}
            </button>
          </div>
        )}
        {tab === 'layers' && (
          <div role="tabpanel" className="share-panel">
            <ul className="share-layers">
              {TEMPLATE_OBJECTS[spec.template].map((obj) => (
                <li key={obj}>
                  <label className="share-switch">
                    <input type="checkbox" checked={!spec.objects.overrides[obj]?.hidden} onChange={() => toggleHidden(obj)} />
                    {t(`share.object.${obj.replace(/^slot\d+$/, 'slot')}`, { n: obj.replace(/\D/g, '') })}
                  </label>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
      {picking && (
        <PhotoPicker
          exclude={new Set(templateOfSet ? poolKeys : state.order)}
          onPick={(s) => {
            setExtra((x) => [...x, s]);
            if (templateOfSet) {
              // Brought into the set's photos, and picked while the card has room.
              const withIt = { ...state.set, extra: [...state.set.extra, s.lrId] };
              setChoice(tripChoice ? withIt : togglePick(withIt, [...poolKeys, s.lrId], s.lrId, setCount));
              setPicking(false);
              return;
            }
            const order = design.kind === 'card' ? [s.lrId, ...state.order] : [...state.order, s.lrId];
            commit({ ...state, order, sel: 0 });
            setPicking(false);
          }}
          onClose={() => setPicking(false)}
        />
      )}
    </div>
  );
}

function TemplateOptions({ spec, carousel, change }: { spec: CardDesign; carousel: boolean; change: (n: Partial<CardDesign>) => void }) {
  const { t } = useTranslation();
  const toggles: [key: string, on: boolean, flip: () => void][] = [];
  if (spec.template === 'caption-bar') toggles.push(['share.editor.paperBar', spec.paper, () => change({ paper: !spec.paper })]);
  if (spec.template === 'collectible') {
    toggles.push(['share.editor.fullArt', spec.fullArt, () => change({ fullArt: !spec.fullArt })]);
    toggles.push(['share.editor.familyTint', spec.familyTint, () => change({ familyTint: !spec.familyTint })]);
  }
  if (spec.template === 'cover-title' || carousel) {
    toggles.push(['share.editor.thinTitle', spec.cover.thin, () => change({ cover: { ...spec.cover, thin: !spec.cover.thin } })]);
    toggles.push(['share.editor.titleBehind', spec.cover.behind, () => change({ cover: { ...spec.cover, behind: !spec.cover.behind } })]);
  }
  if (!toggles.length && spec.template !== 'mascot') return null;
  return (
    <fieldset>
      <legend>{t('share.editor.options')}</legend>
      {toggles.map(([key, on, flip]) => (
        <label key={key} className="share-switch">
          <input type="checkbox" checked={on} onChange={flip} />
          {t(key)}
        </label>
      ))}
      {spec.template === 'mascot' && (
        <>
          <label className="share-row">
            {t('share.editor.mascotPos')}
            <select value={spec.mascot.pos} onChange={(e) => change({ mascot: { ...spec.mascot, pos: e.target.value as CardDesign['mascot']['pos'] } })}>
              {(['side', 'left', 'right', 'top', 'bottom', 'corner'] as const).map((p) => (
                <option key={p} value={p}>
                  {t(`share.mascot.pos_${p}`)}
                </option>
              ))}
            </select>
          </label>
          <label className="share-row">
            {t('share.editor.mascotSize')}
            <input type="range" min={50} max={160} step={5} value={Math.round(spec.mascot.size * 100)} onChange={(e) => change({ mascot: { ...spec.mascot, size: Number(e.target.value) / 100 } })} />
          </label>
          <label className="share-row">
            {t('share.editor.mascotHeight')}
            <input type="range" min={-100} max={100} step={5} value={Math.round(spec.mascot.y * 100)} onChange={(e) => change({ mascot: { ...spec.mascot, y: Number(e.target.value) / 100 } })} />
          </label>
          <label className="share-row">
            {t('share.editor.mascotSpeech')}
            <select value={spec.mascot.say} onChange={(e) => change({ mascot: { ...spec.mascot, say: e.target.value as CardDesign['mascot']['say'] } })}>
              {(['bubble', 'line', 'none'] as const).map((p) => (
                <option key={p} value={p}>
                  {t(`share.mascot.say_${p}`)}
                </option>
              ))}
            </select>
          </label>
        </>
      )}
    </fieldset>
  );
}

/** "Saving…" while the project is written, then "Saved · 5 sec. ago", refreshed every second. */
function SaveStatus() {
  const { t, i18n } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const [, tick] = useState(0);
  useEffect(() => {
    const id = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(id);
  }, []);
  if (!project) return null;
  return (
    <span className="share-save-status" role="status">
      {project.saving ? t('share.project.saving') : project.savedAt ? t('share.project.saved', { when: ageText(project.savedAt, i18n.language) }) : ''}
    </span>
  );
}
