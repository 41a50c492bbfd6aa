// The web page of the studio's photos: title, subtitle and grouping, a live preview, and the page
// saved as one HTML file or opened in the system browser to print it.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { holdApiImage } from '../../api/images';
import type { Shot } from '../../collection/shots';
import { setShareContext } from '../projects';
import { historyTarget, type StudioTarget } from '../shareStore';
import { thumbPath } from '../targets';
import { openHtmlExternal, saveFile } from './save';
import { embeddedFontCss, pagePicture } from './webAssets';
import { GROUP_BYS, MOSAIC_TILES, webPageFileName, webPageHtml, type GroupBy } from './webPage';

export const PAGE_ACCENTS = ['#3DDC97', '#E8B04B', '#B78BFF', '#4CC4F2', '#E4572E', '#F2F2F2'];
const GROUND = '#0E1113';

interface Props {
  target: StudioTarget;
  title: string;
  shots: Shot[];
  templateName: string;
}

const newestFirst = (list: Shot[]) => [...list].sort((a, b) => (b.capturedAt ?? '').localeCompare(a.capturedAt ?? ''));

export function WebPageEditor({ target, title: initialTitle, shots, templateName }: Props) {
  const { t, i18n } = useTranslation();
  const [title, setTitle] = useState(initialTitle);
  const [subtitle, setSubtitle] = useState('');
  const [groupBy, setGroupBy] = useState<GroupBy>('category');
  const [accent, setAccent] = useState(PAGE_ACCENTS[0]!);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const [preview, setPreview] = useState<Map<string, string>>(new Map());
  const photos = useMemo(() => newestFirst(shots), [shots]);

  useEffect(() => {
    setShareContext({ template: 'collection:web', templateName, title, target: historyTarget(target), thumbs: photos.slice(0, 4).map((s) => s.lrId) });
  }, [templateName, title, target, photos]);

  // The preview shows the pictures through the authenticated helper (object addresses).
  useEffect(() => {
    let live = true;
    void Promise.all(photos.map(async (s) => [s.lrId, (await holdApiImage(thumbPath(s)).catch(() => null))?.url] as const)).then((list) => {
      if (live) setPreview(new Map(list.filter((x): x is readonly [string, string] => !!x[1])));
    });
    return () => {
      live = false;
    };
  }, [photos]);

  const words = useMemo(() => ({ t: (k: string, o?: Record<string, unknown>) => t(k, o ?? {}) as string, lang: i18n.language }), [t, i18n.language]);
  const page = (pictures: Map<string, string>, fontCss: string) =>
    webPageHtml({ title: title || t('share.tpl.web'), subtitle, accent, ground: GROUND, shots: photos, groupBy, words, pictures, fontCss, generated: new Date() });
  const previewHtml = useMemo(() => page(preview, ''), [preview, title, subtitle, accent, groupBy, words, photos]); // eslint-disable-line react-hooks/exhaustive-deps

  /** The document to keep: every picture and face embedded. */
  const standalone = async () => {
    // The mosaic's photos and each species' representative (its first photo).
    const used = new Map(photos.slice(0, MOSAIC_TILES).map((s) => [s.lrId, s]));
    const seen = new Set<string>();
    for (const s of photos) {
      const key = s.sci || s.species || '';
      if (key && !seen.has(key)) {
        seen.add(key);
        used.set(s.lrId, s);
      }
    }
    const pictures = new Map<string, string>();
    for (const s of used.values()) {
      const data = await pagePicture(thumbPath(s));
      if (data) pictures.set(s.lrId, data);
    }
    return page(pictures, await embeddedFontCss());
  };

  const run = async (print: boolean) => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    try {
      const html = await standalone();
      if (print) await openHtmlExternal(html);
      else await saveFile({ filename: webPageFileName(title || 'wrenlo'), data: new TextEncoder().encode(html) });
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="share-editor share-web-editor">
      <div className="share-stage">
        <iframe className="share-web-preview" title={t('share.tpl.web')} srcDoc={previewHtml} sandbox="" />
      </div>
      <div className="share-settings">
        <div className="share-panel">
          <label className="share-row">
            {t('share.editor.title')}
            <input type="text" value={title} maxLength={120} onChange={(e) => setTitle(e.target.value)} />
          </label>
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
          <fieldset>
            <legend>{t('share.editor.colour')}</legend>
            <div className="share-chips">
              {PAGE_ACCENTS.map((c) => (
                <button key={c} type="button" className="share-swatch" style={{ background: c }} aria-label={c} aria-pressed={accent === c} onClick={() => setAccent(c)} />
              ))}
            </div>
          </fieldset>
          <div className="share-export-actions">
            <button type="button" disabled={busy || !photos.length} onClick={() => void run(false)}>
              {t('share.collection.downloadHtml')}
            </button>
            <button type="button" disabled={busy || !photos.length} onClick={() => void run(true)}>
              {t('share.collection.printPdf')}
            </button>
          </div>
          <div role="status">{busy ? t('share.web.building') : failed ? t('share.export.failed') : ''}</div>
        </div>
      </div>
    </div>
  );
}
