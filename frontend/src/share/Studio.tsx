// The share studio: a dialog over the page, first the gallery of designs drawn on the target's
// photos, then the editor of the chosen design. Made afresh at every opening.
import { useQuery } from '@tanstack/react-query';
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import type { Shot } from '../collection/shots';
import { namedShots, useShotNames } from '../collection/shotNames';
import { HelpButton } from '../guide/HelpButton';
import { useInertBehind } from '../lib/inertBehind';
import { pushEscape } from '../nav/escape';
import { CardCanvas } from './CardCanvas';
import { CardEditor } from './CardEditor';
import { designsOf, disabledReason, findDesign, galleryCategories, type CatalogueDesign, type Category, type GalleryState } from './catalogue';
import { normaliseDesign, SET_PHOTO_COUNT, isSetTemplate, type CardDesign } from './design';
import { findSameProject, readHistory, type ShareProject } from './history';
import { SubmitTemplateEntry } from './export/SubmitTemplate';
import { readPresets, withoutPreset, writePresets, type Preset } from './presets';
import { setCurrentProject } from './projects';
import { closeShare, historyTarget, useShareStore, type StudioTarget } from './shareStore';
import { loadTarget, period, speciesCount, thumbPath } from './targets';
import { startingDesign } from './lastDesign';
import { StoryStudio, storyKindOf } from './stories/StoryStudio';
import { emptyChoice } from './setPhotos';
import { setText, setWords } from './setText';
import type { SetText } from './layouts';
import type { Track } from '../trips/tripFacts';
import { useTripCard } from './useTripCard';
import { ageText } from './when';
import './share.css';
import './render/register';

// The page editors load when first opened.
const WebPageEditor = lazy(() => import('./export/WebPageEditor').then((m) => ({ default: m.WebPageEditor })));
const JournalEditor = lazy(() => import('./export/JournalEditor').then((m) => ({ default: m.JournalEditor })));

/** The design being edited: a catalogue design or a preset, and the photos it is drawn on. */
export interface Choice {
  design: CatalogueDesign;
  spec: CardDesign;
  project: ShareProject | null;
}

const targetTitle = (t: StudioTarget): string => (t.kind === 'trip' ? (t.trip.name ?? '') : t.kind === 'photo' ? '' : t.title);

/** The photos a design is drawn on: one card, a carousel's slides, or a set's count. */
export function photosFor(design: CatalogueDesign, spec: CardDesign, shots: Shot[], related: Shot[]): Shot[] {
  if (design.kind === 'set' && isSetTemplate(spec.template)) return related.slice(0, SET_PHOTO_COUNT[spec.template]);
  if (design.kind === 'carousel') return related.slice(0, 10);
  return shots.slice(0, 1);
}

/** The studio itself, loaded with the card renderer when first opened. */
export function Studio() {
  const { t } = useTranslation();
  const { target, template, project: resumeWith } = useShareStore.getState();
  const photos = useQuery({ queryKey: ['share-target', target], queryFn: () => loadTarget(target!), staleTime: 60_000 });
  const presets = useQuery({ queryKey: ['share-presets'], queryFn: readPresets, staleTime: 0 });
  const history = useQuery({ queryKey: ['share-history'], queryFn: readHistory, staleTime: 0 });
  const [choice, setChoice] = useState<Choice | null>(null);
  const [resume, setResume] = useState<{ design: CatalogueDesign; spec: CardDesign; project: ShareProject } | null>(null);
  const opened = useRef(false);
  const box = useRef<HTMLDivElement>(null);

  // Species in the chosen name language on every card, page and slide, as on the other screens.
  const names = useShotNames(useMemo(() => [...(photos.data?.shots ?? []), ...(photos.data?.related ?? [])], [photos.data]));
  const shots = useMemo(() => namedShots(photos.data?.shots ?? [], names), [photos.data, names]);
  const related = useMemo(() => namedShots(photos.data?.related ?? [], names), [photos.data, names]);

  const start = (design: CatalogueDesign, spec: CardDesign, project: ShareProject | null) => {
    setCurrentProject(project ? { id: project.id, name: project.name, named: project.named } : null);
    setChoice({ design, spec, project });
  };

  // Opened on a design or a project: straight to its editor once the photos are in.
  useEffect(() => {
    if (opened.current || !photos.data) return;
    opened.current = true;
    const id = resumeWith?.template ?? template;
    const design = id ? findDesign(id) : undefined;
    if (!design || (design.id === 'play:trip' && target?.kind !== 'trip')) return;
    const spec = resumeWith?.card ? normaliseDesign(resumeWith.card.spec) : startingDesign(design);
    // Pages and stories have no card record of their own: they open as the gallery opens them.
    if (spec || design.kind === 'play' || design.kind === 'collection') start(design, spec ?? normaliseDesign({}), resumeWith ?? null);
  }, [photos.data]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => pushEscape(() => (choice && choice.design.kind === 'play' ? setChoice(null) : !choice ? closeShare() : setChoice(null))), [choice]);
  // The studio stays mounted between shares: it takes the focus each time it opens on a target.
  const shown = !!target;
  useEffect(() => {
    if (shown) box.current?.focus();
  }, [shown]);
  useInertBehind(box, shown);

  if (!target) return null;
  const pick = (design: CatalogueDesign, spec: CardDesign | null) => {
    const specOf = spec ?? startingDesign(design);
    if (!specOf && design.kind !== 'collection' && design.kind !== 'play') return;
    const same = design.kind !== 'play' && history.data ? findSameProject(history.data, design.id, historyTarget(target)) : null;
    // Pages have no card record: their project alone is resumed.
    if (same) setResume({ design, spec: specOf ?? normaliseDesign({}), project: same });
    else start(design, specOf ?? normaliseDesign({}), null);
  };

  return (
    <div className="share-studio-backdrop" onClick={(e) => e.target === e.currentTarget && closeShare()}>
      <div className="share-studio" role="dialog" aria-modal="true" aria-label={t('share.studio.title')} tabIndex={-1} ref={box}>
        <div className="share-studio-head">
          <h2>{t('share.studio.title')}</h2>
          <HelpButton anchor="s13" />
          <button type="button" className="share-close" onClick={closeShare}>
            {t('share.collection.close')}
          </button>
        </div>
        {choice ? (
          <>
            <button type="button" className="share-back" onClick={() => setChoice(null)}>
              {t('share.tpl.back')}
            </button>
            {choice.design.kind === 'card' || choice.design.kind === 'carousel' || choice.design.kind === 'set' ? (
              <CardEditor
                key={choice.design.id + ':' + (choice.project?.id ?? '')}
                choice={choice}
                target={target}
                title={targetTitle(target)}
                shots={shots}
                related={related}
                track={photos.data?.track}
                span={photos.data?.period ?? null}
                presets={presets.data ?? null}
                onPresets={() => void presets.refetch()}
              />
            ) : choice.design.id === 'collection:journal' ? (
              <Suspense fallback={null}>
                <JournalEditor target={target} title={targetTitle(target)} shots={related.length ? related : shots} templateName={t(choice.design.nameKey)} logo={presets.data?.profile.logo || undefined} saved={choice.project?.page} />
              </Suspense>
            ) : choice.design.id === 'collection:web' ? (
              <Suspense fallback={null}>
                <WebPageEditor target={target} title={targetTitle(target)} shots={related.length ? related : shots} templateName={t(choice.design.nameKey)} saved={choice.project?.page} track={photos.data?.track} />
              </Suspense>
            ) : storyKindOf(choice.design.id) ? (
              <StoryStudio
                kind={storyKindOf(choice.design.id)!}
                designId={choice.design.id}
                templateName={t(choice.design.nameKey)}
                target={target}
                title={targetTitle(target)}
                shots={related}
                track={photos.data?.track}
                onLeave={() => setChoice(null)}
              />
            ) : (
              <p className="not-in-build" role="status">
                {t('app.notInBuild')}
              </p>
            )}
          </>
        ) : (
          <Gallery
            target={target}
            shots={shots}
            related={related}
            loading={photos.isPending}
            failed={photos.isError}
            span={photos.data?.period ?? null}
            trackFailed={photos.data?.track === null}
            track={photos.data?.track}
            presets={presets.data?.presets ?? []}
            projects={history.data?.projects ?? []}
            onPick={pick}
            onDeletePreset={(id) => {
              if (presets.data) void writePresets(withoutPreset(presets.data, id)).then(() => presets.refetch());
            }}
            onProject={(p) => {
              const design = findDesign(p.template);
              if (!design) return;
              if (JSON.stringify(p.target) !== JSON.stringify(historyTarget(target))) {
                import('./reopen').then((m) => m.reopenProject(p));
                return;
              }
              start(design, p.card ? normaliseDesign(p.card.spec) : startingDesign(design) ?? normaliseDesign({}), p);
            }}
          />
        )}
        {resume && (
          <ResumeDialog
            project={resume.project}
            onNew={() => {
              start(resume.design, resume.spec, null);
              setResume(null);
            }}
            onResume={() => {
              const p = resume.project;
              start(resume.design, p.card ? normaliseDesign(p.card.spec) : resume.spec, p);
              setResume(null);
            }}
            onClose={() => setResume(null)}
          />
        )}
      </div>
    </div>
  );
}

function ResumeDialog({ project, onNew, onResume, onClose }: { project: ShareProject; onNew: () => void; onResume: () => void; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const resumeBtn = useRef<HTMLButtonElement>(null);
  useEffect(() => resumeBtn.current?.focus(), []);
  useEffect(() => pushEscape(onClose), [onClose]);
  return (
    <div className="notice share-resume" role="dialog" aria-modal="true" aria-label={t('share.project.resumeTitle')}>
      <h3>{t('share.project.resumeTitle')}</h3>
      <p>{t('share.project.resumeNote')}</p>
      <div className="notice-actions">
        <button type="button" onClick={onNew}>
          {t('share.project.new')}
        </button>
        <button type="button" className="primary" ref={resumeBtn} onClick={onResume}>
          {t('share.project.resume', { name: project.name, when: ageText(project.updatedAt, i18n.language) })}
        </button>
      </div>
    </div>
  );
}

interface GalleryProps {
  target: StudioTarget;
  shots: Shot[];
  related: Shot[];
  loading: boolean;
  failed: boolean;
  presets: Preset[];
  projects: ShareProject[];
  onPick: (d: CatalogueDesign, spec: CardDesign | null) => void;
  onProject: (p: ShareProject) => void;
  onDeletePreset: (id: string) => void;
  /** The period read apart from the photos (a scope's oldest and most recent photo). */
  span: [string, string] | null;
  trackFailed: boolean;
  track?: Track | null;
}

const NO_CHOICE = emptyChoice();
const NO_EXTRAS: Shot[] = [];

function Gallery({ target, shots, related, loading, failed, presets, projects, onPick, onProject, onDeletePreset, span: readSpan, trackFailed, track }: GalleryProps) {
  const { t, i18n } = useTranslation();
  const [filter, setFilter] = useState<Category | 'all'>('all');
  const kind = target.kind;
  // The trip card's miniature is the card its editor opens on: the stage heroes and the trip's figures.
  const tripSpec = findDesign('collection:trip')?.spec;
  const tripView = useTripCard(kind === 'trip', target, related, track, NO_CHOICE, NO_EXTRAS, tripSpec?.cover.title || targetTitle(target));
  const state: GalleryState = {
    targetKind: kind,
    photos: related.length,
    loading,
    withYear: kind === 'scope' && target.withYear === true,
    tripFailed: kind === 'trip' && (failed || (!loading && (shots.length === 0 || trackFailed))),
    hasStats: related.length > 0,
  };
  const mine = useMemo(() => historyTarget(target), [target]);
  const ownProjects = projects.filter((p) => JSON.stringify(p.target) === JSON.stringify(mine));
  const otherProjects = projects.filter((p) => !ownProjects.includes(p)).slice(0, 12);
  const categories: Category[] = [
    ...galleryCategories(kind, related.length),
    ...(projects.length ? (['projects'] as const) : []),
    ...(presets.length && shots.length ? (['mine'] as const) : []),
    'community',
  ];
  const shown = filter === 'all' ? categories : categories.filter((c) => c === filter);
  const span = readSpan ?? period(related);
  const nf = new Intl.NumberFormat(i18n.language);
  const words = useMemo(() => setWords(t), [t]);
  // Nothing to make a card of: say so instead of a gallery of blank tiles.
  const empty = !loading && !failed && related.length === 0 && shots.length === 0;

  return (
    <div className="share-gallery">
      <section className="share-hero" aria-label={t('share.studio.photos', { count: related.length, n: nf.format(related.length) })}>
        <div className="share-hero-photos">
          {shots.slice(0, 4).map((s) => (
            <ApiImage key={s.lrId} path={thumbPath(s)} alt={s.species ?? ''} />
          ))}
        </div>
        <p>
          {t('share.studio.photos', { count: related.length, n: nf.format(related.length) })} ·{' '}
          {t('share.studio.species', { count: speciesCount(related), n: nf.format(speciesCount(related)) })}
          {span && ' · ' + (span[0] === span[1] ? span[0] : span[0] + ' – ' + span[1])}
        </p>
        {loading && <p role="status">{t('share.studio.loading')}</p>}
      </section>
      {empty ? (
        <p className="share-empty" role="status">
          {t('share.studio.nothing')}
        </p>
      ) : (
        <>
          <div className="share-filters" role="tablist" aria-label={t('share.studio.categories')}>
            {(['all', ...categories] as const).map((c) => (
              <button key={c} type="button" role="tab" aria-selected={filter === c} onClick={() => setFilter(c)}>
                {t(`share.category.${c}`)}
              </button>
            ))}
          </div>
          {shown.map((c) => (
            <section key={c} className="share-category" aria-label={t(`share.category.${c}`)}>
              <h3>{t(`share.category.${c}`)}</h3>
              <div className="share-designs">
                {c === 'community' ? (
                  <SubmitTemplateEntry presets={presets} shot={shots[0]} />
                ) : c === 'projects'
                  ? [...ownProjects, ...otherProjects].map((p) => <ProjectTile key={p.id} project={p} onOpen={() => onProject(p)} />)
                  : c === 'mine'
                    ? presets.map((p) => (
                        <span key={p.id} className="share-preset">
                          <DesignTile
                            name={p.name}
                            spec={p.spec}
                            shots={shots.slice(0, 1)}
                            disabled={null}
                            onPick={() => onPick({ id: 'preset:' + p.id, kind: 'card', category: 'mine', nameKey: 'share.category.mine', spec: p.spec }, p.spec)}
                          />
                          <button type="button" className="share-preset-delete" aria-label={t('share.editor.presetDelete', { name: p.name })} onClick={() => onDeletePreset(p.id)}>
                            ×
                          </button>
                        </span>
                      ))
                    : designsOf(c, state).map((d) => (
                        <DesignTile
                          key={d.id}
                          name={t(d.nameKey)}
                          spec={d.spec ?? null}
                          shots={d.spec ? (d.spec.template === 'set-trip' && tripView ? tripView.card.photos : photosFor(d, d.spec, shots, related)) : related.length ? related : shots}
                          set={d.spec?.template === 'set-trip' ? tripView?.set : d.kind === 'set' && d.spec ? setText(related.length ? related : photosFor(d, d.spec, shots, related), d.spec.cover.title || targetTitle(target), words, i18n.language, undefined, track, span) : undefined}
                          disabled={disabledReason(d, state)}
                          onPick={() => onPick(d, null)}
                        />
                      ))}
              </div>
            </section>
          ))}
        </>
      )}
    </div>
  );
}

function DesignTile({ name, spec, shots, set, disabled, onPick }: { name: string; spec: CardDesign | null; shots: Shot[]; set?: SetText; disabled: string | null; onPick: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className="share-design" aria-label={name} disabled={disabled !== null} title={disabled ? t(`share.disabled.${disabled}`) : undefined} onClick={onPick}>
      <span className="share-mini">
        {spec && shots.length > 0 ? (
          <CardCanvas design={spec} shots={shots} set={set} edge={240} />
        ) : !spec && shots.length > 0 ? (
          // Pages and stories have no card of their own: their tile shows the set's photos.
          <span className="share-mini-mosaic" data-photos={Math.min(4, shots.length)}>
            {shots.slice(0, 4).map((s) => (
              <ApiImage key={s.lrId} path={thumbPath(s)} alt="" />
            ))}
          </span>
        ) : (
          <span className="share-mini-blank" aria-hidden="true" />
        )}
      </span>
      <span className="share-design-name">{name}</span>
    </button>
  );
}

function ProjectTile({ project, onOpen }: { project: ShareProject; onOpen: () => void }) {
  const { t, i18n } = useTranslation();
  return (
    <button type="button" className="share-design share-project-tile" onClick={onOpen}>
      <span className="share-mini">
        <ApiImage path={'/share/thumbs/' + encodeURIComponent(project.id) + '?v=' + encodeURIComponent(project.updatedAt)} alt="" />
      </span>
      <span className="share-design-name">{project.name}</span>
      <span className="share-design-meta">
        {project.templateName} · {t('shares.edited', { when: ageText(project.updatedAt, i18n.language) })}
      </span>
    </button>
  );
}
