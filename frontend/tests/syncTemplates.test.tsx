import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { requestSettingsSection } from '../src/data/settings';
import { useNames } from '../src/names/nameLanguages';
import { SettingsScreen } from '../src/settings/SettingsScreen';
import { appendToken, dropOffset, moveSpan, parseTemplate, serialise, type DropGeometry } from '../src/settings/sync/template';
import { mount, settle, stubApi, type Routes } from './support/stubApi';
import { axeFaults } from './support/axe';

const KNOWN = new Set(['common-name', 'genus', 'date', 'camera']);

describe('template text', () => {
  it('keeps unknown braced words and stray braces as text', () => {
    expect(parseTemplate('{unknown}', KNOWN)).toEqual([{ kind: 'text', text: '{unknown}' }]);
    expect(parseTemplate('{{common-name}', KNOWN)).toEqual([
      { kind: 'text', text: '{' },
      { kind: 'token', id: 'common-name' },
    ]);
    expect(parseTemplate('a {genus} {x} } {date', KNOWN)).toEqual([
      { kind: 'text', text: 'a ' },
      { kind: 'token', id: 'genus' },
      { kind: 'text', text: ' {x} } {date' },
    ]);
    for (const text of ['{unknown}', '{{common-name}', 'a {genus} {x} } {date', '{camera}{date}']) expect(serialise(parseTemplate(text, KNOWN))).toBe(text);
  });

  it.each<[string, boolean, string]>([
    ['x,', true, 'x, {date}'],
    ['x', true, 'x, {date}'],
    ['x ', true, 'x {date}'],
    ['x, ', true, 'x, {date}'],
    ['', true, '{date}'],
    ['', false, '{date}'],
    ['{genus}', false, '{genus} {date}'],
    ['{genus}', true, '{genus}, {date}'],
    ['x', false, 'x {date}'],
  ])('appending after "%s" (keywords: %s) gives "%s"', (before, keywords, after) => {
    expect(serialise(appendToken(parseTemplate(before, KNOWN), 'date', keywords))).toBe(after);
  });

  it('moves a span; a drop on its own span changes nothing', () => {
    expect(moveSpan('{genus} and {date}', 0, 7, 18)).toBe(' and {date}{genus}');
    expect(moveSpan('{genus} and {date}', 12, 6, 0)).toBe('{date}{genus} and ');
    expect(moveSpan('{genus} and {date}', 0, 7, 3)).toBe('{genus} and {date}');
  });

  it('finds the drop offset: before the next line, at the nearest character, on the nearer chip side, else the end', () => {
    // Line 1: "ab" (x 0–20) then a chip (x 20–60); line 2: "cd" (x 0–20).
    const parts = parseTemplate('ab{genus}cd', KNOWN);
    const g: DropGeometry = {
      box: { left: 0, right: 200, top: 0, bottom: 40 },
      parts: [
        { left: 0, right: 20, top: 0, bottom: 20 },
        { left: 20, right: 60, top: 0, bottom: 20 },
        { left: 0, right: 20, top: 20, bottom: 40 },
      ],
      boundaryX: (_index, i) => i * 10,
    };
    expect(dropOffset(parts, g, 9, 10)).toBe(1);
    expect(dropOffset(parts, g, 30, 10)).toBe(2);
    expect(dropOffset(parts, g, 50, 10)).toBe(9);
    expect(dropOffset(parts, g, 150, 10)).toBe(9);
    expect(dropOffset(parts, g, 150, 30)).toBe(11);
    expect(dropOffset(parts, g, 250, 10)).toBeNull();
  });
});

// --- the section -------------------------------------------------------------------------------

const mounted: { unmount: () => void }[] = [];
beforeEach(() => localStorage.clear());
afterEach(() => {
  mounted.splice(0).forEach((m) => {
    try {
      m.unmount();
    } catch {
      // already gone
    }
  });
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const field = (id: string, over: Record<string, unknown> = {}) => ({
  field: id,
  xmp: 'dc:' + id,
  langAlt: id === 'title',
  added: true,
  enabled: true,
  mode: 'replace',
  missing: 'fallback',
  multi: 'all',
  template: '',
  defaultTemplate: '{common-name}',
  ...over,
});
const TOKENS = [
  { id: 'common-name', group: 'taxonomy' },
  { id: 'genus', group: 'taxonomy' },
  { id: 'date', group: 'capture' },
  { id: 'camera', group: 'capture' },
];
const config = (fields: unknown[], altLanguages: string[] = []) => ({ fields, tokens: TOKENS, altLanguages, fallbacks: {} });

async function openSync(routes: Routes) {
  const api = stubApi({ 'GET /health': { modelReady: true, platform: 'linux' }, 'GET /settings': {}, 'POST /sync/fields': { ok: true }, ...routes });
  requestSettingsSection('sync');
  const m = await mount(<SettingsScreen />);
  mounted.push(m);
  await settle(() => !!m.host.querySelector('.sync-section'), 'the section');
  return { ...m, api, fieldPosts: () => api.posts('/sync/fields').map((c) => c.body) };
}

const pointer = (el: Element, type: string, x: number, y: number) =>
  act(async () => void el.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons: 1, pointerId: 1 })));

describe('Sync ▸ General', () => {
  it('heads the columns of its summary table and leaves the corner cell a plain cell', async () => {
    stubApi({ 'GET /health': { modelReady: true, platform: 'linux' }, 'GET /settings': {} });
    requestSettingsSection('syncgen');
    const m = await mount(<SettingsScreen />);
    mounted.push(m);
    await settle(() => !!m.host.querySelector('.settings-summary'), 'the table');
    expect(await axeFaults(m.host.querySelector('.settings-summary')!)).toEqual([]);
  });
});

describe('Advanced IPTC', () => {
  it('a chip moved 4 px does nothing; a palette token moved 4 px is appended', async () => {
    const m = await openSync({ 'GET /sync/fields': config([field('title', { template: '{genus}' })]) });
    // The chip's × is a button beside it, not inside it.
    expect(await axeFaults(m.host.querySelector('.sync-section')!)).toEqual([]);
    const chip = m.host.querySelector('.sync-chip')!;
    await pointer(chip, 'pointerdown', 100, 100);
    await pointer(chip, 'pointermove', 104, 100);
    await pointer(chip, 'pointerup', 104, 100);
    expect(m.fieldPosts()).toEqual([]);

    await act(async () => (m.host.querySelector('.sync-entry') as HTMLInputElement).focus());
    await act(async () => (m.host.querySelector('.sync-entry') as HTMLInputElement).blur());
    const token = m.host.querySelector('.sync-token[data-token="date"]')!;
    await pointer(token, 'pointerdown', 10, 10);
    await pointer(token, 'pointermove', 12, 13);
    await pointer(token, 'pointerup', 12, 13);
    expect(m.fieldPosts()).toEqual([{ field: 'title', template: '{genus} {date}' }]);
  });

  it('dragging past 4 px moves a chip to the end, and drops a palette token before the chip under the pointer', async () => {
    const m = await openSync({ 'GET /sync/fields': config([field('title', { template: '{genus} and {date}' })]) });
    const rect = (left: number, right: number) => ({ left, right, top: 0, bottom: 20, x: left, y: 0, width: right - left, height: 20, toJSON: () => ({}) }) as DOMRect;
    const place = () => {
      const box = m.host.querySelector('.sync-template-box') as HTMLElement;
      box.getBoundingClientRect = () => rect(0, 300);
      const spans = [...box.querySelectorAll<HTMLElement>('[data-part]')];
      [rect(0, 40), rect(40, 80), rect(80, 120)].forEach((r, i) => spans[i] && (spans[i].getBoundingClientRect = () => r));
    };
    place();
    const chip = m.host.querySelector('.sync-chip')!;
    await pointer(chip, 'pointerdown', 20, 10);
    await pointer(chip, 'pointermove', 200, 10);
    expect(m.host.querySelector('.sync-ghost')?.textContent).toBe('Genus');
    await pointer(chip, 'pointerup', 200, 10);
    expect(m.fieldPosts()).toEqual([{ field: 'title', template: ' and {date}{genus}' }]);
    expect(m.host.querySelector('.sync-ghost')).toBeNull();

    await act(async () => (m.host.querySelector('.sync-entry') as HTMLInputElement).focus());
    place();
    const token = m.host.querySelector('.sync-token[data-token="camera"]')!;
    await pointer(token, 'pointerdown', 10, 200);
    await pointer(token, 'pointermove', 50, 10);
    await pointer(token, 'pointerup', 50, 10); // the left half of the "{date}" chip, now the second part
    expect(m.fieldPosts()[1]).toEqual({ field: 'title', template: ' and {camera}{date}{genus}' });
  });

  it('works from the keyboard: Enter on a palette token appends it, Delete on a chip removes it', async () => {
    const m = await openSync({ 'GET /sync/fields': config([field('keywords', { template: 'x', globalTemplate: '' })]) });
    await act(async () => (m.host.querySelector('.sync-entry') as HTMLInputElement).focus());
    const token = m.host.querySelector('.sync-token[data-token="genus"]') as HTMLButtonElement;
    await act(async () => token.focus());
    await m.click(token); // a keyboard activation: a click with no pointer press
    await settle(() => !!m.host.querySelector('.sync-chip'), 'the chip');
    const chip = m.host.querySelector('.sync-chip') as HTMLElement;
    await act(async () => void chip.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true })));
    expect(m.fieldPosts()).toEqual([
      { field: 'keywords', template: 'x, {genus}' },
      { field: 'keywords', template: 'x, ' },
    ]);
    expect(m.host.querySelector('[data-field="keywords"] .sync-template .sync-chip')).toBeNull();
  });

  it('the fourth alternate language cannot be added', async () => {
    useNames.setState({
      languages: ['en', 'fr', 'de', 'es'].map((code) => ({ code, name: code.toUpperCase() + ' name', fallback: null, count: 10, core: true })),
    });
    let reads = 0;
    const m = await openSync({ 'GET /sync/fields': () => (reads++ === 0 ? config([field('title')], ['en', 'fr']) : config([field('title')], ['en', 'fr', 'de'])) });
    const select = () => m.host.querySelector('select[aria-label="Add a language…"]') as HTMLSelectElement | null;
    await settle(() => !!select(), 'the language select');
    expect([...select()!.options].map((o) => o.value)).toEqual(['', 'de', 'es']);
    await act(async () => {
      select()!.value = 'de';
      select()!.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle(() => m.text().includes('3 languages at most'), 'the limit');
    expect(select()).toBeNull();
    expect(m.fieldPosts()).toEqual([{ altLanguages: ['en', 'fr', 'de'] }]);
    await settle(() => reads === 2, 'the answer read again');
  });

  it('with every field disabled no preview is asked and the preview goes', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const m = await openSync({
      'GET /sync/fields': config([field('title', { template: '{common-name}' })]),
      'POST /sync/preview': { fields: [{ field: 'title', mode: 'replace', skipped: false, value: 'Piapiac', values: null, warnings: [] }] },
    });
    await settle(() => !!m.host.querySelector('[data-preview="title"]'), 'the preview');
    expect(m.host.querySelector('[data-preview="title"]')!.textContent).toContain('Piapiac');
    const asked = m.api.posts('/sync/preview');
    expect(asked).toHaveLength(1);
    expect((asked[0].body as { mixedLabel: string }).mixedLabel).toBe('“Mixed”');
    await m.click(m.host.querySelector('[role="switch"][aria-label="Title"]'));
    await settle(() => !m.host.querySelector('.sync-preview'), 'the preview gone');
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(m.api.posts('/sync/preview')).toHaveLength(1);
    expect(m.fieldPosts()).toEqual([{ field: 'title', enabled: false }]);
  });

  it('a change the back-end refuses goes back and raises the toast', async () => {
    const m = await openSync({ 'GET /sync/fields': config([field('title')]), 'POST /sync/fields': new Response('{"ok":false,"error":"settings_write_failed"}', { status: 500 }) });
    const mode = m.host.querySelector('select[aria-label="Write mode"]') as HTMLSelectElement;
    await act(async () => {
      mode.value = 'append';
      mode.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle(() => m.text().includes('Could not save this setting.'), 'the toast');
    expect((m.host.querySelector('select[aria-label="Write mode"]') as HTMLSelectElement).value).toBe('replace');
  });
});

describe('Advanced IPTC without its route', () => {
  it('a build without "/sync/fields" says so instead of loading forever', async () => {
    stubApi({ 'GET /health': { modelReady: true, platform: 'linux' }, 'GET /settings': {} });
    requestSettingsSection('sync');
    const m = await mount(<SettingsScreen />);
    mounted.push(m);
    await settle(() => m.text().includes('Not available in this build yet'), 'the not-in-build line');
    expect(m.text()).not.toContain('Loading…');
  });
});
