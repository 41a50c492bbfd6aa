// The application menu the page draws: the shell answers its tree, the page shows it at the menu
// button, maps its accelerators to keys and reports the chosen item back to the shell.
import { create } from 'zustand';
import { invoke, menuUndoRedo } from '../shell/commands';
import { setUserTextScale, stepUserTextScale } from '../theme/theme';

export interface MenuEntry {
  kind: 'item' | 'separator' | 'submenu' | 'predefined';
  id?: string;
  label?: string;
  accelerator?: string | null;
  predefined?: string;
  items?: MenuEntry[];
  enabled?: boolean;
}

export interface MenuTree {
  submenus: MenuEntry[];
  x: number;
  y: number;
}

interface AppMenuState {
  tree: MenuTree | null;
  about: { name: string; version: string } | null;
}

export const useAppMenu = create<AppMenuState>(() => ({ tree: null, about: null }));

let menuButton: HTMLElement | null = null;
let focusBefore: Element | null = null;

/** The title bar's menu button: where the menu opens and where the focus returns. */
export function registerMenuButton(el: HTMLElement | null): void {
  menuButton = el;
}

/** Asks the shell for the menu and shows it below the menu button. */
export async function openAppMenu(): Promise<void> {
  const r = menuButton?.getBoundingClientRect();
  focusBefore = document.activeElement;
  try {
    const tree = await invoke<MenuTree>('show_app_menu', { x: r?.left ?? 0, y: r?.bottom ?? 0 });
    if (tree && Array.isArray(tree.submenus)) useAppMenu.setState({ tree });
  } catch (err) {
    console.warn('[wrenlo] show_app_menu', err);
  }
}

/** Closes the menu; the focus goes back to the menu button. */
export function closeAppMenu(): void {
  useAppMenu.setState({ tree: null });
  menuButton?.focus();
}

function chooseItem(id: string): void {
  invoke('menu_item_chosen', { id }).catch((err) => console.warn('[wrenlo] menu_item_chosen', err));
}

// Editing entries act where the focus was before the menu opened.
function editing(command: 'cut' | 'copy' | 'paste'): void {
  if (focusBefore instanceof HTMLElement) focusBefore.focus();
  try {
    document.execCommand(command);
  } catch {
    /* the browser has no editing command */
  }
}

async function showAbout(): Promise<void> {
  const [name, version] = await Promise.all([
    invoke<string>('plugin:app|name').catch(() => 'Wrenlo'),
    invoke<string>('plugin:app|version').catch(() => ''),
  ]);
  useAppMenu.setState({ about: { name: String(name), version: String(version) } });
}

/** Runs one entry of the menu, which closes first. */
export function runEntry(entry: MenuEntry): void {
  closeAppMenu();
  if (entry.kind === 'item' && entry.id) return chooseItem(entry.id);
  if (entry.kind !== 'predefined') return;
  switch (entry.predefined) {
    case 'undo':
    case 'redo':
      if (focusBefore instanceof HTMLElement) focusBefore.focus();
      return menuUndoRedo(entry.predefined === 'redo');
    case 'cut':
    case 'copy':
    case 'paste':
      return editing(entry.predefined);
    case 'close_window':
    case 'quit':
      // The shell asks first while an analysis runs.
      invoke('plugin:window|close').catch(() => undefined);
      return;
    case 'about':
      void showAbout();
  }
}

/** Whether the browser draws this predefined entry: the browser owns minimising and maximising. */
export const drawnPredefined = (name: string | undefined): boolean => name !== 'minimize' && name !== 'maximize';

function editable(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

/** The menu item a key press stands for; null for other keys. */
export function acceleratorItem(ev: KeyboardEvent): string | null {
  if (!(ev.ctrlKey || ev.metaKey) || ev.altKey) return null;
  const key = ev.key;
  if (!ev.shiftKey && (key === '=' || key === '+')) return 'text_bigger';
  if (ev.shiftKey && key === '+') return 'text_bigger';
  if (!ev.shiftKey && key === '-') return 'text_smaller';
  if (!ev.shiftKey && key === '0') return 'text_normal';
  if (!ev.shiftKey && (key === 'i' || key === 'I')) return 'ref_again';
  if (!ev.shiftKey && key === ',') return 'open_settings';
  // Select All keeps its meaning in text fields.
  if (editable(ev.target)) return null;
  if (!ev.shiftKey && (key === 'a' || key === 'A')) return 'select_all_grid';
  if (ev.shiftKey && (key === 'a' || key === 'A')) return 'deselect_all_grid';
  return null;
}

/** The page's answer to "menu-text-size". */
export function onMenuTextSize(payload: unknown): void {
  if (payload === 'text_normal') setUserTextScale(1);
  else if (payload === 'text_bigger') stepUserTextScale(1);
  else if (payload === 'text_smaller') stepUserTextScale(-1);
}

/** The menu's keys: its accelerators, and Alt pressed and released alone to open it. */
export function installMenuKeys(): () => void {
  let altAlone = false;
  const onDown = (ev: KeyboardEvent) => {
    if (ev.key === 'Alt') {
      altAlone = !ev.repeat && !ev.ctrlKey && !ev.shiftKey && !ev.metaKey;
      return;
    }
    altAlone = false;
    const id = acceleratorItem(ev);
    if (!id) return;
    ev.preventDefault();
    chooseItem(id);
  };
  const onUp = (ev: KeyboardEvent) => {
    if (ev.key !== 'Alt') return;
    const open = altAlone;
    altAlone = false;
    if (!open) return;
    ev.preventDefault();
    if (useAppMenu.getState().tree) closeAppMenu();
    else void openAppMenu();
  };
  const cancel = () => {
    altAlone = false;
  };
  window.addEventListener('keydown', onDown);
  window.addEventListener('keyup', onUp);
  window.addEventListener('mousedown', cancel, true);
  window.addEventListener('blur', cancel);
  return () => {
    window.removeEventListener('keydown', onDown);
    window.removeEventListener('keyup', onUp);
    window.removeEventListener('mousedown', cancel, true);
    window.removeEventListener('blur', cancel);
  };
}
