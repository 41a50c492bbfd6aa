// The widgets button of the band's title row: a pop-up of the five blocks' switches.
import './blocks.css';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Popup } from './Popup';
import { toggleWidget, WIDGETS, type WidgetKey } from './widgets';

export interface WidgetsBarProps {
  /** The shown blocks. */
  widgets: readonly WidgetKey[];
  /** The new set (the dashboard stores it and animates the band). */
  onChange: (next: WidgetKey[]) => void;
  /** Blocks with nothing to show for the scope. */
  empty?: Partial<Record<WidgetKey, boolean>>;
}

/** Which blocks have nothing to show: families without photos, threat without levels, countries while the catalogue is open, photos without strip entries. */
export function emptyWidgets(f: { familyPhotos: number; threatLevels: number; catalogueOpen: boolean; stripEntries: number }): Partial<Record<WidgetKey, boolean>> {
  return { fams: f.familyPhotos <= 0, iucn: f.threatLevels <= 0, gear: false, pays: f.catalogueOpen, photos: f.stripEntries <= 0 };
}

export function WidgetsBar({ widgets, onChange, empty = {} }: WidgetsBarProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button ref={anchor} type="button" className="home-widgets-btn" aria-expanded={open} aria-label={t('home.widgets.title')} title={t('home.widgets.title')} onClick={() => setOpen((o) => !o)}>
        ▦
      </button>
      {open && (
        <Popup anchor={anchor} width={240} label={t('home.widgets.title')} onClose={() => setOpen(false)}>
          <ul className="home-widgets">
            {WIDGETS.map((w) => {
              const name = t(w.label);
              const isEmpty = !!empty[w.key];
              return (
                <li key={w.key} className={isEmpty ? 'empty' : undefined} title={isEmpty ? t('home.widgets.empty', { name }) : undefined}>
                  <label>
                    <input type="checkbox" role="switch" checked={widgets.includes(w.key)} onChange={() => onChange(toggleWidget(widgets, w.key))} /> {name}
                  </label>
                </li>
              );
            })}
          </ul>
        </Popup>
      )}
    </>
  );
}
