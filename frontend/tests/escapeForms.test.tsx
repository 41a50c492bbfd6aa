// Escape typed into a field: an untouched form closes at once, a form with typed text keeps it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installEscapeKey, pushEscape } from '../src/nav/escape';
import { analyzeWording } from '../src/identify/IdentifyWorkspace';

let uninstall: () => void;
beforeEach(() => {
  uninstall = installEscapeKey();
});
afterEach(() => {
  uninstall();
  document.body.innerHTML = '';
});

const escapeIn = (el: Element) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));

describe('Escape in a field', () => {
  // [where the field is, the person typed in the form, the overlay closes]
  const cases: [string, string, boolean, boolean][] = [
    ['an untouched form closes', '<div role="dialog"><form><input id="f"><textarea></textarea></form></div>', false, true],
    ['a form with typed text stays', '<div role="dialog"><form><input id="f"><textarea></textarea></form></div>', true, false],
    ['an untouched form closes from its text area', '<form><textarea id="f"></textarea></form>', false, true],
    ['a search field of a form keeps its Escape', '<form><input type="search" id="f"></form>', false, false],
    ['a field outside any form keeps its Escape', '<div role="dialog"><input id="f"></div>', false, false],
  ];
  it.each(cases)('%s', (_name, html, typed, closes) => {
    document.body.innerHTML = html;
    const close = vi.fn();
    const pop = pushEscape(close);
    const field = document.getElementById('f')!;
    if (typed) {
      (field as HTMLInputElement).value = 'Globe stays dark';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }
    escapeIn(field);
    expect(close).toHaveBeenCalledTimes(closes ? 1 : 0);
    pop();
  });

  it('text typed in one field of the form keeps the Escape of its other fields', () => {
    document.body.innerHTML = '<form><input id="title"><textarea id="steps"></textarea></form>';
    const close = vi.fn();
    const pop = pushEscape(close);
    document.getElementById('steps')!.dispatchEvent(new Event('input', { bubbles: true }));
    escapeIn(document.getElementById('title')!);
    expect(close).not.toHaveBeenCalled();
    pop();
  });
});

describe('the empty queue offers the wording of its sources', () => {
  const sources = [
    { name: 'Birds.lrcat', kind: 'lightroom' },
    { name: 'Pond', kind: 'folder' },
  ];
  const cases: [string, { name: string; kind?: string }[], string | null, { lightroom: boolean; folder: boolean }][] = [
    ['a Lightroom catalogue chosen', sources, 'Birds.lrcat', { lightroom: true, folder: false }],
    ['a folder chosen', sources, 'Pond', { lightroom: false, folder: true }],
    ['every source, of both kinds', sources, null, { lightroom: true, folder: true }],
    ['folders only', [{ name: 'Pond', kind: 'folder' }], null, { lightroom: false, folder: true }],
    ['no source yet', [], null, { lightroom: false, folder: false }],
  ];
  it.each(cases)('%s', (_name, list, catalog, expected) => {
    expect(analyzeWording(list, catalog)).toEqual(expected);
  });
});
