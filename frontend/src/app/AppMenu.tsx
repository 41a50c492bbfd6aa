// The application menu drawn by the page (role="menu"), and the About dialog of its Help menu.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { closeAppMenu, drawnPredefined, type MenuEntry, runEntry, useAppMenu } from './appMenu';

function acceleratorText(accelerator: string | null | undefined): string {
  if (!accelerator || accelerator === 'platform') return '';
  return accelerator.replace('CmdOrCtrl', 'Ctrl');
}

function Entries({ entries }: { entries: MenuEntry[] }) {
  return (
    <>
      {entries.map((entry, i) => {
        if (entry.kind === 'separator') return <div key={i} role="separator" className="app-menu-sep" />;
        if (entry.kind === 'submenu')
          return (
            <div key={i} role="group" aria-label={entry.label} className="app-menu-group is-nested">
              <div className="app-menu-heading" aria-hidden="true">
                {entry.label}
              </div>
              <Entries entries={entry.items ?? []} />
            </div>
          );
        if (entry.kind === 'predefined' && !drawnPredefined(entry.predefined)) return null;
        return (
          <button
            key={i}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="app-menu-item"
            data-id={entry.id ?? entry.predefined}
            disabled={entry.enabled === false}
            onClick={() => runEntry(entry)}
          >
            <span className="app-menu-label">{entry.label}</span>
            <span className="app-menu-accel">{acceleratorText(entry.accelerator)}</span>
          </button>
        );
      })}
    </>
  );
}

export function AppMenu() {
  const tree = useAppMenu((s) => s.tree);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!tree) return;
    ref.current?.querySelector<HTMLElement>('[role=menuitem]:not([disabled])')?.focus();
    const outside = (ev: MouseEvent) => {
      if (ref.current && !ref.current.contains(ev.target as Node)) closeAppMenu();
    };
    window.addEventListener('mousedown', outside, true);
    return () => window.removeEventListener('mousedown', outside, true);
  }, [tree]);

  if (!tree) return null;

  const onKeyDown = (ev: React.KeyboardEvent) => {
    const items = [...(ref.current?.querySelectorAll<HTMLButtonElement>('[role=menuitem]:not([disabled])') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const move = (to: number) => items[(to + items.length) % items.length]?.focus();
    if (ev.key === 'ArrowDown') move(at + 1);
    else if (ev.key === 'ArrowUp') move(at < 0 ? items.length - 1 : at - 1);
    else if (ev.key === 'Home') move(0);
    else if (ev.key === 'End') move(items.length - 1);
    else if (ev.key === 'Enter' || ev.key === ' ') {
      if (at >= 0) items[at].click();
    } else if (ev.key === 'Escape' || ev.key === 'Tab') closeAppMenu();
    else return;
    ev.preventDefault();
    ev.stopPropagation();
  };

  return (
    <div ref={ref} className="app-menu" role="menu" aria-orientation="vertical" style={{ left: tree.x, top: tree.y }} onKeyDown={onKeyDown}>
      {tree.submenus.map((submenu, i) => (
        <div key={i} role="group" aria-label={submenu.label} className="app-menu-group">
          <div className="app-menu-heading" aria-hidden="true">
            {submenu.label}
          </div>
          <Entries entries={submenu.items ?? []} />
        </div>
      ))}
    </div>
  );
}

export function AboutDialog() {
  const { t } = useTranslation();
  const about = useAppMenu((s) => s.about);
  const close = () => useAppMenu.setState({ about: null });
  useEffect(() => {
    if (!about) return;
    const onKey = (ev: KeyboardEvent) => ev.key === 'Escape' && close();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [about]);
  if (!about) return null;
  return (
    <div className="notice-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="notice about-dialog" role="dialog" aria-modal="true" aria-labelledby="about-name">
        <h2 id="about-name">{about.name}</h2>
        <div className="notice-message">{t('appMenu.version', { version: about.version })}</div>
        <div className="notice-actions">
          <button type="button" className="primary" onClick={close} autoFocus>
            {t('app.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
