// The engraved medal of a group or class node: its group's picture, the dark one on the dark theme.
import { GROUP_ART, type DisplayGroup } from '../tables/groups';
import { useResolvedTheme } from '../theme/useResolvedTheme';

const PICTURES = import.meta.glob('../share/assets/fam-*bw-*.png', { query: '?url', import: 'default', eager: true }) as Record<string, string>;

/** The picture's name and address for a group on a theme. */
export function medalPicture(group: DisplayGroup, theme: 'light' | 'dark'): { name: string; url: string | undefined } {
  const name = `fam-${theme === 'dark' ? 'dark-bw' : 'bw'}-${GROUP_ART[group]}`;
  return { name, url: Object.entries(PICTURES).find(([p]) => p.endsWith('/' + name + '.png'))?.[1] };
}

export function GroupMedal({ group }: { group: DisplayGroup }) {
  const { name, url } = medalPicture(group, useResolvedTheme());
  return <img className={'tree-medal tree-medal--' + GROUP_ART[group]} src={url} alt="" aria-hidden="true" draggable={false} data-picture={name} />;
}
