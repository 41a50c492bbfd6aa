import { describe, expect, it, vi } from 'vitest';
import { handleDrop, type DropDeps } from '../src/app/drop';
import { shellDragEvent } from '../src/app/DropTarget';
import { useShellState } from '../src/app/shellState';
import { t } from '../src/i18n';

function deps(answers: Record<string, Record<string, unknown>>): DropDeps & { alerts: string[]; calls: [string, unknown][] } {
  const alerts: string[] = [];
  const calls: [string, unknown][] = [];
  return {
    alerts,
    calls,
    command: (async (path: string, body?: unknown) => {
      calls.push([path, body]);
      return { ok: true, status: 200, ...(answers[path] ?? {}) };
    }) as DropDeps['command'],
    query: (async () => ({ sessionId: 1 })) as DropDeps['query'],
    t: (key, values) => key + (values ? ' ' + JSON.stringify(values) : ''),
    alert: (text, _insect, detail) => alerts.push(detail ? text + ' | ' + detail : text),
    refreshSources: vi.fn(),
    armCatalogAnalysis: vi.fn(),
    openSession: vi.fn(),
    heartbeat: async () => ({}),
    now: () => 1_000_000,
    sleep: async () => undefined,
  };
}

describe('drops', () => {
  it('open the first of two catalogs, report the other and add the folder', async () => {
    const d = deps({ '/source/classify-drop': { folders: ['/f'], catalogs: ['/a.lrcat', '/b.lrcat'], files: [] } });
    await handleDrop(['/a.lrcat', '/b.lrcat', '/f'], d);
    expect(d.calls.map(([p]) => p)).toEqual(['/source/classify-drop', '/catalog/open', '/source/add']);
    expect(d.calls[1][1]).toEqual({ path: '/a.lrcat' });
    expect(d.alerts).toEqual(['source.drop.oneCatalogOnly {"count":1}']);
    expect(d.armCatalogAnalysis).toHaveBeenCalledWith('/a.lrcat');
  });

  it('say that loose photos are turned off on 403 and start no follow-up', async () => {
    const d = deps({
      '/source/classify-drop': { folders: [], catalogs: [], files: ['/x.jpg'] },
      '/source/independent/add': { ok: false, status: 403, error: 'forbidden' },
    });
    const heartbeat = vi.fn();
    d.heartbeat = heartbeat;
    await handleDrop(['/x.jpg'], d);
    expect(d.alerts).toEqual(['source.independent.disabled']);
    expect(heartbeat).not.toHaveBeenCalled();
  });

  it('name the reason a folder was refused, and treat everything as files when classifying fails', async () => {
    const d = deps({
      '/source/classify-drop': { folders: ['/f'], catalogs: [], files: [] },
      '/source/add': { ok: false, error: 'overlapping_source' },
    });
    await handleDrop(['/f'], d);
    expect(d.alerts[0].startsWith('source.drop.folderFailed')).toBe(true);
    expect(d.alerts[0]).toContain('source.drop.reason.overlapping {\\"conflict\\":\\"?\\"}');
    expect(d.alerts[0].endsWith(' | /f · overlapping_source')).toBe(true);
    const e = deps({ '/source/classify-drop': { ok: false, error: 'unreachable' }, '/source/independent/add': { ok: false, status: 500, error: 'boom' } });
    await handleDrop(['/p.jpg'], e);
    expect(e.calls[1]).toEqual(['/source/independent/add', { paths: ['/p.jpg'] }]);
    expect(e.alerts).toEqual(['source.independent.dropFailed | boom']);
  });

  it.each([
    ['a catalog', { '/source/classify-drop': { folders: [], catalogs: ['/Volumes/Photos/Main.lrcat'], files: [] }, '/catalog/open': { ok: false, error: 'sqlite: file is locked' } }, 'The catalog “Main.lrcat” could not be opened: Wrenlo could not read it.', '/Volumes/Photos/Main.lrcat · sqlite: file is locked'],
    ['a folder inside a source', { '/source/classify-drop': { folders: ['/photos/2024/'], catalogs: [], files: [] }, '/source/add': { ok: false, error: 'overlapping_source', conflict: '/photos' } }, 'The folder “2024” could not be added: it overlaps photos.', '/photos/2024/ · /photos · overlapping_source'],
    ["a folder of Wrenlo's own", { '/source/classify-drop': { folders: ['/p/Wrenlo/thumbnails'], catalogs: [], files: [] }, '/source/add': { ok: false, error: 'program_folder', folder: '/p/Wrenlo/thumbnails' } }, "The folder “thumbnails” could not be added: it holds Wrenlo's own files (thumbnails, backups, models or logs), not photos.", '/p/Wrenlo/thumbnails · program_folder'],
    ["a folder of a drive whose backup folder is the drive's root", { '/source/classify-drop': { folders: ['/media/Drive/Trips'], catalogs: [], files: [] }, '/source/add': { ok: false, error: 'program_folder', folder: '/media/Drive', folderKind: 'backup' } }, "The folder “Trips” could not be added: it belongs to Wrenlo's backup folder, /media/Drive, which is set in Settings ▸ Storage; choose another backup folder there and it can be added.", '/media/Drive/Trips · program_folder'],
    ['the thumbnails', { '/source/classify-drop': { folders: ['/p/Wrenlo/thumbnails/ab'], catalogs: [], files: [] }, '/source/add': { ok: false, error: 'program_folder', folder: '/p/Wrenlo/thumbnails', folderKind: 'data' } }, "The folder “ab” could not be added: it belongs to /p/Wrenlo/thumbnails, a folder of Wrenlo's own files in its data folder, not photos.", '/p/Wrenlo/thumbnails/ab · program_folder'],
    ['loose photos', { '/source/classify-drop': { folders: [], catalogs: [], files: ['/x.jpg'] }, '/source/independent/add': { ok: false, status: 500, error: 'disk I/O error' } }, 'The photos could not be added.', 'disk I/O error'],
  ])('say in a sentence why %s was refused, the paths and the raw reason behind Details', async (_what, answers, sentence, detail) => {
    const d = deps(answers);
    const shown: [string, string | null | undefined][] = [];
    d.t = (key, values) => t(key, values);
    d.alert = (text, _insect, more) => void shown.push([text, more]);
    await handleDrop(['/dropped'], d);
    expect(shown).toEqual([[sentence, detail]]);
  });

  it('show the overlay while files are dragged over the window', async () => {
    await shellDragEvent({ type: 'enter', paths: ['/a'] });
    expect(useShellState.getState().dragging).toBe(true);
    await shellDragEvent({ type: 'leave' });
    expect(useShellState.getState().dragging).toBe(false);
  });
});
