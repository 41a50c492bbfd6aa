import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { frontier, linkPath, placeRadial, radialSize, ringLevel, startPoints } from '../src/tree/radial';
import { wordMatch } from '../src/tables/normalise';
import { buildNodes, cascadeOffsets, rowsInView, stripHeight, initialFolds, matchingPlaces, placeSearchQuery, rowFromDetection, rowPath, searchNodes, SEP, stripPhotos, taxonomyCsv, treeQuery, visibleNodes, type BranchPhoto, type TreeRow } from '../src/tree/tree';

const raven: TreeRow = {
  kingdom: 'Animalia', phylum: 'Chordata', className: 'Aves', orderName: 'Passeriformes', family: 'Corvidae', genus: 'Corvus', speciesName: 'Corvus corax', vCount: 2, uvCount: 1,
};

describe('tree rows and nodes', () => {
  it('places a raven on the simple path and on seven extended levels', () => {
    expect(rowPath(raven, 'simple').map(([, n]) => n)).toEqual(['bird', 'Passeriformes', 'Corvidae', 'Corvus corax']);
    expect(rowPath(raven, 'extended')).toHaveLength(7);
    expect(rowPath({ ...raven, phylum: null }, 'extended').map(([r]) => r)).not.toContain('phylum');
  });

  it('makes a row from a detection: confirmed species without parenthesis, counts by state', () => {
    const tax = { kingdom: 'Animalia', class: 'Aves', genus: 'Pica', species: 'pica' };
    expect(rowFromDetection({ state: 'validated', validatedSpecies: 'Pica pica (Magpie)', candidates: [{ taxonomy: tax }] })).toMatchObject({ genus: 'Pica', speciesName: 'Pica pica', vCount: 1, uvCount: 0 });
    expect(rowFromDetection({ state: 'to_review', candidates: [{ taxonomy: tax }] })).toMatchObject({ speciesName: 'Pica pica', vCount: 0, uvCount: 1 });
    expect(rowFromDetection({ state: 'to_review', candidates: [] })).toBeNull();
  });

  it('sums counts and species up the branches, in path order, groups named in English', () => {
    const nodes = buildNodes([raven, { ...raven, speciesName: 'Corvus corone', vCount: 0, uvCount: 4 }], 'simple');
    expect(nodes.map((n) => n.path.split(SEP).pop())).toEqual(['bird', 'Passeriformes', 'Corvidae', 'Corvus corax', 'Corvus corone']);
    expect(nodes[0]).toMatchObject({ common: 'Birds', v: 2, uv: 5, speciesCount: 2, childCount: 1 });
  });

  it('folds depth 2 and below at first; a status filter hides branches without such detections', () => {
    const nodes = buildNodes([raven, { ...raven, orderName: 'Anseriformes', family: 'Anatidae', speciesName: 'Anas platyrhynchos', vCount: 0, uvCount: 1 }], 'simple');
    const folds = initialFolds(nodes);
    expect(visibleNodes(nodes, folds, '').map((n) => n.depth)).toEqual([0, 1, 2, 1, 2]);
    expect(visibleNodes(nodes, new Set(), 'validated').map((n) => n.name)).toEqual(['bird', 'Passeriformes', 'Corvidae', 'Corvus corax']);
  });

  it('search shows matches and their ancestors', () => {
    const nodes = buildNodes([raven, { ...raven, family: 'Paridae', speciesName: 'Parus major' }], 'simple');
    const r = searchNodes(nodes, 'parus MAJ', () => null);
    expect(r.matches.map((n) => n.name)).toEqual(['Parus major']);
    expect(r.shown.map((n) => n.name)).toEqual(['bird', 'Passeriformes', 'Paridae', 'Parus major']);
  });

  it('carries the minimum confidence as ident_conf, after the scope', () => {
    expect(treeQuery('catalog=Main', {}, 40)).toBe('catalog=Main&ident_conf=0.4');
    expect(treeQuery(null, { catalog: 'A', from: '2024-01-01', counts: 'individuals=%3E%3D%3A2' }, 0)).toBe('catalog=A&from=2024-01-01&individuals=%3E%3D%3A2');
  });
});

// A box confirmed as a Great Tit whose first suggestion was a Wild Cat: it belongs under the birds.
const wildcat = { label: 'Felis silvestris', taxonomy: { kingdom: 'Animalia', phylum: 'Chordata', class: 'Mammalia', order: 'Carnivora', family: 'Felidae', genus: 'Felis', species: 'silvestris' } };
const greatTit = { label: 'Parus major', taxonomy: { kingdom: 'Animalia', phylum: 'Chordata', class: 'Aves', order: 'Passeriformes', family: 'Paridae', genus: 'Parus', species: 'major' } };
// As the server stores it for a confirmed species.
const TIT_TAXONOMY = '{"class":"Aves","family":"Paridae","genus":"Parus","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"Parus major"}';
const TIT_RANKS = { kingdom: 'Animalia', phylum: 'Chordata', className: 'Aves', orderName: 'Passeriformes', family: 'Paridae', genus: 'Parus', speciesName: 'Parus major' };
const CAT_RANKS = { kingdom: 'Animalia', phylum: 'Chordata', className: 'Mammalia', orderName: 'Carnivora', family: 'Felidae', genus: 'Felis', speciesName: 'Felis silvestris' };
const confirmedTit = { state: 'validated', validatedSpecies: 'Parus major (Great Tit)', validatedTaxonomy: TIT_TAXONOMY, candidates: [wildcat] };

describe('tree rows of a box confirmed against its first suggestion', () => {
  it.each([
    ['confirmed: its validated taxonomy', confirmedTit, { ...TIT_RANKS, vCount: 1, uvCount: 0 }],
    ['overridden: its validated taxonomy', { ...confirmedTit, state: 'overridden' }, { ...TIT_RANKS, vCount: 1, uvCount: 0 }],
    ['confirmed, no validated taxonomy: its candidate of that species', { state: 'validated', validatedSpecies: 'Parus major', candidates: [wildcat, greatTit] }, { ...TIT_RANKS, vCount: 1, uvCount: 0 }],
    [
      'confirmed, no ranks of its own: the genus from its name, the rest from the first suggestion',
      { state: 'validated', validatedSpecies: 'Parus major', candidates: [wildcat] },
      { ...CAT_RANKS, genus: 'Parus', speciesName: 'Parus major', vCount: 1, uvCount: 0 },
    ],
    ['to review: its first suggestion', { state: 'to_review', validatedTaxonomy: null, candidates: [wildcat, greatTit] }, { ...CAT_RANKS, vCount: 0, uvCount: 1 }],
  ])('%s', (_, d, want) => expect(rowFromDetection(d)).toEqual(want));

  it('counts the confirmed box under the birds, and the export lists its ranks', () => {
    const rows = [confirmedTit, { state: 'to_review', candidates: [wildcat] }].map(rowFromDetection).filter((r): r is TreeRow => r !== null);
    const classes = buildNodes(rows, 'extended').filter((n) => n.rank === 'class').map((n) => [n.name, n.v, n.uv]);
    expect(classes).toEqual([
      ['Aves', 1, 0],
      ['Mammalia', 0, 1],
    ]);
    const [, line] = taxonomyCsv([{ ...confirmedTit, lrPath: '/p/tit.jpg' }]).slice(1).split('\n');
    expect(line).toBe('"Animalia","Chordata","Aves","Passeriformes","Paridae","Parus","Parus major","validated","/p/tit.jpg","","","","","tit.jpg"');
  });
});

describe('cascade rows', () => {
  it.each([
    [8, 46],
    [9, 84],
    [64, 160],
    [65, 160],
    [3, 46],
  ])('a strip of %i photos is %i px', (n, h) => expect(stripHeight(n)).toBe(h));

  it('stacks 48 px rows and 60 px leaves scaled, with 9 px gaps and open strips', () => {
    const nodes = buildNodes([raven], 'simple');
    const { tops, total } = cascadeOffsets(nodes, 1.25, (n) => (n.rank === 'family' ? 9 : null));
    expect(tops).toEqual([0, 69, 138, 291]);
    expect(total).toBe(291 + 75 + 9);
    expect(rowsInView(tops, [60, 60, 144, 75], 150, 100, 0)).toEqual([2, 2]);
  });
});

describe('search by place', () => {
  it('asks the tree with the matching places and the species matching by name', () => {
    const places = [{ place: 'Camargue', country: 'France' }, { place: 'Saintes-Maries', country: 'France' }, { place: 'Doñana', country: 'Spain' }];
    expect(matchingPlaces(places, 'fra', wordMatch)).toEqual(['Camargue', 'Saintes-Maries']);
    expect(matchingPlaces(places, 'maries', wordMatch)).toEqual(['Saintes-Maries']);
    const nodes = buildNodes([raven, { ...raven, speciesName: 'Corvus corone' }], 'simple');
    const corvidae = nodes.filter((n) => n.name === 'Corvidae');
    const q = new URLSearchParams(placeSearchQuery('catalog=A', ['Camargue', 'Doñana'], corvidae, nodes)!);
    expect([q.get('catalog'), q.get('text_places'), q.get('species')]).toEqual(['A', 'Camargue|Doñana', 'Corvus corax|Corvus corone']);
    expect(placeSearchQuery('', [], corvidae, nodes)).toBeNull();
  });
});

describe('radial layout', () => {
  it('puts the ring at the grandchildren of a focus with a single child', () => {
    const rows = ['a', 'b', 'c'].map((s) => ({ ...raven, speciesName: 'Corvus ' + s }));
    const nodes = buildNodes(rows, 'simple');
    const order = nodes.find((n) => n.name === 'Passeriformes')!;
    expect(ringLevel(nodes, order)).toBe(2);
    expect(frontier(nodes, order, 2).map((n) => n.name)).toEqual(['Corvus a', 'Corvus b', 'Corvus c']);
    const placed = placeRadial(nodes, order, radialSize(600, 600, true, 3, 10));
    const family = placed.find((p) => p.node.name === 'Corvidae')!;
    const kids = placed.filter((p) => p.node.parentPath === family.node.path).map((p) => p.angle);
    expect(family.angle).toBeCloseTo((kids[0] + kids[2]) / 2);
  });

  it('shrinks the medal for 200 frontier nodes in 600 px and drops labels below 9 px', () => {
    const few = radialSize(600, 600, false, 6, 12);
    const many = radialSize(600, 600, false, 200, 12);
    expect(few.font).not.toBeNull();
    expect(many.medal).toBeLessThan(few.medal);
    expect(many.ring + 8 + many.medal).toBeLessThanOrEqual(600 / 2 - 6);
    expect(many.font).toBeNull();
  });

  it('draws links as an arc then a line, straight when the angles agree', () => {
    expect(linkPath(10, 0, 20, 0)).toBe('M0.00,-10.00L0.00,-20.00');
    expect(linkPath(10, 0, 20, Math.PI / 2)).toBe('M0.00,-10.00A10.00,10.00 0 0 1 10.00,-0.00L20.00,-0.00');
  });
});

describe('changing layout', () => {
  it.each([
    { path: ['Aves', 'Corvidae'], at: { x: 2, y: 2 }, why: 'where it was drawn' },
    { path: ['Aves', 'Corvidae', 'Corvus corax'], at: { x: 2, y: 2 }, why: 'out of its nearest drawn ancestor' },
    { path: ['Mammalia', 'Canidae'], at: { x: 0, y: 0 }, why: 'at the fallback when no ancestor was drawn' },
  ])('a branch starts $why', ({ path, at }) => {
    const drawn = new Map([['Aves', { x: 1, y: 1 }], ['Aves' + SEP + 'Corvidae', { x: 2, y: 2 }]]);
    expect(startPoints([path.join(SEP)], drawn, { x: 0, y: 0 }).get(path.join(SEP))).toEqual(at);
  });
});

describe('photo strips', () => {
  const photo = (lrId: string, toReview: boolean, focus: string[]): BranchPhoto => ({ lrId, catalog: null, thumbVersion: 0, aesthetics: 0, toReview, confirmed: !toReview, focus });
  const all = [photo('sharp-done', false, ['sharp']), photo('soft-todo', true, ['soft', 'sharp']), photo('unmeasured', true, [])];
  it.each([
    { status: '', focus: '', kept: ['sharp-done', 'soft-todo', 'unmeasured'] },
    { status: 'to_review', focus: '', kept: ['soft-todo', 'unmeasured'] },
    { status: '', focus: 'sharp', kept: ['sharp-done', 'soft-todo'] },
    { status: 'validated', focus: 'soft', kept: [] },
    { status: '', focus: 'blurry', kept: [] },
  ] as const)('status "$status" and sharpness "$focus" keep $kept', ({ status, focus, kept }) => {
    expect(stripPhotos(all, status, focus).map((p) => p.lrId)).toEqual(kept);
  });
});

describe('taxonomy.csv', () => {
  it('starts with the byte-order mark, quotes every value and doubles inner quotes', () => {
    const text = taxonomyCsv([
      {
        state: 'validated',
        validatedSpecies: 'CORVUS Corax (Raven)',
        lrPath: '/photos/"best" été.NEF',
        bboxX: 0.1234,
        bboxY: 0.5,
        bboxW: 0.25,
        bboxH: 0.125,
        candidates: [{ taxonomy: { kingdom: 'Animalia', class: 'Aves', order: 'Passeriformes', family: 'Corvidae', genus: 'corvus', species: 'corax' } }],
      },
    ]);
    expect(text.charCodeAt(0)).toBe(0xfeff);
    const [head, line] = text.slice(1).split('\n');
    expect(head).toBe('kingdom,phylum,className,orderName,family,genus,speciesName,state,path,x%,y%,w%,h%,filename');
    expect(line).toBe('"Animalia","","Aves","Passeriformes","Corvidae","Corvus","Corvus corax","validated","/photos/""best"" été.NEF","12.3","50.0","25.0","12.5","""best"" été.NEF"');
  });
});

describe('tree of life screen', () => {
  it('builds from the detection feed when GET /tree is not in this build, folded below depth 2', async () => {
    const { TreeOfLife } = await import('../src/tree/TreeOfLife');
    const { mount, settle, stubApi } = await import('./support/stubApi');
    const tax = { kingdom: 'Animalia', phylum: 'Chordata', class: 'Aves', order: 'Passeriformes', family: 'Corvidae', genus: 'Corvus', species: 'corax' };
    const api = stubApi({ 'GET /detections': { detections: [{ lrId: 'A', state: 'validated', validatedSpecies: 'Corvus corax', candidates: [{ taxonomy: tax }] }] } });
    const m = await mount(<TreeOfLife />);
    await settle(() => m.text().includes('Chordata'), 'the tree from the feed');
    expect(api.calls.some((c) => c.path.startsWith('/detections?fields=tree'))).toBe(true);
    expect(m.text()).not.toContain('Corvus corax');
    m.unmount();
  });

  it('shares the catalog list in the form the rest of the page reads it', async () => {
    const { TreeOfLife } = await import('../src/tree/TreeOfLife');
    const { mount, settle, stubApi } = await import('./support/stubApi');
    stubApi({ 'GET /catalogs': { catalogs: [{ name: 'Main', reachable: true }] }, 'GET /tree': { rows: [] } });
    const m = await mount(<TreeOfLife searchBar={false} />);
    await settle(() => m.client.getQueryData(['catalogs']) !== undefined, 'the catalog list');
    expect(m.client.getQueryData(['catalogs'])).toEqual([{ name: 'Main', reachable: true }]);
    m.unmount();
  });
});

describe('tree of life screen: strips and layouts', () => {
  const tax = { kingdom: 'Animalia', phylum: 'Chordata', class: 'Aves', order: 'Passeriformes', family: 'Corvidae', genus: 'Corvus', species: 'corax' };
  const det = (lrId: string, focus: string) => ({ lrId, state: 'to_review', validatedSpecies: 'Corvus corax', focusLabelAdvanced: focus, aesthetics: 1, candidates: [{ taxonomy: tax }] });

  it('previews a strip photo on hover, offers its menu on a right click, and keeps only the sharpness asked', async () => {
    const { TreeOfLife, useTreeState } = await import('../src/tree/TreeOfLife');
    const { mount, settle, stubApi } = await import('./support/stubApi');
    stubApi({ 'GET /detections': { detections: [det('A', 'sharp'), det('B', 'blurry')] } });
    useTreeState.setState({ mode: 'simple', view: 'cascade', folded: new Set(), photoFocus: '', status: '' });
    const m = await mount(<TreeOfLife searchBar={false} />);
    await settle(() => m.text().includes('Corvus corax'), 'the species row');
    const row = [...m.host.querySelectorAll('li[data-rank="species"]')][0] as HTMLElement;
    await m.click(row.querySelector('button[aria-expanded]'));
    const thumbs = () => [...m.host.querySelectorAll('.tree-thumb:not(.more)')].map((b) => b.getAttribute('aria-label'));
    expect(thumbs().sort()).toEqual(['A', 'B']);

    const a = m.host.querySelector('.tree-thumb[aria-label="A"]')!;
    await act(async () => a.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));
    expect(m.host.querySelector('.tree-preview')).not.toBeNull();
    await act(async () => a.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 })));
    expect(m.host.querySelector('.tree-preview')).toBeNull();
    expect(m.host.querySelector('.photo-menu [role="menuitem"]')).not.toBeNull();
    await act(async () => document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    expect(m.host.querySelector('.photo-menu')).toBeNull();

    const select = [...m.host.querySelectorAll('select')].find((el) => el.querySelector('option[value="blurry"]'))!;
    await act(async () => {
      select.value = 'sharp';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(thumbs()).toEqual(['A']);
    m.unmount();
  });

  it("offers Lr only on a branch holding a catalog's photos and sends only those", async () => {
    const { TreeOfLife, useTreeState } = await import('../src/tree/TreeOfLife');
    const { mount, settle, stubApi } = await import('./support/stubApi');
    const { useActivity, idleActivity } = await import('../src/data/activity');
    const { useRelink } = await import('../src/sources/RelinkDialog');
    const magpie = { ...tax, genus: 'Pica', species: 'pica' };
    const api = stubApi({
      'GET /catalogs': { catalogs: [{ name: 'Main', reachable: true }, { name: 'Garden', kind: 'folder', path: '/g', reachable: false }] },
      'GET /detections': {
        detections: [
          { ...det('A', 'sharp'), catalog: 'Main' },
          { ...det('fp:/g/1.jpg', 'sharp'), catalog: 'Garden' },
          { lrId: 'fp:/g/2.jpg', catalog: 'Garden', state: 'to_review', validatedSpecies: 'Pica pica', aesthetics: 1, candidates: [{ taxonomy: magpie }] },
        ],
      },
    });
    useActivity.setState({ ...idleActivity, catalog: 'Main', connected: true });
    useTreeState.setState({ mode: 'simple', view: 'cascade', folded: new Set(), photoFocus: '', status: '' });
    const m = await mount(<TreeOfLife searchBar={false} />);
    await settle(() => m.text().includes('Pica pica'), 'the species rows');
    const lrOf = (name: string) => [...m.host.querySelectorAll('li[data-rank="species"]')].find((li) => li.textContent!.includes(name))!.querySelector<HTMLButtonElement>('button[title$="in Lightroom"]');
    expect(lrOf('Pica pica')).toBeNull();
    const corax = lrOf('Corvus corax')!;
    expect(corax.title).toBe('1 photo of Corvus corax in Lightroom');
    await m.click(corax);
    await settle(() => api.posts('/pending-action').length > 0, 'the selection sent');
    expect(api.posts('/pending-action').map((c) => (c.body as { lr_ids: string[] }).lr_ids)).toEqual([['A']]);
    expect(useRelink.getState().target).toBeNull();
    useActivity.setState({ ...idleActivity });
    m.unmount();
  });

  it('moves the branches from their cascade rows to the circle when the layout changes', async () => {
    const { TreeOfLife, useTreeState } = await import('../src/tree/TreeOfLife');
    const { mount, settle, stubApi } = await import('./support/stubApi');
    stubApi({ 'GET /detections': { detections: [det('A', 'sharp')] } });
    useTreeState.setState({ mode: 'simple', view: 'cascade', folded: new Set(), photoFocus: '', status: '' });
    const m = await mount(<TreeOfLife searchBar={false} />);
    await settle(() => m.text().includes('Corvus corax'), 'the cascade');
    const radialButton = [...m.host.querySelectorAll('.tree-head button')].find((b) => b.getAttribute('aria-pressed') === 'false')!;
    await m.click(radialButton);
    const place = () => (m.host.querySelector('g.tree-rnode') as SVGGElement | null)?.style.transform;
    const start = place();
    expect(start).toBeTruthy();
    await settle(() => place() !== start, 'the branches reaching the circle');
    expect(m.host.querySelector('.tree-link')?.getAttribute('style') ?? '').not.toContain('opacity: 0');
    m.unmount();
  });
});

describe('tree of life screen: a box confirmed against its first suggestion', () => {
  it("puts its photo on its species' branch of the server's tree", async () => {
    const { TreeOfLife, useTreeState } = await import('../src/tree/TreeOfLife');
    const { mount, settle, stubApi } = await import('./support/stubApi');
    stubApi({
      // The server files the box by its confirmed species.
      'GET /tree': { rows: [{ ...TIT_RANKS, vCount: 1, uvCount: 0 }, { ...CAT_RANKS, vCount: 0, uvCount: 1 }] },
      'GET /detections': { detections: [{ ...confirmedTit, lrId: 'A', aesthetics: 1 }, { lrId: 'B', state: 'to_review', aesthetics: 1, candidates: [wildcat] }] },
    });
    useTreeState.setState({ mode: 'simple', view: 'cascade', folded: new Set(), photoFocus: '', status: '' });
    const m = await mount(<TreeOfLife searchBar={false} />);
    const photosOf = (name: string) => [...m.host.querySelectorAll('li[data-rank="species"]')].find((li) => li.textContent!.includes(name))?.querySelector('button[aria-expanded]');
    await settle(() => !!photosOf('Felis silvestris'), 'the photos of the branches');
    expect(photosOf('Parus major')?.textContent).toContain('1');
    await m.click(photosOf('Parus major')!);
    expect([...m.host.querySelectorAll('.tree-thumb:not(.more)')].map((b) => b.getAttribute('aria-label'))).toEqual(['A']);
    m.unmount();
  });
});

describe('tree of life screen: group medals', () => {
  const row = (className: string, orderName: string, speciesName: string): TreeRow => ({
    kingdom: 'Animalia', phylum: 'Chordata', className, orderName, family: orderName + 'idae', genus: speciesName.split(' ')[0]!, speciesName, vCount: 1, uvCount: 0,
  });
  // One row per group.
  const rows = [
    row('Aves', 'Passeriformes', 'Corvus corax'),
    row('Mammalia', 'Carnivora', 'Vulpes vulpes'),
    row('Reptilia', 'Squamata', 'Lacerta agilis'),
    row('Amphibia', 'Anura', 'Rana temporaria'),
    row('Insecta', 'Lepidoptera', 'Vanessa atalanta'),
    row('Actinopterygii', 'Perciformes', 'Perca fluviatilis'),
  ];
  const medals = (host: HTMLElement, rank: string) =>
    [...host.querySelectorAll(`li[data-rank="${rank}"]`)].map((li) => {
      const img = li.querySelector('img.tree-medal');
      return [li.querySelector('.tree-name')?.textContent, img?.getAttribute('data-picture'), !!img?.getAttribute('src')];
    });

  // Branches come in name order; the amphibians share the reptiles' picture, other classes are sea life.
  it.each([
    ['simple', 'group', [['Amphibians', 'reptiles'], ['Birds', 'birds'], ['Insects', 'insects'], ['Mammals', 'mammals'], ['Marine Animals', 'sea'], ['Reptiles', 'reptiles']]],
    ['extended', 'class', [['Actinopterygii', 'sea'], ['Amphibia', 'reptiles'], ['Aves', 'birds'], ['Insecta', 'insects'], ['Mammalia', 'mammals'], ['Reptilia', 'reptiles']]],
  ] as const)('in %s mode every %s node wears its group picture, light then dark', async (mode, rank, expected) => {
    const { TreeOfLife, useTreeState } = await import('../src/tree/TreeOfLife');
    const { mount, settle, stubApi } = await import('./support/stubApi');
    stubApi({ 'GET /tree': { rows } });
    useTreeState.setState({ mode, view: 'cascade', folded: null, photoFocus: '', status: '' });
    document.documentElement.setAttribute('data-theme', 'light');
    const m = await mount(<TreeOfLife searchBar={false} />);
    await settle(() => m.host.querySelectorAll(`li[data-rank="${rank}"]`).length === 6, 'the six branches');
    expect(medals(m.host, rank)).toEqual(expected.map(([n, art]) => [n, 'fam-bw-' + art, true]));
    await act(async () => document.documentElement.setAttribute('data-theme', 'dark'));
    expect(medals(m.host, rank)).toEqual(expected.map(([n, art]) => [n, 'fam-dark-bw-' + art, true]));
    expect(m.host.querySelectorAll('li[data-rank="order"] img.tree-medal, li[data-rank="species"] img.tree-medal')).toHaveLength(0);
    m.unmount();
  });
});
