import { afterEach, describe, expect, it, vi } from 'vitest';
import { speciesCounts } from '../src/identify/info/ExploreSummary';
import { InfoPanel } from '../src/identify/info/InfoPanel';
import { capturedText, dopTitleKey, exposureText, focalText, fullPath, infoSections } from '../src/identify/info/photoInfo';
import type { DetectionRow } from '../src/identify/queue';
import { revealItems } from '../src/identify/stage/reveal';
import { mount, settle, stubApi } from './support/stubApi';

const row = (over: Partial<DetectionRow>): DetectionRow => ({ id: 1, imageId: 1, lrId: 'A', state: 'to_review', candidates: [], ...over });

describe('photo facts', () => {
  it('leaves out empty rows and empty sections', () => {
    const sections = infoSections({ lrId: 'A', filename: 'A.NEF', dir: '  ', cameraMake: 'Nikon', cameraModel: 'Z 9', lens: '', capturedAt: '2024-05-01T07:12:30.123Z' });
    expect(sections.map((s) => [s.key, s.rows.map((r) => r.key + '=' + r.value)])).toEqual([
      ['info.sec.file', ['info.fileName=A.NEF']],
      ['info.sec.shot', ['info.captured=2024-05-01 07:12:30', 'info.camera=Nikon Z 9']],
    ]);
  });

  it.each([
    ['\\\\?\\C:\\Photos', 'a.jpg', 'C:\\Photos\\a.jpg'],
    ['\\\\?\\UNC\\nas\\share', 'b.jpg', '\\\\nas\\share\\b.jpg'],
    ['/home/me/photos', 'c.jpg', '/home/me/photos/c.jpg'],
    ['/home/me/photos/', 'd.jpg', '/home/me/photos/d.jpg'],
  ])('folder %s with %s reads %s', (dir, name, want) => expect(fullPath(dir, name)).toBe(want));

  it('writes the focal length with one decimal and the exposure from what is known', () => {
    expect(focalText(400)).toBe('400.0 mm');
    expect(focalText(0)).toBeNull();
    expect(exposureText({ aperture: 'f/5.6', shutterSpeed: '1/2000', iso: '800' })).toBe('f/5.6 · 1/2000 · ISO 800');
    expect(exposureText({ aperture: null, shutterSpeed: '', iso: null })).toBeNull();
    expect(capturedText('2024-05-01T07:12:30')).toBe('2024-05-01 07:12:30');
  });

  it.each([
    [{ dop: true, dxoPending: true, dxoFrame: true }, 'info.sidecarDopPending'],
    [{ dop: true, dxoFrame: true }, 'info.sidecarDopRendered'],
    [{ dop: true }, 'info.sidecarDopNotRendered'],
  ])('sidecars %j are titled %s', (sc, key) => expect(dopTitleKey(sc)).toBe(key));

  it('counts the species of a photo, unidentified ones apart', () => {
    const dets = [
      row({ id: 1, state: 'validated', validatedSpecies: 'Pica pica' }),
      row({ id: 2, candidates: [{ label: 'Pica pica', confidence: 0.8 }] }),
      row({ id: 3, candidates: [{ label: 'Corvus corax', confidence: 0.6, commonName: 'Raven' }] }),
      row({ id: 4 }),
    ];
    const got = speciesCounts(dets);
    expect(got.species.map((s) => [s.sci, s.count])).toEqual([
      ['Pica pica', 2],
      ['Corvus corax', 1],
    ]);
    expect(got.species[1].name).toBe('Raven');
    expect(got.unidentified).toBe(1);
  });
});

describe('reveal items', () => {
  it.each([
    ['lr-1', true, ['identify.showInLightroom', 'identify.showInPhotoLab', 'identify.revealInFileManager']],
    ['lr-1', false, ['identify.showInLightroom', 'identify.revealInFileManager']],
    ['fs:/p/a.jpg', true, ['identify.showInPhotoLab', 'identify.revealInFileManager']],
    ['ap:x', true, ['identify.openInPhotos']],
    ['gp:x', false, ['identify.showInGooglePhotos']],
    ['lc:x', false, ['identify.openInLrCloud']],
    ['hv:x', true, []],
  ])('%s (DxO sidecar %s) offers %j', (lrId, dop, keys) => {
    expect(revealItems(lrId, { dop, openInLr: () => undefined }).map((i) => i.key)).toEqual(keys);
  });

  it('sends each source its own reveal request', async () => {
    const api = stubApi({ 'POST /source/google/reveal': { ok: true }, 'POST /photo/open-in-photolab': { ok: true } });
    revealItems('gp:x', { dop: false, openInLr: () => undefined })[0].run();
    revealItems('fs:/a.jpg', { dop: true, openInLr: () => undefined })[0].run();
    await settle(() => api.calls.length === 2, 'two requests');
    expect(api.posts('/source/google/reveal')[0].body).toEqual({ lr_id: 'gp:x' });
    expect(api.posts('/photo/open-in-photolab')[0].body).toEqual({ lr_id: 'fs:/a.jpg' });
    vi.unstubAllGlobals();
  });
});

describe('information panel', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.innerHTML = '';
  });

  it('shows the sections, the sidecars and the full path with its reveal menu', async () => {
    const api = stubApi({
      'GET /browse-shots': { shots: [{ lrId: 'fs:/p/B.jpg', filename: 'B.jpg', dir: '/p', cameraModel: 'Z 9', lens: '600mm', iso: '800', catalog: 'Main' }] },
      'GET /photo-sidecars': { xmp: true, dop: true, dxoFrame: false, dxoPending: true },
      'POST /thumbnail/fs%3A%2Fp%2FB.jpg/reveal': { ok: true },
    });
    const m = await mount(<InfoPanel lrId="fs:/p/B.jpg" onOpenInLr={() => undefined} />);
    await settle(() => m.text().includes('600mm') && m.text().includes('XMP'), 'facts');
    expect(api.calls.find((c) => c.path.startsWith('/browse-shots'))?.path).toBe('/browse-shots?ids=fs%3A%2Fp%2FB.jpg&animals=all');
    expect(m.host.querySelector('.chip.dop')?.getAttribute('title')).toBe('DxO PhotoLab sidecar, rendering pending');
    expect(m.host.querySelector('.info-path code')?.textContent).toBe('/p/B.jpg');
    expect(m.text()).not.toContain('little or no shooting information');
    await m.click(m.button('Show…'));
    await m.click(m.button('Open in DxO PhotoLab'));
    await m.click(m.button('Show…'));
    await m.click(m.button('Show in file manager'));
    await settle(() => api.posts('/thumbnail/').length === 1, 'reveal');
    m.unmount();
  });

  it.each([
    ['an unknown photo', { shots: [] }, 'This photo is not in the library'],
    ['a photo with two facts', { shots: [{ lrId: 'A', filename: 'A.NEF', catalog: 'Main' }] }, 'little or no shooting information'],
    ['a failed read', new Response('{"error":"db"}', { status: 500 }), 'Could not read the photo'],
    ['a build without the route', undefined, 'Not available in this build'],
  ])('says so for %s', async (_what, answer, text) => {
    stubApi(answer === undefined ? { 'GET /photo-sidecars': {} } : { 'GET /browse-shots': answer, 'GET /photo-sidecars': {} });
    const m = await mount(<InfoPanel lrId="A" onOpenInLr={() => undefined} />);
    await settle(() => m.text().includes(text), text);
    m.unmount();
  });
});
