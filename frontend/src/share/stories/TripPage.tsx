// The trip story's web page: the route shown flat or on a globe, and the page saved as one HTML
// file or opened in the system browser to print it.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../../api/http';
import type { Shot } from '../../collection/shots';
import type { Track } from '../../trips/tripFacts';
import { ROUTE_FORMS, type LandOutlines, type RouteForm } from '../export/routeMap';
import { openHtmlExternal, saveFile } from '../export/save';
import { tripPageContent, tripPageFileName } from '../export/tripPage';
import { pageAssets } from '../export/webAssets';
import { contentFlags, contentPictureAddresses, pageHtml } from '../export/webPage';
import type { StoryTheme } from './formats';
import type { TripInput } from './trip';

interface Props {
  trip: TripInput;
  shots: Shot[];
  track: Track | null;
  firstSeen: Record<string, string> | null;
  theme: StoryTheme;
}

/** The trip page as a standalone document: every picture and face embedded. */
export async function tripPageFile(input: Parameters<typeof tripPageContent>[0], generated = new Date()): Promise<{ filename: string; html: string } | null> {
  const built = tripPageContent(input);
  if (!built) return null;
  const assets = await pageAssets(contentPictureAddresses(built.content), contentFlags(built.content));
  const html = pageHtml(built.content, { accent: input.accent, ground: input.ground, words: input.words, generated, ...assets });
  return { filename: tripPageFileName(built.facts.title), html };
}

export function TripPage({ trip, shots, track, firstSeen, theme }: Props) {
  const { t, i18n } = useTranslation();
  const [route, setRoute] = useState<RouteForm>('flat');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const land = useQuery({ queryKey: ['geo-outlines'], queryFn: ({ signal }) => apiQuery<LandOutlines>('outlines', '/geo/outlines', signal), staleTime: Infinity, retry: false });
  const words = useMemo(() => ({ t: (k: string, o?: Record<string, unknown>) => t(k, o ?? {}) as string, lang: i18n.language }), [t, i18n.language]);
  const routed = (track?.stops ?? []).filter((s) => !s.flight && Number.isFinite(s.lat) && Number.isFinite(s.lon)).length >= 2;

  const run = async (print: boolean) => {
    if (busy) return;
    setBusy(true);
    setStatus(t('share.web.building'));
    try {
      const file = await tripPageFile({ trip, shots, track, firstSeen, words, accent: theme.accent, ground: theme.ground, route: routed ? route : null, land: land.data ?? null });
      if (!file) {
        setStatus(t('share.story.noTripStory'));
        return;
      }
      if (print) setStatus((await openHtmlExternal(file.html)) ? null : t('share.export.failed'));
      else {
        const outcome = await saveFile({ filename: file.filename, data: new TextEncoder().encode(file.html) });
        setStatus(outcome === 'saved' ? t('share.story.saved') : null);
      }
    } catch {
      setStatus(t('share.export.failed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <fieldset className="story-trip-page">
      <legend>{t('share.trip.journal')}</legend>
      {routed && (
        <div role="group" aria-label={t('share.trip.routeView')}>
          {ROUTE_FORMS.map((f) => (
            <button key={f} type="button" aria-pressed={route === f} onClick={() => setRoute(f)}>
              {t(`share.trip.route_${f}`)}
            </button>
          ))}
        </div>
      )}
      <button type="button" disabled={busy || !shots.length} onClick={() => void run(false)}>
        {t('share.collection.downloadHtml')}
      </button>
      <button type="button" disabled={busy || !shots.length} onClick={() => void run(true)}>
        {t('share.collection.printPdf')}
      </button>
      {status && <p role="status">{status}</p>}
    </fieldset>
  );
}
