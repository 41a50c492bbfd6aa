// A JPEG or PSD left unwritten by its switch: the confirmation's answer raises the notice once
// per kind; its buttons turn the switch on and rewrite the confirmed photos, or dismiss it for
// good. The onboarding's folder card says the same from the same table.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmDetection, runBatch } from '../src/identify/confirm';
import { WriteSkipNotice } from '../src/keywords/WriteSkipNotice';
import { resetWriteSkips, useWriteSkips } from '../src/keywords/writeSkips';
import { OnboardingSetup } from '../src/onboarding/OnboardingSetup';
import type { LightroomStepsProps } from '../src/onboarding/LightroomSteps';
import { IdentifyLayer } from '../src/app/IdentifyLayer';
import { closeLayer, openLayer, useNav } from '../src/nav/history';
import { mount as mountNode, settle, stubApi, testClient, type Mounted } from './support/stubApi';

// The layer's own workspace is not what these tests look at.
vi.mock('../src/identify/IdentifyWorkspace', () => ({ IdentifyWorkspace: () => <div className="workspace-stub" /> }));

// A notice left mounted would still hear the next test's confirmations.
const mounted: Mounted[] = [];
async function mount(node: Parameters<typeof mountNode>[0]) {
  const m = await mountNode(node);
  mounted.push(m);
  return m;
}

afterEach(() => {
  mounted.splice(0).forEach((m) => m.unmount());
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  resetWriteSkips();
  document.body.innerHTML = '';
});

const JPEG_TEXT = 'Keywords were not written into this JPEG file: “Write into JPEG files” is off. They stay in Wrenlo.';
const TURN_ON = 'Turn on and write the confirmed photos';
const skippedJpeg = { ok: true, fileSync: { status: 'none', target: 'none', skipped: 'jpeg' }, keywordsHeld: 0, validatedTaxonomy: null };

async function confirmOne(client = testClient(), id = 1) {
  await act(async () => void (await confirmDetection(client, { id, lrId: 'p' + id }, 'Vulpes vulpes', 'validated')));
}

describe('the skipped-write notice', () => {
  it('shows once for a JPEG left alone; its button turns the switch on and starts the rewrite', async () => {
    let jpegOn = false;
    const api = stubApi({
      'POST /detections/1/validate': skippedJpeg,
      'POST /detections/2/validate': skippedJpeg,
      'GET /settings': () => ({ auto_write_keywords_jpeg: jpegOn }),
      'POST /settings': () => {
        jpegOn = true;
        return { ok: true, restart_required: false };
      },
      'POST /keywords/rewrite/start': { ok: true, total: 2 },
    });
    const m = await mount(<WriteSkipNotice />);
    expect(m.text()).toBe('');
    await confirmOne(m.client);
    await settle(() => m.text().includes(JPEG_TEXT), 'the notice');
    await m.click(m.button(TURN_ON));
    await settle(() => m.text() === '', 'the notice closed');
    expect(api.posts('/settings').map((c) => c.body)).toEqual([{ auto_write_keywords_jpeg: true }]);
    expect(api.posts('/keywords/rewrite/start').map((c) => c.body)).toEqual([{}]);
    // Once per kind: the next skipped JPEG says nothing again.
    await confirmOne(m.client, 2);
    // Already offered: the answer queues nothing, so the notice has nothing to show.
    expect(useWriteSkips.getState().queue).toEqual([]);
    expect(m.text()).toBe('');
  });

  it('"Don’t show again" stores the dismissal; a stored dismissal or a switch already on shows nothing', async () => {
    const api = stubApi({
      'POST /detections/1/validate': skippedJpeg,
      'GET /settings': { write_notice_dismissed_jpeg: false },
      'POST /settings': { ok: true, restart_required: false },
    });
    const m = await mount(<WriteSkipNotice />);
    await confirmOne(m.client);
    await settle(() => m.text().includes(JPEG_TEXT), 'the notice');
    await m.click(m.button('Don’t show again'));
    await settle(() => m.text() === '', 'the notice closed');
    expect(api.posts('/settings').map((c) => c.body)).toEqual([{ write_notice_dismissed_jpeg: true }]);
    expect(api.posts('/keywords/rewrite/start')).toEqual([]);

    for (const settings of [{ write_notice_dismissed_jpeg: true }, { auto_write_keywords_jpeg: true }]) {
      mounted.splice(0).forEach((x) => x.unmount());
      resetWriteSkips();
      stubApi({ 'POST /detections/1/validate': skippedJpeg, 'GET /settings': settings });
      const quiet = await mount(<WriteSkipNotice />);
      await confirmOne(quiet.client);
      // The kind is queued; the notice closes it unseen once the settings say there is nothing to tell.
      await settle(() => useWriteSkips.getState().queue.length === 0, 'the kind closed unseen');
      expect(quiet.text()).toBe('');
    }
  });

  it('a batch names its kinds: a PSD left alone asks for the PSD switch; a refused rewrite says what to do', async () => {
    stubApi({
      'POST /detections/batch-validate': { ok: true, validated: 3, fileSync: { done: 1, pending: 0, target: 'sidecar', skipped: ['psd'] } },
      'GET /settings': {},
      'POST /settings': { ok: true, restart_required: false },
      'POST /keywords/rewrite/start': new Response('{"error":"hierarchical_off"}', { status: 409 }),
    });
    const m = await mount(<WriteSkipNotice />);
    await act(async () => void (await runBatch({ lr_ids: ['a', 'b', 'c'], species: 'Vulpes vulpes', state: 'validated' }, 3)));
    await settle(() => m.text().includes('Keywords were not written into this PSD file: “Write into Photoshop documents” is off.'), 'the PSD notice');
    await m.click(m.button(TURN_ON));
    await settle(() => m.text().includes('Settings ▸ Hierarchical Keywords ▸ “Rewrite…”'), 'the refusal');
  });
});

describe('the skipped-write notice beside the workspace', () => {
  it('shows inside the open workspace, above its scrim, and back in the notices column once it closed', async () => {
    stubApi({ 'POST /detections/1/validate': skippedJpeg, 'GET /settings': {} });
    useNav.setState({ keys: [], entries: {}, index: -1, layerClosing: null });
    const m = await mount(
      <>
        <aside className="column-under-test">
          <WriteSkipNotice />
        </aside>
        <IdentifyLayer />
      </>,
    );
    act(() => openLayer({}));
    await confirmOne(m.client);
    const panel = () => m.host.querySelector('.identify-panel')?.textContent ?? '';
    const column = () => m.host.querySelector('.column-under-test')?.textContent ?? '';
    await settle(() => panel().includes(JPEG_TEXT), 'the notice in the workspace');
    expect(column()).toBe('');
    act(() => closeLayer());
    await settle(() => column().includes(JPEG_TEXT), 'the notice in the column');
    expect(m.host.textContent?.split(JPEG_TEXT).length).toBe(2);
  });
});

describe('the onboarding folder card', () => {
  it('says what is written where under the default switches', async () => {
    stubApi({ 'GET /settings': { folder_import_enabled: true } });
    const props = { step: 'plugin', catalog: null, aiReady: true, detectorError: null, scopeLoading: false, onPluginChanged: () => undefined, onAddCatalog: () => undefined, onAnalyze: () => undefined } as LightroomStepsProps;
    const m = await mount(<OnboardingSetup {...props} />);
    await settle(() => m.text().includes('A folder on my disk'), 'folder choice');
    const card = [...m.host.querySelectorAll('.onb-choices button')][1];
    expect(card.querySelector('span')?.textContent).toBe(
      'Photos are read where they are. By default, keywords go: RAW: into an XMP sidecar · JPEG: into the file only with “Write into JPEG files” (Settings ▸ Sync ▸ General) · PSD: into the file only with “Write into Photoshop documents” (Settings ▸ Sync ▸ General) · TIFF, PNG: into an XMP sidecar',
    );
  });
});
