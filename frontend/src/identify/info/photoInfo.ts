// The open photo's file and shooting facts and its sidecars, read for the information panel and
// the explore summary, and the rules that turn them into rows.
import { useQuery } from '@tanstack/react-query';
import { apiQuery, queryString } from '../../api/http';
import { displayPath } from '../../sources/model';
import { shownPlace } from '../../tables/countries';

export interface ShotInfo {
  lrId: string;
  filename?: string | null;
  dir?: string | null;
  capturedAt?: string | null;
  cameraMake?: string | null;
  cameraModel?: string | null;
  lens?: string | null;
  focalLength?: number | null;
  aperture?: string | null;
  shutterSpeed?: string | null;
  iso?: string | null;
  location?: string | null;
  country?: string | null;
  countryCode?: string | null;
  catalog?: string | null;
  sci?: string | null;
  species?: string | null;
}

export interface Sidecars {
  xmp?: boolean;
  dop?: boolean;
  dxoFrame?: boolean;
  dxoPending?: boolean;
}

/** The photo's facts; `null` once the answer holds no shot for it. */
export function useShotInfo(lrId: string | null) {
  return useQuery({
    queryKey: ['shot-info', lrId],
    queryFn: async ({ signal }) => {
      const a = await apiQuery<{ shots?: ShotInfo[] }>('photo facts', '/browse-shots' + queryString({ ids: lrId }) + '&animals=all', signal);
      return (a.shots ?? []).find((s) => s.lrId === lrId) ?? a.shots?.[0] ?? null;
    },
    enabled: !!lrId,
    staleTime: 60_000,
    retry: false,
  });
}

export function useSidecars(lrId: string | null) {
  return useQuery({
    queryKey: ['photo-sidecars', lrId],
    queryFn: ({ signal }) => apiQuery<Sidecars>('photo sidecars', '/photo-sidecars' + queryString({ id: lrId }), signal),
    enabled: !!lrId,
    staleTime: 60_000,
    retry: false,
  });
}

/** The folder and the file name joined with the separator the folder itself uses. */
export function fullPath(dir: string, filename: string): string {
  const folder = displayPath(dir);
  const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return folder.endsWith(sep) ? folder + filename : folder + sep + filename;
}

/** "2024-05-01T07:12:30.123Z" → "2024-05-01 07:12:30". */
export const capturedText = (s: string): string => s.slice(0, 19).replace('T', ' ');

/** The focal length with one decimal, "400.0 mm". */
export const focalText = (mm: number | null | undefined): string | null => (typeof mm === 'number' && Number.isFinite(mm) && mm > 0 ? mm.toFixed(1) + ' mm' : null);

/** Aperture · shutter · ISO, each only when known. */
export function exposureText(s: Pick<ShotInfo, 'aperture' | 'shutterSpeed' | 'iso'>): string | null {
  const parts = [s.aperture, s.shutterSpeed, s.iso ? 'ISO ' + s.iso : null].filter((v): v is string => !!v && !!String(v).trim());
  return parts.length ? parts.join(' · ') : null;
}

export type InfoRow = { key: string; value: string };
export type InfoSection = { key: string; rows: InfoRow[] };

const row = (key: string, value: string | null | undefined): InfoRow[] => (value && String(value).trim() ? [{ key, value: String(value).trim() }] : []);

/** The panel's sections with their non-empty rows; empty sections are left out. */
export function infoSections(s: ShotInfo, lang = 'en'): InfoSection[] {
  const camera = [s.cameraMake, s.cameraModel].filter((v) => v && v.trim()).join(' ');
  const sections: InfoSection[] = [
    { key: 'info.sec.file', rows: [...row('info.fileName', s.filename), ...row('info.folder', s.dir ? displayPath(s.dir) : null)] },
    {
      key: 'info.sec.shot',
      rows: [
        ...row('info.captured', s.capturedAt ? capturedText(s.capturedAt) : null),
        ...row('info.camera', camera),
        ...row('info.lens', s.lens),
        ...row('info.focalLength', focalText(s.focalLength)),
        ...row('info.aperture', s.aperture),
        ...row('info.shutter', s.shutterSpeed),
        ...row('info.iso', s.iso),
      ],
    },
    { key: 'info.sec.place', rows: [...row('info.place', shownPlace(s.location, s.country, lang) || null), ...row('info.catalog', s.catalog)] },
  ];
  return sections.filter((x) => x.rows.length > 0);
}

/** The title of the DxO PhotoLab sidecar mark. */
export function dopTitleKey(sc: Sidecars): string {
  if (sc.dxoPending) return 'info.sidecarDopPending';
  return sc.dxoFrame ? 'info.sidecarDopRendered' : 'info.sidecarDopNotRendered';
}
