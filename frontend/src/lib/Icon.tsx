// The page's line icons, drawn as inline SVG so they show without any emoji or symbol font.
// An icon is decoration: the control around it carries the accessible name.
import type { CSSProperties } from 'react';

const PATHS = {
  home: 'M3 11l9-7 9 7v9a1 1 0 0 1-1 1h-5v-6H9v6H4a1 1 0 0 1-1-1z',
  grid: 'M4 4h6v6H4z M14 4h6v6h-6z M4 14h6v6H4z M14 14h6v6h-6z',
  mountain: 'M2 20l7-12 4 6 3-4 6 10z',
  share: 'M12 3v12 M7 8l5-5 5 5 M5 14v6h14v-6',
  spark: 'M12 3v5 M12 16v5 M3 12h5 M16 12h5 M6 6l2.5 2.5 M15.5 15.5L18 18 M6 18l2.5-2.5 M15.5 8.5L18 6',
  flag: 'M5 21V4 M5 4h12l-2.5 4.5L17 13H5',
  gear: 'M12 2v3 M12 19v3 M2 12h3 M19 12h3 M4.9 4.9L7 7 M17 17l2.1 2.1 M4.9 19.1L7 17 M17 7l2.1-2.1 M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z',
  help: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M9.5 9.5a2.5 2.5 0 1 1 3.6 2.2c-.7.4-1.1 1-1.1 1.8v.5 M12 17v.5',
  folder: 'M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z',
  cloud: 'M7 18a4 4 0 0 1-.6-7.95A6 6 0 0 1 18 11a3.5 3.5 0 0 1-.5 7z',
  file: 'M6 3h8l4 4v14H6z M14 3v4h4',
  photos: 'M12 4a3 3 0 0 1 0 6a3 3 0 0 1 0-6z M12 14a3 3 0 0 1 0 6a3 3 0 0 1 0-6z M4 12a3 3 0 0 1 6 0a3 3 0 0 1-6 0z M14 12a3 3 0 0 1 6 0a3 3 0 0 1-6 0z',
  trash: 'M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13 M10 11v6 M14 11v6',
  sync: 'M20 12a8 8 0 0 1-14.3 4.9 M4 12a8 8 0 0 1 14.3-4.9 M18.5 3v4.5H14 M5.5 21v-4.5H10',
  more: 'M12 5v.5 M12 12v.5 M12 19v.5',
  chevronRight: 'M9 6l6 6-6 6',
  chevronDown: 'M6 9l6 6 6-6',
  chevronLeft: 'M15 6l-6 6 6 6',
  close: 'M6 6l12 12 M18 6L6 18',
  warning: 'M12 3.5l9.5 17h-19z M12 10v4.5 M12 17.5v.5',
  phone: 'M8 2.5h8a1.5 1.5 0 0 1 1.5 1.5v16a1.5 1.5 0 0 1-1.5 1.5H8A1.5 1.5 0 0 1 6.5 20V4A1.5 1.5 0 0 1 8 2.5z M11 18.5h2',
  menu: 'M4 7h16 M4 12h16 M4 17h16',
  download: 'M12 4v12 M7 11l5 5 5-5 M5 20h14',
  plus: 'M12 5v14 M5 12h14',
  search: 'M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z M15.5 15.5L20 20',
  skip: 'M5 6l8 6-8 6z M17 6v12',
  stop: 'M7 7h10v10H7z',
  tag: 'M3 12V4h8l10 10-8 8z M7.5 7.5h.01',
  copy: 'M9 9h11v11H9z M5 15H4V4h11v1',
  globe: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M3 12h18 M12 3c-3 3-3 15 0 18 M12 3c3 3 3 15 0 18',
  calendar: 'M4 6h16v14H4z M4 10h16 M8 3v5 M16 3v5',
  clock: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M12 7.5V12l3 2',
  check: 'M5 12.5l4.5 4.5L19 7.5',
} as const;

export type IconName = keyof typeof PATHS;

export function Icon({ name, size = '1em', className, style }: { name: IconName; size?: number | string; className?: string; style?: CSSProperties }) {
  return (
    <svg
      className={'icon icon-' + name + (className ? ' ' + className : '')}
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      style={style}
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
