import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openThesaurusManager, useThesaurusOpen } from '../src/thesaurus/store';
import { ThesaurusManagerHost } from '../src/thesaurus/ThesaurusManager';
import { buildTree, connectorPath, defaultCollapsed, listRows, rowTop, type Leaf } from '../src/thesaurus/tree';
import { i18n } from '../src/i18n';
import { mount, settle, stubApi, type Call, type Routes } from './support/stubApi';

const mounted: { unmount: () => void }[] = [];
beforeEach(() => useThesaurusOpen.setState({ open: false }));
afterEach(() => {
  mounted.splice(0).forEach((m) => m.unmount());
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const leaf = (segments: string[], status: Leaf['status'], more: Partial<Leaf> = {}): Leaf => ({ pathKey: segments.join('|').toLowerCase(), segments, status, ...more });

describe('the thesaurus tree', () => {
  it('two leaves whose paths differ only in case or blanks share their parents, named by the first leaf', () => {
    const index = buildTree([leaf(['Birds', 'Tits', 'Great Tit'], 'resolved', { nodeId: 1 }), leaf([' birds ', 'TITS', 'Blue Tit'], 'unresolved')]);
    expect(index.top).toEqual(['birds']);
    const tits = index.nodes.get('birds|tits')!;
    expect(tits.name).toBe('Tits');
    expect(tits.children).toEqual(['birds|tits|blue tit', 'birds|tits|great tit']);
    expect([tits.all, tits.resolved, tits.unresolved]).toEqual([2, 1, 1]);
  });

  it('the "Manual" filter lists the matching leaves inside collapsed nodes; without a filter the folded nodes hide them', () => {
    const leaves = [leaf(['Animals', 'Birds', 'Tits', 'Coal Tit'], 'manual', { nodeId: 4 }), leaf(['Animals', 'Birds', 'Wren'], 'resolved', { nodeId: 5 }), leaf(['Plants', 'Oak'], 'unresolved')];
    const index = buildTree(leaves);
    const collapsed = defaultCollapsed(index);
    expect([...collapsed].sort()).toEqual(['animals|birds', 'animals|birds|tits']);
    expect(listRows(index, leaves, 'all', '', collapsed).map((r) => r.key)).toEqual(['animals', 'animals|birds', 'plants', 'plants|oak']);
    expect(listRows(index, leaves, 'manual', '', collapsed).map((r) => r.key)).toEqual(['animals', 'animals|birds', 'animals|birds|tits', 'animals|birds|tits|coal tit']);
    expect(listRows(index, leaves, 'all', 'wrén', collapsed).map((r) => r.key)).toEqual(['animals', 'animals|birds', 'animals|birds|wren']);
  });

  it('draws one connector per listed child: down from below its parent, a rounded corner, across to the row', () => {
    const leaves = [leaf(['A', 'B'], 'resolved', { nodeId: 1 })];
    const index = buildTree(leaves);
    const rows = listRows(index, leaves, 'all', '', new Set());
    const h = 32;
    expect(rowTop(1, h)).toBe(8 + 38);
    // Parent x = 10 + 0 × 26 + 14; from 8 + 32 = 40 down to the child's middle 46 + 16 = 62; radius 10.
    expect(connectorPath(rows, index, 0, 1, h)).toBe('M24 40V52Q24 62 34 62H36');
    expect(connectorPath(rows, index, 1, 1, h)).toBe('M24 40V52Q24 62 34 62H36');
    expect(connectorPath(rows, index, 0, 0, h)).toBe('');
  });
});

const LOADED = [leaf(['Birds', 'Great Tit'], 'resolved', { nodeId: 1, method: 'exact', scientific: 'Parus major' }), leaf(['Birds', 'Mystery'], 'unresolved', { suggestionNodeId: 2 })];

async function openManager(routes: Routes) {
  const api = stubApi({ 'GET /catalogs': { catalogs: [{ name: 'Main', kind: 'lightroom', path: '/photos/Main.lrcat' }] }, 'GET /taxonomy/1/profile': { id: 1, name: 'Parus major' }, 'GET /taxonomy/2/profile': { id: 2, name: 'Cyanistes caeruleus' }, ...routes });
  const m = await mount(<ThesaurusManagerHost />);
  mounted.push(m);
  act(() => openThesaurusManager());
  const row = (name: string) => [...m.host.querySelectorAll('[role="treeitem"]')].find((r) => r.querySelector('.thes-name')?.textContent === name) as HTMLElement;
  const save = () => m.button('Save');
  return { ...m, api, row, save };
}

describe('the thesaurus manager', () => {
  it('opens on GET "/thesaurus" and shows the tree as a tree of items', async () => {
    const m = await openManager({ 'GET /thesaurus': { ok: true, leaves: LOADED } });
    await settle(() => !!m.row('Great Tit'), 'the tree');
    expect(m.host.querySelector('[role="tree"]')).not.toBeNull();
    expect(m.text()).toContain('1 resolved');
    expect(m.text()).toContain('1 unresolved');
    expect(m.row('Birds').getAttribute('aria-expanded')).toBe('true');
  });

  it('a leaf brought back to its loaded state loses "Restore automatic" while the panel stays dirty', async () => {
    const m = await openManager({ 'GET /thesaurus': { ok: true, leaves: LOADED } });
    await settle(() => !!m.row('Great Tit'), 'the tree');
    await m.click(m.row('Great Tit'));
    expect(m.text()).toContain('Association: Automatic');
    expect(m.save().disabled).toBe(true);
    await m.click(m.button("Don’t map"));
    expect(m.text()).toContain('Association: Never written');
    expect(m.save().disabled).toBe(false);
    await m.click(m.button('Restore automatic'));
    expect(m.text()).toContain('Association: Automatic');
    expect(m.text()).not.toContain('Restore automatic');
    expect(m.save().disabled).toBe(false);
  });

  it('importing twice without saving keeps the second import as the originals', async () => {
    let n = 0;
    const imports = [
      { ok: true, firstImport: true, leaves: [leaf(['Birds', 'Wren'], 'unresolved')] },
      { ok: true, firstImport: false, stats: { added: 1, moved: 2 }, leaves: [leaf(['Birds', 'Wren'], 'resolved', { nodeId: 1, method: 'exact' })] },
    ];
    const m = await openManager({ 'GET /thesaurus': { ok: true, leaves: [] }, 'POST /thesaurus/import': () => imports[n++] });
    await settle(() => m.text().includes('Import your own thesaurus'), 'the empty state');
    const importFrom = async () => {
      await m.click(m.button('Import ▾'));
      await settle(() => !!m.host.querySelector('[role="menuitem"][title="/photos/Main.lrcat"]'), 'the catalog item');
      await m.click(m.host.querySelector('[role="menuitem"][title="/photos/Main.lrcat"]'));
    };
    await importFrom();
    await settle(() => m.text().includes('1 keywords imported. Check them, then Save.'), 'the first import');
    await importFrom();
    await settle(() => m.text().includes('1 keywords imported: 1 added, 0 removed, 2 moved, 0 manual mappings kept. Save to keep the changes.'), 'the second import');
    expect(m.api.posts('/thesaurus/import').map((c) => c.body)).toEqual([{ source: 'lrcat', catalog: 'Main' }, { source: 'lrcat', catalog: 'Main' }]);
    await m.click(m.row('Wren'));
    await m.click(m.button("Don’t map"));
    await m.click(m.button('Restore automatic'));
    expect(m.text()).toContain('Association: Automatic');
  });

  it('Save PUTs the leaves, re-reads "/thesaurus" and says the species are now written with the user’s paths', async () => {
    const stored: Leaf[][] = [LOADED];
    const m = await openManager({
      'GET /thesaurus': () => ({ ok: true, leaves: stored[stored.length - 1] }),
      'PUT /thesaurus': (c: Call) => (stored.push((c.body as { leaves: Leaf[] }).leaves), { ok: true }),
    });
    await settle(() => !!m.row('Mystery'), 'the tree');
    await m.click(m.row('Mystery'));
    expect(m.text()).toContain('Suggested:');
    await m.click(m.button('Associate'));
    expect(m.text()).toContain('Association: Manual');
    await m.click(m.save());
    await settle(() => m.text().includes('Saved. Confirmed species are now written with your keyword paths.'), 'the saved message');
    const put = m.api.calls.find((c) => c.method === 'PUT')!.body as { leaves: Leaf[] };
    expect(put.leaves[1]).toMatchObject({ pathKey: 'birds|mystery', status: 'manual', method: 'manual', nodeId: 2, form: null, scientific: null, warning: null });
    expect(m.api.calls.filter((c) => c.method === 'GET' && c.path === '/thesaurus')).toHaveLength(2);
    expect(m.save().disabled).toBe(true);
  });

  it('closing with unsaved changes asks first; "Discard" closes without saving', async () => {
    const m = await openManager({ 'GET /thesaurus': { ok: true, leaves: LOADED } });
    await settle(() => !!m.row('Great Tit'), 'the tree');
    await m.click(m.row('Great Tit'));
    await m.click(m.button("Don’t map"));
    await m.click(m.button('Close'));
    expect(m.text()).toContain('Unsaved changes.');
    await m.click(m.button('Keep editing'));
    expect(useThesaurusOpen.getState().open).toBe(true);
    await m.click(m.button('Close'));
    await m.click(m.button('Discard'));
    expect(useThesaurusOpen.getState().open).toBe(false);
    expect(m.api.calls.some((c) => c.method === 'PUT')).toBe(false);
  });

  const CATALOG_NOT_READ = 'The Lightroom catalog could not be read. Check that its file is still where the catalog settings say and that it can be read, then try again.';
  const LIBRARY_FAILED = "Wrenlo's library could not be read or written. Try again, and restart Wrenlo if it keeps failing.";
  it.each([
    [{ ok: false, error: 'lightroom_open_wal' }, 'Lightroom is holding this catalog open.', null],
    // The back end's sentences in the page's own words, without a technical text to show.
    [{ ok: false, error: CATALOG_NOT_READ }, 'The Lightroom catalog could not be read. Check that its file is still where', null],
    [{ ok: false, error: LIBRARY_FAILED }, 'Wrenlo’s library could not be read or written.', null],
    // Anything else: the page's sentence, the answer's text behind Details.
    [{ ok: false, error: 'odd_code' }, 'The keywords could not be read or saved. Try again', 'odd_code'],
    [new Response('{"error":"database is locked"}', { status: 500 }), 'The keywords could not be read or saved. Try again', 'database is locked'],
    [new Response('<html>', { status: 502 }), 'The keywords could not be read or saved. Try again', null],
  ])('a refused import shows its error and keeps the leaves: %o', async (answer, text, detail) => {
    const m = await openManager({ 'GET /thesaurus': { ok: true, leaves: LOADED }, 'POST /thesaurus/import': answer });
    await settle(() => !!m.row('Great Tit'), 'the tree');
    await m.click(m.button('Import ▾'));
    await settle(() => !!m.host.querySelector('[role="menuitem"][title]'), 'the catalog item');
    await m.click(m.host.querySelector('[role="menuitem"][title]'));
    await settle(() => m.host.querySelector('.thes-message.error')?.textContent?.includes(text) === true, 'the error');
    const details = m.host.querySelector<HTMLButtonElement>('.thes-message.error .failure-toggle');
    expect(details?.textContent ?? null).toBe(detail === null ? null : 'Details');
    if (details) {
      await m.click(details);
      expect(m.host.querySelector('.thes-message.error .failure-details')?.textContent).toBe(detail);
    }
    expect(m.row('Great Tit')).toBeTruthy();
    expect(m.button('Import ▾').disabled).toBe(false);
  });

  it('a French screen reads the back end’s sentence in French', async () => {
    await act(async () => void (await i18n.changeLanguage('fr')));
    try {
      const m = await openManager({ 'GET /thesaurus': { ok: false, error: LIBRARY_FAILED } });
      await settle(() => !!m.host.querySelector('.thes-message.error'), 'the error');
      expect(m.host.querySelector('.thes-message.error')?.textContent).toBe('La bibliothèque de Wrenlo n’a pas pu être lue ou écrite. Réessayez, et redémarrez Wrenlo si l’échec persiste.');
    } finally {
      await act(async () => void (await i18n.changeLanguage('en')));
    }
  });

  it('without a file chooser the import says so and still offers the catalogs', async () => {
    const m = await openManager({ 'GET /thesaurus': { ok: true, leaves: [] }, 'POST /shell/invoke': { ok: false, error: 'no display' } });
    await settle(() => m.text().includes('Import your own thesaurus'), 'the empty state');
    await m.click(m.button('Import ▾'));
    await m.click(m.button('CSV or keyword file…'));
    await settle(() => m.host.querySelector('[role="menu"]')?.textContent?.includes('The file chooser is not available here') === true, 'the text in the menu');
    await settle(() => !!m.host.querySelector('[role="menuitem"][title="/photos/Main.lrcat"]'), 'the catalogs still offered');
    expect(m.api.posts('/thesaurus/import')).toEqual([]);
  });

  it('the arrow keys walk the tree and fold a parent', async () => {
    const m = await openManager({ 'GET /thesaurus': { ok: true, leaves: LOADED } });
    await settle(() => !!m.row('Great Tit'), 'the tree');
    const tree = m.host.querySelector('[role="tree"]') as HTMLElement;
    const key = (k: string) => act(() => void tree.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
    key('ArrowDown');
    expect(m.row('Great Tit').classList.contains('focused')).toBe(true);
    key('Enter');
    expect(m.row('Great Tit').getAttribute('aria-selected')).toBe('true');
    key('ArrowLeft');
    key('ArrowLeft');
    expect(m.row('Birds').getAttribute('aria-expanded')).toBe('false');
    expect(m.row('Great Tit')).toBeUndefined();
  });
});
