// "Send Metadata" says what reached the photo's file, in the workspace's toast and in the viewer's
// palette: "Metadata sent" with the file line of the answer, and "Sent" only for a write that did
// not fail or wait on the user's consent.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NoticeProvider } from '../src/app/NoticeProvider';
import type { Shot } from '../src/collection/shots';
import { Viewer } from '../src/collection/Viewer';
import { fileLine } from '../src/identify/confirm';
import { IdentifyWorkspace } from '../src/identify/IdentifyWorkspace';
import { useWorkspaceToast } from '../src/identify/toast';
import { resetWorkspaceForTests } from '../src/identify/workspaceStore';
import { workspaceHistory } from '../src/identify/history';
import { resetRerankingForTests } from '../src/lists/api';
import { defaultEntry } from '../src/nav/entry';
import { mount, settle, stubApi, type Mounted, type Routes } from './support/stubApi';
import { detectionsRoute, QUEUE1 } from './support/queueFixture';

const SIDECAR = { target: 'sidecar', available: true, pending: false, consent: false };

interface Case {
  answer: unknown;
  message: string;
  line: string | null;
  /** How long the workspace shows it. */
  ms: number;
  sent: boolean;
  /** The file line's icon: a check for what reached the file, a clock for what waits or failed. */
  icon: 'check' | 'clock' | null;
  /** The photo's file-sync state and the badge it gives, when not the writable sidecar's. */
  sync?: unknown;
  badge?: string;
}

const CASES: [string, Case][] = [
  ['written', { answer: { ok: true, fileSync: { status: 'written', target: 'sidecar' } }, message: 'Metadata sent', line: 'XMP sidecar updated', ms: 3200, sent: true, icon: 'check' }],
  ['pending', { answer: { ok: true, fileSync: { status: 'pending', target: 'sidecar' } }, message: 'Metadata sent', line: 'XMP sidecar update pending', ms: 3200, sent: true, icon: 'clock' }],
  ['failed', { answer: { ok: true, fileSync: { status: 'failed', target: 'sidecar' } }, message: 'Metadata sent', line: 'XMP sidecar not written', ms: 3200, sent: false, icon: 'clock' }],
  [
    'consent',
    { answer: { ok: true, fileSync: { status: 'consent', target: 'image' } }, message: 'Metadata sent', line: 'Allow writing into image files in Settings to update this photo', ms: 5000, sent: false, icon: 'clock' },
  ],
  [
    'consent for a JPEG with writing into JPEG files off',
    {
      sync: { target: 'none', available: false, pending: false, consent: 'jpeg' },
      badge: 'IMG',
      answer: { ok: true, fileSync: { status: 'consent', target: 'image' } },
      message: 'Metadata sent',
      line: 'Allow writing into image files in Settings to update this photo',
      ms: 5000,
      sent: false,
      icon: 'clock',
    },
  ],
  ['not written', { answer: { ok: true, fileSync: { status: 'none', target: 'none' } }, message: 'Metadata sent', line: null, ms: 2200, sent: true, icon: null }],
  ['a failed request', { answer: new Response('{"error":"db"}', { status: 500 }), message: 'Could not send the metadata', line: null, ms: 2200, sent: false, icon: null }],
];

/** A route's answer: a failed response is answered afresh at each call. */
const answering = (answer: unknown) => (answer instanceof Response ? () => answer.clone() : answer);
const sendButton = (m: Mounted) => m.host.querySelector('.send-metadata') as HTMLButtonElement | null;
/** The button's own words, without its badge. */
const buttonWords = (m: Mounted) => sendButton(m)?.firstChild?.textContent?.trim();
/** The icon drawn before a file line inside `el`, by its name. */
const lineIcon = (el: Element | null) => {
  const icons = [...(el?.querySelectorAll('svg.icon') ?? [])].map((i) => [...i.classList].find((c) => c.startsWith('icon-'))?.slice(5));
  return icons.length ? icons.join(' ') : null;
};

beforeEach(() => {
  resetWorkspaceForTests();
  resetRerankingForTests();
  workspaceHistory.undo = [];
  workspaceHistory.redo = [];
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  useWorkspaceToast.setState({ toast: null });
  document.body.innerHTML = '';
});

describe('the file line of an answer', () => {
  it.each([
    ['written', 'sidecar', { key: 'identify.syncedXmp', pending: false }],
    ['written', 'image', { key: 'identify.syncedImage', pending: false }],
    ['sent', 'lightroom', { key: 'identify.syncedLr', pending: false }],
    ['pending', 'lightroom', { key: 'identify.pendingLr', pending: true }],
    ['failed', 'image', { key: 'identify.failedImage', pending: true }],
    ['consent', 'image', { key: 'identify.consentImage', pending: true }],
    ['none', 'sidecar', null],
    ['written', 'none', null],
  ])('status %s to %s reads %j', (status, target, want) => expect(fileLine({ status, target })).toEqual(want));
});

describe('Send Metadata in the identification workspace', () => {
  it.each(CASES)('after %s shows its message and file line for its time', async (_, c) => {
    const api = stubApi({ 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {}, 'GET /stacks': { enabled: false, stacks: [] }, 'GET /images/A/file-sync': c.sync ?? SIDECAR, 'POST /detections/1/keywords': answering(c.answer) });
    const m = await mount(<IdentifyWorkspace entry={{ ...defaultEntry(), identify: true }} />);
    await settle(() => sendButton(m)?.querySelector('.badge')?.textContent === (c.badge ?? 'XMP'), 'Send Metadata with its badge');
    // The toast's own timer on a clock the test moves; everything else keeps running.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], shouldAdvanceTime: true });
    let shownAt = -1;
    const stop = useWorkspaceToast.subscribe((s) => void (s.toast && shownAt < 0 && (shownAt = Date.now())));
    await m.click(sendButton(m));
    await settle(() => !!m.host.querySelector('.workspace-toast'), 'the toast');
    stop();
    expect(api.posts('/detections/1/keywords')).toHaveLength(1);
    const toast = m.host.querySelector('.workspace-toast')!;
    expect(toast.firstChild?.textContent?.trim()).toBe(c.message);
    expect(toast.querySelector('.toast-line')?.textContent ?? null).toBe(c.line);
    expect(lineIcon(toast)).toBe(c.icon);
    expect(buttonWords(m)).toBe(c.sent ? '✓ Sent' : 'Send Metadata');
    act(() => void vi.advanceTimersByTime(shownAt + c.ms - 1 - Date.now()));
    expect(m.host.querySelector('.workspace-toast')).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(m.host.querySelector('.workspace-toast')).toBeNull();
    m.unmount();
  });
});

describe('Send Metadata in the viewer\'s palette', () => {
  const shot: Shot = { lrId: 'P1', thumbVersion: 1, displayVersion: 1, detectionId: 7, sci: 'Pica pica', species: 'Pica pica', confirmed: false };
  const magpie = { label: 'Pica pica', commonName: 'Eurasian Magpie', confidence: 0.9, catalogId: 6, taxonomy: { genus: 'Pica', species: 'pica' } };
  const routes = (answer: unknown, sync: unknown = SIDECAR): Routes => ({
    'GET /detections': { detections: [{ id: 7, imageId: 1, lrId: 'P1', state: 'to_review', candidates: [magpie] }] },
    'GET /settings': {},
    'GET /images/P1/file-sync': sync,
    'GET /stacks': { enabled: false, stacks: [] },
    'POST /taxonomy/common-names': { names: {} },
    'POST /detections/7/keywords': answer,
  });

  it.each(CASES)('after %s says its message and file line', async (_, c) => {
    localStorage.setItem('wrenlo-lb-info-open', '1');
    const api = stubApi(routes(answering(c.answer), c.sync));
    const m = await mount(
      <NoticeProvider>
        <Viewer list={[shot]} at={0} onMove={() => undefined} onClose={() => undefined} onReread={() => undefined} />
      </NoticeProvider>,
    );
    await settle(() => sendButton(m)?.querySelector('.badge')?.textContent === (c.badge ?? 'XMP'), 'Send Metadata in the palette');
    await m.click(sendButton(m));
    await settle(() => !!m.host.querySelector('.notice-message'), 'the notice');
    expect(api.posts('/detections/7/keywords')).toHaveLength(1);
    expect(m.host.querySelector('.notice-message')?.textContent).toBe(c.line ? c.message + '\n' + c.line : c.message);
    expect(lineIcon(m.host.querySelector('.notice-message'))).toBe(c.icon);
    expect(buttonWords(m)).toBe(c.sent ? '✓ Sent' : 'Send Metadata');
    m.unmount();
  });
});
