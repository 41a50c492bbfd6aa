import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../src/i18n';
import { QuitDialog, RegateNotice, LrLinkNotice, MetaCatchupDialog, resetCatchupForTests } from '../src/notices/AppNotices';
import { useShellState } from '../src/app/shellState';
import { installEscapeKey } from '../src/nav/escape';
import { PHOTO_MAX_BYTES, preparePhoto, type Decoder } from '../src/notices/photo';
import { ReliefInvite, INVITE_DONE_KEY } from '../src/notices/ReliefInvite';
import { REVIEW_KEY, checkInaturalist, checkLink, checkOtherLink, emptyTestimonial, sendFailure, testimonialMessage } from '../src/notices/review';
import { ReviewPrompt } from '../src/notices/ReviewPrompt';
import { USAGE_KEY } from '../src/notices/usageClock';
import { HEARTBEAT_KEY } from '../src/data/heartbeat';
import { takeSettingsSectionRequest } from '../src/data/settings';
import { mount, settle, stubApi, testClient } from './support/stubApi';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  localStorage.clear();
  resetCatchupForTests();
  document.body.innerHTML = '';
});

const prompt = (m: { host: HTMLElement }) => m.host.querySelector('.review-card');

/** Rates 4 stars, types the feedback and sends it; the rating is final once the stars are clicked. */
async function sendFourStarFeedback(m: Awaited<ReturnType<typeof mount>>, feedback: string) {
  await settle(() => prompt(m) !== null, 'prompt');
  await m.click(m.button('4 stars'));
  expect(JSON.parse(localStorage.getItem(REVIEW_KEY)!)).toMatchObject({ done: true, rating: 4 });
  const text = m.host.querySelector('textarea')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(text, feedback);
    text.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await m.click(m.button('Send'));
}

describe('review prompt', () => {
  it('hidden at 99 validations, shown at 100; "Later" at 130 brings it back at 230', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let validated = 99;
    const api = stubApi({ 'GET /stats': () => ({ validated }), 'POST /review/rating': { ok: true } });
    const m = await mount(<ReviewPrompt />);
    await settle(() => api.calls.length > 0, 'stats');
    expect(prompt(m)).toBeNull();
    m.unmount();
    for (const [count, shown] of [
      [100, true],
      [130, true],
    ] as const) {
      validated = count;
      const again = await mount(<ReviewPrompt />);
      await settle(() => prompt(again) !== null === shown, 'prompt at ' + count);
      if (count === 130) {
        expect(again.text()).toContain('You have confirmed 130 identifications so far.');
        await again.click(again.button('Later'));
        expect(prompt(again)).toBeNull();
        expect(api.posts('/review/rating').map((c) => c.body)).toEqual([{ rating: 'later', lang: 'en' }]);
      }
      again.unmount();
    }
    expect(JSON.parse(localStorage.getItem(REVIEW_KEY)!).nextAt).toBe(230);
    validated = 229;
    const m229 = await mount(<ReviewPrompt />);
    await act(async () => vi.advanceTimersByTimeAsync(30));
    expect(prompt(m229)).toBeNull();
    m229.unmount();
    validated = 230;
    const m230 = await mount(<ReviewPrompt />);
    await settle(() => prompt(m230) !== null, 'back at 230');
    m230.unmount();
  });

  it('four stars are final at once and open the feedback form, which sends the feedback message', async () => {
    const api = stubApi({ 'GET /stats': { validated: 150 }, 'POST /review/rating': { ok: true }, 'POST /report-bug': { ok: true } });
    const m = await mount(<ReviewPrompt />);
    await sendFourStarFeedback(m, 'Faster maps');
    await settle(() => m.text().includes('Thank you!'), 'thanks');
    const sent = api.posts('/report-bug')[0].body as { title: string; description: string; kind: string };
    expect(sent.kind).toBe('suggestion');
    expect(sent.title).toBe('Feedback ★★★★☆ — 4/5');
    expect(sent.description).toBe("Rating: 4/5\nWhat's missing: « Faster maps »\nConfirmed identifications: 150\nUI language: en");
    m.unmount();
  });

  it('a build without a support desk says so and asks for no later try', async () => {
    stubApi({
      'GET /stats': { validated: 150 },
      'POST /review/rating': { ok: true },
      'POST /report-bug': new Response('{"detail":"no support desk address in this build","error":"zoho_unreachable","noDesk":true,"ok":false}', { status: 502 }),
    });
    const m = await mount(<ReviewPrompt />);
    await sendFourStarFeedback(m, 'Faster maps');
    await settle(() => m.text().includes('This installation of Wrenlo has no support server to send it to.'), 'the failure');
    expect(m.text()).not.toContain('Check your internet connection');
    expect(m.text()).not.toContain('Try again');
    m.unmount();
  });
});

describe('testimonial links and message', () => {
  it.each([
    [checkInaturalist, '@marie_k', 'https://www.inaturalist.org/people/marie_k', true],
    [checkLink, 'example.org/me', 'https://example.org/me', true],
    [checkLink, 'my site.org', 'my site.org', false],
    [checkLink, 'localhost', 'localhost', false],
    [checkOtherLink, '@wren.photo', '@wren.photo', true],
    [checkLink, '', '', true],
  ])('%o "%s" → "%s"', (check, text, value, ok) => {
    expect(check(text)).toEqual({ value, ok });
  });

  it('names what may be published and attaches the photo', () => {
    const form = { ...emptyTestimonial(), quote: 'Saves my evenings', firstName: 'Ana', country: 'Spain', inaturalist: '@ana_b', photo: { name: 'me.jpg', data: 'AA==' }, consent: true };
    const msg = testimonialMessage(form, 321, 'es');
    expect(msg.title).toBe('Testimonial ★★★★★ — Ana (Spain)');
    expect(msg.description.split('\n')).toEqual([
      'Rating: 5/5',
      'Quote: « Saves my evenings »',
      'First name: Ana',
      'Last name: ',
      'Country: Spain',
      'Preferred shooting zone: ',
      'Website: ',
      'iNaturalist: https://www.inaturalist.org/people/ana_b',
      'eBird: ',
      'Other link: ',
      'Photo (portrait): me.jpg (attached)',
      'Consent to publish on the Wrenlo website (quote, first name, country, iNaturalist profile and photo): YES',
      'Confirmed identifications: 321',
      'UI language: es',
    ]);
    expect(msg.attachments).toEqual([form.photo]);
    expect(testimonialMessage({ ...emptyTestimonial(), quote: 'x' }, 1, 'en').title).toBe('Testimonial ★★★★★ — anonymous');
  });
});

describe('testimonial send failures', () => {
  it.each([
    [413, undefined, true, false, 'review.tooHeavy', null],
    [502, 'zoho_refused', true, false, 'review.deskRefused', 'review.retryWithoutPhoto'],
    [502, 'zoho_unreachable', false, false, 'review.deskUnreachable', 'review.retryLater'],
    [502, 'zoho_unreachable', true, true, 'review.noDesk', null],
    [500, undefined, false, false, 'review.sendFailed', 'review.retryLater'],
    [0, undefined, true, false, 'review.networkFailed', null],
  ])('status %i, error %s, photo %s, no desk %s → %s', (status, error, photo, noDesk, key, hint) => {
    expect(sendFailure(status, error, photo, noDesk)).toMatchObject({ key, hint });
  });
});

describe('testimonial photo', () => {
  const bigPng = () => new File([new Uint8Array(3_000_000)], 'portrait.png', { type: 'image/png' });
  const decoder = (sizes: number[]): { decode: Decoder; asked: [number, number][] } => {
    const asked: [number, number][] = [];
    return {
      asked,
      decode: async () => ({
        width: 4000,
        height: 3000,
        encode: async (side, quality) => {
          asked.push([side, quality]);
          return new Blob([new Uint8Array(sizes[asked.length - 1])]);
        },
      }),
    };
  };

  it('a 3 MB PNG of 4000 px is re-encoded as a ".jpg" within the byte limit, trying the lighter step second', async () => {
    const d = decoder([1_500_000, 900_000]);
    const result = await preparePhoto(bigPng(), d.decode);
    expect(result).toMatchObject({ ok: true, name: 'portrait.jpg', size: 900_000 });
    expect(d.asked).toEqual([
      [2048, 0.85],
      [1600, 0.75],
    ]);
  });

  it.each([
    ['notes.txt', 10, 'review.photoType'],
    ['huge.png', PHOTO_MAX_BYTES + 1, 'review.photoTooBig'],
  ])('%s is refused', async (name, size, key) => {
    const r = await preparePhoto(new File([new Uint8Array(size)], name), key === 'review.photoTooBig' ? decoder([2_000_000, 2_000_000]).decode : async () => null);
    expect(r).toMatchObject({ ok: false, key });
  });

  it('a small picture that cannot be decoded is sent unchanged', async () => {
    const r = await preparePhoto(new File([new Uint8Array([1, 2, 3])], 'me.HEIC'), async () => null);
    expect(r).toEqual({ ok: true, name: 'me.HEIC', data: 'AQID', size: 3 });
  });
});

describe('application notices', () => {
  it('the re-gate notice counts the photos; OK posts the dismissal and reads the status again', async () => {
    let unreadable = 3;
    const api = stubApi({ 'GET /analysis/regate': () => ({ unreadablePhotos: unreadable }), 'POST /analysis/regate/dismiss': () => ((unreadable = 0), { ok: true }) });
    const m = await mount(<RegateNotice />);
    await settle(() => m.text().includes('3 photos could not be identified again'), 'notice');
    await m.click(m.button('OK'));
    await settle(() => m.text() === '', 'dismissed');
    expect(api.posts('/analysis/regate/dismiss')).toHaveLength(1);
    m.unmount();
  });

  it('a silent Lightroom offers Reconnect, which wakes it and waits', async () => {
    const api = stubApi({ 'POST /lightroom/wake': { ok: true } });
    const client = testClient();
    client.setQueryData(HEARTBEAT_KEY, { lrStalled: 'silent' });
    const m = await mount(<LrLinkNotice />, client);
    await m.click(m.button('Reconnect'));
    expect(m.button('Reconnecting…').disabled).toBe(true);
    await settle(() => api.posts('/lightroom/wake').length === 1, 'wake');
    await act(async () => void client.setQueryData(HEARTBEAT_KEY, { lrStalled: 'never' }));
    await settle(() => m.text().includes('The Wrenlo plug-in did not connect to Lightroom.'), 'never connected');
    m.unmount();
  });

  it('the metadata catch-up re-reads each source in turn, then is not asked again this session', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const api = stubApi({
      'GET /source/metadata/catchup': { sources: [{ name: 'ap:lib', photos: 40 }, { name: 'ap:two', photos: 2 }] },
      'POST /source/metadata': { ok: true },
    });
    const m = await mount(<MetaCatchupDialog />);
    await settle(() => m.text().includes('42 photos were analysed'), 'dialog');
    await m.click(m.button('Re-read metadata'));
    await settle(() => m.text() === '', 'closed');
    expect(api.posts('/source/metadata').map((c) => c.body)).toEqual([{ name: 'ap:lib' }, { name: 'ap:two' }]);
    m.unmount();
    const again = await mount(<MetaCatchupDialog />);
    await act(async () => vi.advanceTimersByTimeAsync(20));
    expect(again.text()).toBe('');
    again.unmount();
  });
});

describe('quitting during an analysis', () => {
  it('"Quit anyway" sends confirm_quit; Escape cancels', async () => {
    const api = stubApi({ 'POST /shell/invoke': { ok: true, value: null } });
    const stop = installEscapeKey();
    useShellState.setState({ quitDialog: true });
    const m = await mount(<QuitDialog />);
    expect(m.text()).toContain('you can resume it later with "Sync now".');
    await m.click(m.button('Quit anyway'));
    await settle(() => api.posts('/shell/invoke').some((c) => (c.body as { cmd: string }).cmd === 'confirm_quit'), 'confirm_quit');
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(useShellState.getState().quitDialog).toBe(false);
    expect(m.text()).toBe('');
    stop();
    m.unmount();
  });
});

describe('relief invitation', () => {
  const routes = { 'GET /geo/relief/status': { ready: false, active: false }, 'GET /geo/relief/prefs': { engine: 'standard' } };

  it('never before 300 s of focused use; shows at 300 s; once answered, never again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    stubApi(routes);
    localStorage.setItem(USAGE_KEY, '285');
    const m = await mount(<ReliefInvite />);
    await act(async () => vi.advanceTimersByTimeAsync(30));
    expect(m.text()).toBe('');
    m.unmount();
    localStorage.setItem(USAGE_KEY, '300');
    const shown = await mount(<ReliefInvite />);
    await settle(() => shown.text().includes(i18n.t('reliefInvite.title')), 'invitation');
    await shown.click(shown.host.querySelector('.relief-invite-close'));
    expect(localStorage.getItem(INVITE_DONE_KEY)).toBe('1');
    expect(shown.text()).toBe('');
    shown.unmount();
    const later = await mount(<ReliefInvite />);
    await act(async () => vi.advanceTimersByTimeAsync(30));
    expect(later.text()).toBe('');
    later.unmount();
  });

  it('"Turn on relief" stores the answer, arms the installation and asks for the Appearance section', async () => {
    const api = stubApi({ ...routes, 'POST /geo/relief/prefs': { ok: true } });
    localStorage.setItem(USAGE_KEY, '600');
    const m = await mount(<ReliefInvite />);
    await settle(() => m.text().includes(i18n.t('reliefInvite.turnOn')), 'invitation');
    await m.click(m.button(i18n.t('reliefInvite.turnOn')));
    await settle(() => localStorage.getItem('wrenlo.reliefAuto') === '1', 'armed');
    expect(api.posts('/geo/relief/prefs')[0].body).toEqual({ engine: 'relief' });
    expect(localStorage.getItem(INVITE_DONE_KEY)).toBe('1');
    expect(takeSettingsSectionRequest()).toBe('appearance');
    m.unmount();
  });

  it.each([
    ['the relief globe is already on', { ready: true, active: true }, { engine: 'relief' }],
    ['this build has no address to download it from', { ready: false, active: false, service: 'none' }, { engine: 'standard' }],
  ])('not shown when %s', async (_, reliefStatus, prefs) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    stubApi({ 'GET /geo/relief/status': reliefStatus, 'GET /geo/relief/prefs': prefs });
    localStorage.setItem(USAGE_KEY, '900');
    const m = await mount(<ReliefInvite />);
    await act(async () => vi.advanceTimersByTimeAsync(30));
    expect(m.text()).toBe('');
    m.unmount();
  });
});
