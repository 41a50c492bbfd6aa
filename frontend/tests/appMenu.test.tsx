import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppMenu } from '../src/app/AppMenu';
import { installMenuKeys, onMenuTextSize, openAppMenu, registerMenuButton, useAppMenu } from '../src/app/appMenu';
import { subscribe } from '../src/shell/commands';
import { dispatchForTests } from '../src/shell/window';
import { setUserTextScale, userTextScale } from '../src/theme/theme';
import { mount, settle, stubApi, type Call } from './support/stubApi';

// A small tree in the shell's shape: the Help menu's first entries.
const TREE = {
  submenus: [
    { kind: 'submenu', id: 'edit', label: 'Edit', items: [{ kind: 'predefined', predefined: 'undo', label: 'Undo' }] },
    {
      kind: 'submenu',
      id: '__help_menu',
      label: 'Help',
      items: [
        { kind: 'predefined', predefined: 'about', label: 'About Wrenlo' },
        { kind: 'item', id: 'check_updates', label: 'Check for Updates…', accelerator: null, enabled: true },
        { kind: 'item', id: 'open_settings', label: 'Settings…', accelerator: 'CmdOrCtrl+,', enabled: true },
      ],
    },
  ],
};

function shellStub() {
  return stubApi({
    'POST /shell/invoke': (call: Call) => {
      const body = call.body as { cmd: string; args: { id?: string; x?: number; y?: number } };
      if (body.cmd === 'show_app_menu') return { ok: true, value: { ...TREE, x: body.args.x, y: body.args.y } };
      // The shell answers a text-size item with its page event.
      if (body.cmd === 'menu_item_chosen' && body.args.id?.startsWith('text_'))
        dispatchForTests({ event: 'menu-text-size', data: JSON.stringify(body.args.id) });
      return { ok: true, value: null };
    },
  });
}

const chosen = (api: ReturnType<typeof stubApi>) =>
  api.posts('/shell/invoke').map((c) => c.body as { cmd: string; args: unknown }).filter((b) => b.cmd === 'menu_item_chosen').map((b) => b.args);

const key = (type: 'keydown' | 'keyup', init: KeyboardEventInit, target: EventTarget = window) =>
  act(async () => void target.dispatchEvent(new KeyboardEvent(type, { bubbles: true, ...init })));

let stop: () => void = () => undefined;
let button: HTMLButtonElement;

beforeEach(() => {
  button = document.createElement('button');
  document.body.appendChild(button);
  registerMenuButton(button);
  stop = installMenuKeys();
});

afterEach(() => {
  stop();
  useAppMenu.setState({ tree: null, about: null });
  document.body.innerHTML = '';
});

describe('application menu drawn by the page', () => {
  it('Alt opens it on the first item; Down and Enter on "Settings…" choose it', async () => {
    const api = shellStub();
    const m = await mount(<AppMenu />);
    await key('keydown', { key: 'Alt', altKey: true });
    await key('keyup', { key: 'Alt' });
    await settle(() => !!m.host.querySelector('[role=menu]'), 'the menu');
    const items = [...m.host.querySelectorAll<HTMLElement>('[role=menuitem]')];
    expect(items.map((i) => i.textContent)).toEqual(['Undo', 'About Wrenlo', 'Check for Updates…', 'Settings…Ctrl+,']);
    expect(document.activeElement).toBe(items[0]);
    for (let i = 0; i < 3; i++) await key('keydown', { key: 'ArrowDown' }, document.activeElement!);
    expect(document.activeElement).toBe(items[3]);
    await key('keydown', { key: 'Enter' }, document.activeElement!);
    expect(chosen(api)).toEqual([{ id: 'open_settings' }]);
    expect(m.host.querySelector('[role=menu]')).toBeNull();
    m.unmount();
  });

  it('Escape closes it and gives the focus back to the button', async () => {
    shellStub();
    const m = await mount(<AppMenu />);
    await act(async () => openAppMenu());
    await settle(() => !!m.host.querySelector('[role=menu]'), 'the menu');
    await key('keydown', { key: 'Escape' }, document.activeElement!);
    expect(m.host.querySelector('[role=menu]')).toBeNull();
    expect(document.activeElement).toBe(button);
    m.unmount();
  });

  it('Ctrl+= chooses "text_bigger" and the text steps up; Ctrl+A keeps its meaning in text fields', async () => {
    const api = shellStub();
    setUserTextScale(1);
    const release = subscribe('menu-text-size', onMenuTextSize);
    await settle(() => true, 'subscribed');
    await key('keydown', { key: '=', ctrlKey: true });
    await settle(() => userTextScale() > 1, 'the text scale');
    expect(userTextScale()).toBe(1.15);

    const field = document.createElement('input');
    document.body.appendChild(field);
    await key('keydown', { key: 'a', ctrlKey: true }, field);
    await key('keydown', { key: 'a', ctrlKey: true }, document.body);
    await key('keydown', { key: 'A', ctrlKey: true, shiftKey: true }, document.body);
    await settle(() => chosen(api).length === 3, 'three choices');
    expect(chosen(api)).toEqual([{ id: 'text_bigger' }, { id: 'select_all_grid' }, { id: 'deselect_all_grid' }]);
    release();
    setUserTextScale(1);
  });
});
