import { afterEach, describe, expect, it, vi } from 'vitest';
import { placePopover, type Box } from '../src/lib/popover';
import { ScopeHost } from '../src/scope/ScopeChooser';
import { setScopeAnchor, useScope } from '../src/scope/store';
import { openOneFolderTree } from './support/scope';
import { mount, stubApi } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  useScope.setState({ tree: null, anchor: null });
  document.body.innerHTML = '';
});

const box = (left: number, top: number, width: number, height: number): Box => ({ left, top, right: left + width, bottom: top + height });

describe('pop-over placement', () => {
  const view = { width: 800, height: 600 };
  const cases: [string, Box, { width: number; height: number }, { left: number; top: number }][] = [
    ['under the anchor, at its left edge', box(100, 50, 30, 20), { width: 200, height: 100 }, { left: 100, top: 76 }],
    ['moved left to stay 8 px inside the right edge', box(700, 50, 30, 20), { width: 300, height: 100 }, { left: 492, top: 76 }],
    ['never closer than 8 px to the left edge', box(-40, 50, 30, 20), { width: 300, height: 100 }, { left: 8, top: 76 }],
    ['wider than the window: held at the left margin', box(300, 50, 30, 20), { width: 900, height: 100 }, { left: 8, top: 76 }],
    ['above the anchor when short of room below', box(100, 500, 30, 20), { width: 200, height: 150 }, { left: 100, top: 344 }],
    ['as low as possible when it fits neither side', box(100, 100, 30, 20), { width: 200, height: 560 }, { left: 100, top: 32 }],
  ];
  it.each(cases)('%s', (_name, anchor, size, where) => {
    expect(placePopover(anchor, size, view)).toEqual(where);
  });
});

describe('scope chooser', () => {
  it('opens above its trigger when the room below is short', async () => {
    stubApi({});
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(700);
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1000);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(300);
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(560);
    const trigger = document.createElement('button');
    document.body.appendChild(trigger);
    trigger.getBoundingClientRect = () => ({ ...box(120, 600, 80, 24), x: 120, y: 600, width: 80, height: 24, toJSON: () => ({}) }) as DOMRect;
    setScopeAnchor(trigger);
    openOneFolderTree();
    const m = await mount(<ScopeHost />);
    const card = m.host.querySelector<HTMLElement>('.scope-card')!;
    expect(card.style.position).toBe('fixed');
    expect(card.style.top).toBe(600 - 6 - 300 + 'px');
    expect(card.style.left).toBe('120px');
    expect(card.style.visibility).toBe('');
    m.unmount();
  });
});
