import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBatchControl } from '../src/batch/useBatchControl';
import { idleActivity, useActivity } from '../src/data/activity';
import { buildFolderTree, exclusionOf, filterTree } from '../src/sources/folderTree';
import { folderAddError } from '../src/sources/addFlows';
import { ALL_SOURCES, displayPath, INDEPENDENT, listItems, normalise, splitPath, type Source } from '../src/sources/model';
import { removalBar, RemovalOverlay, useRemoval, withRemovalProgress } from '../src/sources/RemovalOverlay';
import { SourcesPanel } from '../src/sources/SourcesPanel';
import { FolderTree } from '../src/sources/FolderTree';
import { AddMenu } from '../src/sources/SourceMenus';
import { i18n } from '../src/i18n';
import { axeFaults } from './support/axe';
import { mount, settle, stubApi } from './support/stubApi';

const t = (k: string, v?: Record<string, unknown>) => i18n.t(k, v ?? {});

beforeEach(() => useActivity.setState({ ...idleActivity }));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const SOURCES: Source[] = [
  { name: INDEPENDENT, kind: 'independent', images: 4 },
  { name: 'Old catalog', kind: 'lightroom', path: '/c/Old.lrcat', importable: true, images: 0 },
  { name: 'Birds', kind: 'folder', path: '\\\\?\\UNC\\srv\\photos\\Birds', images: 12 },
  { name: 'Main', path: 'C:\\Lr\\Main.lrcat', images: 300 },
];

describe('source list', () => {
  it('orders all sources, analysed sources, importable ones, independent files last', () => {
    const items = listItems(SOURCES, '', 'Loose photos').map((i) => (i.type === 'source' ? i.source.name : i.type === 'label' ? i.key : 'all'));
    expect(items).toEqual(['all', 'home.sources.title', 'Birds', 'Main', 'home.sources.importable', 'Old catalog', INDEPENDENT]);
  });

  it('a search that matches only the independent files shows them alone', () => {
    expect(listItems(SOURCES, 'loose', 'Loose photos')).toEqual([{ type: 'source', source: SOURCES[0] }]);
  });

  it('searches names and paths with accents and punctuation ignored', () => {
    expect(normalise("Été_2024 (Parc)")).toBe('ete 2024 parc');
    expect(listItems(SOURCES, 'srv', 'x').map((i) => i.type === 'source' && i.source.name)).toEqual(['Birds']);
  });

  it.each([
    ['\\\\?\\UNC\\srv\\x', '\\\\srv\\x'],
    ['\\\\?\\C:\\Photos', 'C:\\Photos'],
    ['/home/me/Pictures', '/home/me/Pictures'],
  ])('%s reads %s', (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });

  it('splits the shown path into head and tail', () => {
    expect(splitPath('\\\\?\\UNC\\srv\\x\\')).toEqual({ head: '\\\\srv\\', tail: 'x' });
    expect(splitPath('/a/b/Birds')).toEqual({ head: '/a/b/', tail: 'Birds' });
  });
});

describe('folder tree', () => {
  const tree = buildFolderTree(
    [
      { path: '', count: 1 },
      { path: '2024/Spring', count: 5, aphotos: 2, species: ['Robin', 'Wren'] },
      { path: '2024/Autumn', count: 3, aphotos: 1, species: ['Robin'] },
    ],
    [{ path: '2023/Old', photos: 7 }],
  );

  it('sums counts and distinct species over subtrees, excluded paths counting 0', () => {
    expect(tree.count).toBe(9);
    expect(tree.species).toBe(2);
    const y2024 = tree.children.find((c) => c.name === '2024')!;
    expect([y2024.count, y2024.aphotos, y2024.children.map((c) => c.name)]).toEqual([8, 3, ['Autumn', 'Spring']]);
    expect(tree.children.find((c) => c.name === '2023')!.children[0]).toMatchObject({ path: '2023/Old', count: 0 });
  });

  it.each([
    ['2023/Old', 'self'],
    ['2023/Old/Deep', 'under'],
    ['2023/Older', null],
    ['/2023/Old/', 'self'],
  ])('%s is %s', (path, state) => {
    expect(exclusionOf(path, [{ path: '2023/Old' }])).toBe(state);
  });

  it.each([
    ['photos', ['9', '0', '8']],
    ['speciesAndPhotos', ['2 sp · 9 ph', '0 sp · 0 ph', '2 sp · 8 ph']],
  ] as const)('counts by %s from GET /source/tree', async (counts, shown) => {
    const api = stubApi({
      'GET /source/tree': {
        folders: [
          { path: '', count: 1 },
          { path: '2024/Spring', count: 5, aphotos: 2, species: ['Robin', 'Wren'] },
          { path: '2024/Autumn', count: 3, aphotos: 1, species: ['Robin'] },
        ],
        excluded: [{ path: '2023/Old', photos: 7 }],
      },
    });
    const m = await mount(<FolderTree source="Pond" counts={counts} onOpen={() => undefined} />);
    await settle(() => m.host.querySelectorAll('.folder-count').length === 3, 'root and its folders');
    expect(api.calls[0].path).toBe('/source/tree?name=Pond');
    expect([...m.host.querySelectorAll('.folder-count')].map((c) => c.textContent)).toEqual(shown);
    m.unmount();
  });

  it('filters to matching folders and their ancestors', () => {
    const f = filterTree(tree, 'spring')!;
    expect(f.children.map((c) => c.name)).toEqual(['2024']);
    expect(f.children[0].children.map((c) => c.name)).toEqual(['Spring']);
    expect(filterTree(tree, 'nothing')).toBeNull();
  });
});

describe('removal progress', () => {
  it.each([
    [{ name: 'x', phase: 'thumbnails', done: 5, total: 20 }, 25],
    [{ name: 'x', phase: 'thumbnails', done: 5, total: 0 }, null],
    [{ name: 'x', phase: 'db_rows', done: 5, total: 20 }, null],
  ])('%o → %s', (state, bar) => {
    expect(removalBar(state)).toBe(bar);
  });

  it('shows the polled phase while the action runs and goes when it ends, even on failure', async () => {
    stubApi({ 'GET /catalog/remove-progress': { active: true, phase: 'thumbnails', done: 3, total: 4 } });
    const m = await mount(<RemovalOverlay />);
    let finish!: () => void;
    const action = withRemovalProgress('Birds', () => new Promise<void>((_, reject) => (finish = () => reject(new Error('x')))));
    await settle(() => m.text().includes('3 / 4'), 'the thumbnail count');
    expect(m.text()).toContain('Removing “Birds”…');
    expect(m.host.querySelector('[role=progressbar] span')!.getAttribute('style')).toContain('75%');
    finish();
    await expect(action).rejects.toThrow('x');
    await act(async () => undefined);
    expect(useRemoval.getState().current).toBeNull();
    expect(m.text()).toBe('');
    m.unmount();
  });
});

describe('adding a folder', () => {
  it.each([
    ['overlapping_source', 'Birds', 'That folder overlaps an existing source ("Birds"). Pick a folder that doesn\'t contain — and isn\'t inside — a source you\'ve already added.'],
    ['overlapping_source', undefined, "That folder overlaps an existing source. Pick a folder that doesn't contain — and isn't inside — a source you've already added."],
    ['not a directory', undefined, 'That path is not a folder.'],
    ['program_folder', undefined, "That folder holds Wrenlo's own files (thumbnails, backups, models or logs), not your photos. Pick the folder where your photos are."],
    ['unreachable', undefined, "Couldn't add that folder."],
  ])('%s %s', (error, conflict, text) => {
    expect(folderAddError(t, error, conflict)).toBe(text);
  });

  it.each([
    ['backup', '/media/Drive', "That folder belongs to Wrenlo's backup folder, /media/Drive. The backup folder is set in Settings ▸ Storage: choose another backup folder there, and this folder can be added."],
    ['data', '/p/Wrenlo/thumbnails', "That folder belongs to /p/Wrenlo/thumbnails, a folder of Wrenlo's own files in its data folder, not your photos. Pick the folder where your photos are."],
    ['resources', '/h/.local/share/Wrenlo', 'That folder belongs to /h/.local/share/Wrenlo, where Wrenlo keeps its models and relief maps, not your photos. Pick the folder where your photos are.'],
    ['logs', '/h/.local/state/Wrenlo/logs', 'That folder belongs to /h/.local/state/Wrenlo/logs, where Wrenlo keeps its logs, not your photos. Pick the folder where your photos are.'],
  ])('names the program folder of kind %s that holds the folder', (folderKind, folder, text) => {
    expect(folderAddError(t, 'program_folder', undefined, { folder, folderKind })).toBe(text);
  });

  it.each([
    ['en', "That folder belongs to Wrenlo's backup folder, /media/Drive. The backup folder is set in Settings ▸ Storage: choose another backup folder there, and this folder can be added."],
    ['fr', 'Ce dossier fait partie du dossier des sauvegardes de Wrenlo, /media/Drive. Le dossier des sauvegardes se choisit dans Réglages ▸ Stockage : choisissez-y un autre dossier des sauvegardes, et ce dossier pourra être ajouté.'],
    ['de', 'Dieser Ordner gehört zu Wrenlos Sicherungsordner /media/Drive. Der Sicherungsordner wird unter Einstellungen ▸ Speicher festgelegt: Wählen Sie dort einen anderen Sicherungsordner, dann lässt sich dieser Ordner hinzufügen.'],
    ['es', 'Esa carpeta forma parte de la carpeta de copias de Wrenlo, /media/Drive. La carpeta de copias se elige en Ajustes ▸ Almacenamiento: elige allí otra carpeta de copias y podrás añadir esta.'],
    ['it', 'Questa cartella fa parte della cartella dei backup di Wrenlo, /media/Drive. La cartella dei backup si sceglie in Impostazioni ▸ Archiviazione: scegline lì un’altra e questa cartella potrà essere aggiunta.'],
    ['ja', 'このフォルダーは Wrenlo のバックアップフォルダー /media/Drive に含まれています。バックアップフォルダーは 設定 ▸ ストレージ で指定します。そこで別のバックアップフォルダーを選ぶと、このフォルダーを追加できます。'],
  ] as const)('in %s names the backup folder and where it is set', (lang, text) => {
    const words = i18n.getFixedT(lang);
    expect(folderAddError((k, v) => words(k, v ?? {}), 'program_folder', undefined, { folder: '/media/Drive', folderKind: 'backup' })).toBe(text);
  });

  it('offers no folder option when the settings cannot be read', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    stubApi({ 'GET /settings': new Response('{}', { status: 500 }) });
    const deps = { client: undefined as never, t, alert: vi.fn(), toast: vi.fn(), onNewCatalog: vi.fn() };
    const m = await mount(<AddMenu deps={deps} onClose={() => undefined} />);
    await act(async () => vi.advanceTimersByTimeAsync(30));
    expect(m.text()).toContain('Lightroom Classic catalog');
    expect(m.text()).not.toContain('Folder');
    m.unmount();
  });

  it('with the option enabled, a new folder becomes the context and raises the scanning note', async () => {
    const api = stubApi({ 'GET /settings': { folder_import_enabled: true }, 'POST /source/add': { name: 'Pond' } });
    vi.stubGlobal('__shellInvoke', undefined);
    const window = await import('../src/shell/window');
    const invoke = vi.spyOn(window, 'invoke').mockResolvedValue('/photos/Pond');
    const deps = { client: { invalidateQueries: vi.fn() } as never, t, alert: vi.fn(), toast: vi.fn(), onNewCatalog: vi.fn() };
    const m = await mount(<AddMenu deps={deps} onClose={() => undefined} />);
    await settle(() => m.text().includes('Folder'), 'the folder option');
    await m.click([...m.host.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Folder'))!);
    await settle(() => useActivity.getState().contextCatalog === 'Pond', 'the new context');
    expect(api.posts('/source/add')[0].body).toEqual({ path: '/photos/Pond' });
    expect(invoke).toHaveBeenCalledWith('pick_folder');
    const { useScanningNote } = await import('../src/sources/scanningNote');
    expect(useScanningNote.getState().active).toBe(true);
    m.unmount();
  });
});

describe('panel', () => {
  const Panel = () => <SourcesPanel bc={useBatchControl()} />;

  it('reads "All sources" with no source at all and highlights the add button', async () => {
    stubApi({ 'GET /catalogs': { catalogs: [] } });
    const m = await mount(<Panel />);
    await settle(() => m.text().includes('0 sources'), 'the count');
    expect(m.host.querySelector('.sources-trigger')!.textContent).toContain('All sources');
    expect(m.host.querySelector('.add-btn.is-cta')).not.toBeNull();
    m.unmount();
  });

  it('lists the groups and shows UNC paths readably', async () => {
    stubApi({ 'GET /catalogs': { catalogs: SOURCES } });
    useActivity.setState({ contextCatalog: ALL_SOURCES });
    const m = await mount(<Panel />);
    await settle(() => m.text().includes('4 sources'), 'the sources');
    await m.click(m.host.querySelector('.sources-trigger'));
    const rows = [...m.host.querySelectorAll('.sources-list > li')].map((li) => (li.querySelector('.source-name')?.textContent ?? li.textContent)?.trim());
    expect(rows).toEqual(['All sources', 'Your sources', 'Birds', 'Main', 'Catalogues you can analyse', 'Old catalog', 'Loose photos']);
    expect(m.host.querySelector('[data-source=Birds] .source-path')!.textContent).toBe('\\\\srv\\photos\\Birds');
    // A panel of rows holding buttons: a dialog of buttons, not a menu of options.
    expect(await axeFaults(m.host)).toEqual([]);
    m.unmount();
  });

  it('removing the context source returns the views to all sources', async () => {
    const api = stubApi({ 'GET /catalogs': { catalogs: SOURCES }, 'POST /catalog/remove': { ok: true }, 'GET /health': { modelReady: true, bioclipReady: true } });
    useActivity.setState({ contextCatalog: 'Birds' });
    const m = await mount(<Panel />);
    await settle(() => m.text().includes('Actions'), 'the actions button');
    await m.click(m.button('Actions'));
    await m.click(m.button('Delete…'));
    expect(m.text()).toContain('Remove Birds from Wrenlo');
    await m.click(m.button('Remove'));
    await settle(() => api.posts('/catalog/remove').length === 1, 'the removal');
    await settle(() => useActivity.getState().contextCatalog === ALL_SOURCES, 'all sources');
    m.unmount();
  });

  it('a failed removal says so in a toast', async () => {
    stubApi({ 'GET /catalogs': { catalogs: SOURCES }, 'POST /catalog/remove': new Response('{"ok":false,"error":"busy"}', { status: 409 }) });
    useActivity.setState({ contextCatalog: 'Main' });
    const { PanelToast } = await import('../src/sources/toast');
    const m = await mount(
      <>
        <Panel />
        <PanelToast />
      </>,
    );
    await settle(() => m.text().includes('Actions'), 'the actions button');
    await m.click(m.button('Actions'));
    await m.click(m.button('Delete…'));
    await m.click(m.button('Remove'));
    await settle(() => m.text().includes('That did not work.'), 'the toast');
    expect(m.text()).not.toContain('busy');
    await m.click(m.button('Details'));
    expect(m.host.querySelector('.panel-toast .failure-details')?.textContent).toBe('busy');
    expect(useActivity.getState().contextCatalog).toBe(ALL_SOURCES);
    m.unmount();
  });
});
