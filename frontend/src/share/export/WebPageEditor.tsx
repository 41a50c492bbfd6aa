// The web page of the studio's photos: title, subtitle and grouping, a live preview, and the page
// saved as one HTML file or opened in the system browser to print it.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../../api/ApiImage';
import { useQuery } from '@tanstack/react-query';
import { apiQuery } from '../../api/http';
import type { Shot } from '../../collection/shots';
import type { PageState } from '../history';
import { setShareContext } from '../projects';
import { historyTarget, type StudioTarget } from '../shareStore';
import { thumbPath } from '../targets';
import type { Track } from '../../trips/tripFacts';
import iconUrl from '../assets/wrenlo-icon.png';
import { tripStages } from '../stories/trip';
import { ROUTE_FORMS, routeMapSvg, type LandOutlines, type RouteForm } from './routeMap';
import { ExportActions, TitleRow, useExportJob, useKeptPage } from './ExportForm';
import { openHtmlExternal, saveFile } from './save';
import { pageAssets, previewFlags, previewPictures, type PageAssets } from './webAssets';
import { readEdits, withHidden, withImage, withReset, withText, type PageEdits } from './pageEdits';
import { contentFlags, GROUP_BYS, pageGroups, pagePictureAddresses, webPageFileName, webPageHtml, type GroupBy } from './webPage';

export const PAGE_ACCENTS = ['#3DDC97', '#E8B04B', '#B78BFF', '#4CC4F2', '#E4572E', '#F2F2F2'];
const GROUND = '#0E1113';

interface Props {
  target: StudioTarget;
  title: string;
  shots: Shot[];
  templateName: string;
  /** The project's saved page, when the studio reopens one. */
  saved?: PageState;
  /** A trip's track: its page also shows the route. */
  track?: Track | null;
}

const str = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);

const newestFirst = (list: Shot[]) => [...list].sort((a, b) => (b.capturedAt ?? '').localeCompare(a.capturedAt ?? ''));

export function WebPageEditor({ target, title: initialTitle, shots, templateName, saved, track = null }: Props) {
  const { t, i18n } = useTranslation();
  const [title, setTitle] = useState(str(saved?.title, '') || initialTitle);
  const [subtitle, setSubtitle] = useState(str(saved?.subtitle, ''));
  const [groupBy, setGroupBy] = useState<GroupBy>(GROUP_BYS.includes(saved?.groupBy as GroupBy) ? (saved!.groupBy as GroupBy) : 'category');
  const look = (saved?.look ?? {}) as Record<string, unknown>;
  const [accent, setAccent] = useState(PAGE_ACCENTS.includes(str(look.accent, '')) ? str(look.accent, '') : PAGE_ACCENTS[0]!);
  const [route, setRoute] = useState<RouteForm>(look.route === 'globe' ? 'globe' : 'flat');
  const [edits, setEdits] = useState<PageEdits>(() => readEdits(saved?.pageEdits));
  const [selected, setSelected] = useState<{ id: string; text: string; picture: boolean } | null>(null);
  const frame = useRef<HTMLIFrameElement | null>(null);
  const { busy, failed, run: runJob } = useExportJob<true>();
  const [preview, setPreview] = useState<Map<string, string>>(new Map());
  const photos = useMemo(() => newestFirst(shots), [shots]);

  useEffect(() => {
    setShareContext({ template: 'collection:web', templateName, title, target: historyTarget(target), thumbs: photos.slice(0, 4).map((s) => s.lrId) });
  }, [templateName, title, target, photos]);

  // The preview shows the pictures through the authenticated helper (object addresses).
  const addresses = useMemo(() => pagePictureAddresses(photos, edits), [photos, edits]);
  useEffect(() => {
    let live = true;
    void previewPictures(addresses).then((pictures) => {
      if (live) setPreview(pictures);
    });
    return () => {
      live = false;
    };
  }, [addresses]);

  // Kept with the project as the user works.
  const pageState = (): PageState => ({ title, subtitle, groupBy, look: { accent, ...(trip ? { route } : {}) }, pageEdits: edits });
  useKeptPage(pageState, [title, subtitle, groupBy, accent, route, edits]);

  // A click on a block of the preview selects it for editing.
  const onFrameLoad = () => {
    const doc = frame.current?.contentDocument;
    if (!doc) return;
    doc.addEventListener('click', (ev) => {
      const el = (ev.target as Element | null)?.closest?.('[data-block]');
      if (!el) return;
      const id = el.getAttribute('data-block')!;
      const picture = /\.photo$|^hero\.\d+$/.test(id);
      setSelected({ id, text: picture || el.children.length ? '' : (el.textContent ?? ''), picture });
    });
  };

  const words = useMemo(() => ({ t: (k: string, o?: Record<string, unknown>) => t(k, o ?? {}) as string, lang: i18n.language }), [t, i18n.language]);
  // A trip's page shows its route, numbered by stage, flat or on a globe.
  const trip = target.kind === 'trip' && (track?.stops ?? []).filter((s) => !s.flight).length >= 2;
  const land = useQuery({ queryKey: ['geo-outlines'], queryFn: ({ signal }) => apiQuery<LandOutlines>('outlines', '/geo/outlines', signal), staleTime: Infinity, retry: false, enabled: trip });
  const map = useMemo(() => {
    if (!trip) return undefined;
    const points = tripStages(photos, track).flatMap((st) => (st.at ? [{ ...st.at, number: st.number }] : []));
    return routeMapSvg(points, route, { accent, ground: GROUND, label: t('share.trip.route') }, land.data ?? null);
  }, [trip, photos, track, route, accent, land.data, t]);

  const page = (assets: PageAssets) =>
    webPageHtml({ title: title || t('share.tpl.web'), subtitle, accent, ground: GROUND, shots: photos, groupBy, words, ...assets, generated: new Date(), edits, ...(map ? { map } : {}), ...(target.kind === 'trip' ? { eyebrow: t('share.trip.journalEyebrow') } : {}) });
  const flagCodes = useMemo(() => contentFlags({ groups: pageGroups(photos, groupBy, words) }), [photos, groupBy, words]);
  const previewHtml = useMemo(() => page({ pictures: preview, fontCss: '', icon: iconUrl, flags: previewFlags(flagCodes) }), [preview, title, subtitle, accent, groupBy, words, photos, edits, map, flagCodes]); // eslint-disable-line react-hooks/exhaustive-deps

  /** The document to keep: every picture and face embedded. */
  const standalone = async () => page(await pageAssets(addresses, flagCodes));

  const run = async (print: boolean) => {
    await runJob(true, async () => {
      const html = await standalone();
      if (print) await openHtmlExternal(html);
      else await saveFile({ filename: webPageFileName(title || 'wrenlo'), data: new TextEncoder().encode(html) });
    });
  };

  return (
    <div className="share-editor share-web-editor">
      <div className="share-stage">
        <iframe ref={frame} className="share-web-preview" title={t('share.tpl.web')} srcDoc={previewHtml} sandbox="allow-same-origin" onLoad={onFrameLoad} />
      </div>
      <div className="share-settings">
        <div className="share-panel">
          <TitleRow value={title} onChange={setTitle} />
          <label className="share-row">
            {t('share.web.subtitle')}
            <input type="text" value={subtitle} maxLength={200} onChange={(e) => setSubtitle(e.target.value)} />
          </label>
          <label className="share-row">
            {t('share.web.groupBy')}
            <select value={groupBy} onChange={(e) => setGroupBy(e.target.value as GroupBy)}>
              {GROUP_BYS.map((g) => (
                <option key={g} value={g}>
                  {t(`share.web.groupBy_${g}`)}
                </option>
              ))}
            </select>
          </label>
          <AccentChips value={accent} onChange={setAccent} />
          {trip && (
            <div className="share-chips" role="group" aria-label={t('share.trip.routeView')}>
              {ROUTE_FORMS.map((f) => (
                <button key={f} type="button" aria-pressed={route === f} onClick={() => setRoute(f)}>
                  {t(`share.trip.route_${f}`)}
                </button>
              ))}
            </div>
          )}
          {selected && <BlockEditor key={selected.id} block={selected} edits={edits} photos={photos} onEdits={setEdits} onClose={() => setSelected(null)} />}
          <ExportActions
            actions={[
              { label: t('share.collection.downloadHtml'), disabled: !!busy || !photos.length, onClick: () => void run(false) },
              { label: t('share.collection.printPdf'), disabled: !!busy || !photos.length, onClick: () => void run(true) },
            ]}
            status={busy ? t('share.web.building') : failed ? t('share.export.failed') : ''}
          />
        </div>
      </div>
    </div>
  );
}

/** The block picked on the preview: its text, its picture (another photo of the page), hidden or not, reset. */
function BlockEditor({ block, edits, photos, onEdits, onClose }: { block: { id: string; text: string; picture: boolean }; edits: PageEdits; photos: Shot[]; onEdits: (e: PageEdits) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const original = useRef(edits.text[block.id] === undefined ? block.text : null);
  const [value, setValue] = useState(edits.text[block.id] ?? block.text);
  const textual = !block.picture && (block.text !== '' || edits.text[block.id] !== undefined);
  return (
    <fieldset className="share-web-block">
      <legend>{t('share.web.block', { id: block.id })}</legend>
      {textual && (
        <label className="share-row">
          {t('share.web.text')}
          <input
            type="text"
            value={value}
            onChange={(e) => {
              setValue(e.target.value);
              onEdits(withText(edits, block.id, e.target.value, original.current ?? ''));
            }}
          />
        </label>
      )}
      {block.picture && (
        <div className="share-photo-list" role="group" aria-label={t('share.web.picture')}>
          {photos.slice(0, 24).map((s) => (
            <button key={s.lrId} type="button" aria-pressed={edits.img[block.id] === thumbPath(s)} onClick={() => onEdits(withImage(edits, block.id, thumbPath(s), ''))}>
              <ApiImage path={thumbPath(s)} alt={s.species ?? ''} />
            </button>
          ))}
        </div>
      )}
      <div className="share-chips">
        <button type="button" aria-pressed={!!edits.hide[block.id]} onClick={() => onEdits(withHidden(edits, block.id))}>
          {t('share.web.hide')}
        </button>
        <button type="button" onClick={() => onEdits(withReset(edits, block.id))}>
          {t('share.web.reset')}
        </button>
        <button type="button" onClick={onClose}>
          {t('share.collection.close')}
        </button>
      </div>
    </fieldset>
  );
}

/** The page accents as swatches. */
export function AccentChips({ value, onChange }: { value: string; onChange: (c: string) => void }) {
  const { t } = useTranslation();
  return (
    <fieldset>
      <legend>{t('share.editor.colour')}</legend>
      <div className="share-chips">
        {PAGE_ACCENTS.map((c) => (
          <button key={c} type="button" className="share-swatch" style={{ background: c }} aria-label={c} aria-pressed={value === c} onClick={() => onChange(c)} />
        ))}
      </div>
    </fieldset>
  );
}
