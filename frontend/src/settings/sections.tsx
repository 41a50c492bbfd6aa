// The sections of the settings screen, in navigation order. A new section is one entry here.
import type { ComponentType } from 'react';
import type { Health } from '../data/health';
import { BurstsSection } from '../bursts/BurstsSection';
import { DevelopmentSection } from '../developer/DevelopmentSection';
import { AboutSection } from './AboutSection';
import { AppearanceSection } from './AppearanceSection';
import { ConfidenceSection } from './ConfidenceSection';
import { ExportSection } from './ExportSection';
import { GeneralSection } from './GeneralSection';
import { LightroomSection } from './LightroomSection';
import { MobileSection } from './MobileSection';
import { StorageSection } from './StorageSection';
import { SyncGeneralSection } from './SyncGeneralSection';
import { TreeSection } from './TreeSection';
import { KeywordsSection } from '../keywords/KeywordsSection';
import { SyncSection } from './sync/SyncSection';
import type { SettingValues } from './values';

export interface SectionProps {
  values: SettingValues;
  health: Health | undefined;
  /** Shows the banner asking for a restart. */
  raiseRestart: () => void;
}

export interface Section {
  id: string;
  label: string;
  /** The heading of the navigation group this section starts or belongs to. */
  group: string | null;
  anchor: string;
  /** Absent: this build does not have the section yet. */
  view?: ComponentType<SectionProps>;
  /** The section's own header, or none (Tree of Life draws its blocks' headings). */
  header?: boolean;
  shown?: (health: Health | undefined) => boolean;
  /** Listed only while developer mode is on. */
  developer?: boolean;
}

export const SECTIONS: Section[] = [
  { id: 'general', label: 'settings.nav.general', group: null, anchor: 's9-1', view: GeneralSection },
  { id: 'appearance', label: 'settings.nav.appearance', group: null, anchor: 's9-10', view: AppearanceSection },
  { id: 'bursts', label: 'settings.nav.bursts', group: null, anchor: 's9-9', view: BurstsSection },
  { id: 'lightroom', label: 'settings.nav.lightroom', group: 'settings.group.apps', anchor: 's9-2', view: LightroomSection },
  { id: 'apple', label: 'settings.nav.apple', group: 'settings.group.apps', anchor: 's9-5', shown: (h) => h?.platform === 'macos' },
  { id: 'mobile', label: 'settings.nav.mobile', group: 'settings.group.apps', anchor: 's9', view: MobileSection },
  { id: 'syncgen', label: 'settings.nav.syncgen', group: 'settings.group.sync', anchor: 's9-11', view: SyncGeneralSection },
  { id: 'keywords', label: 'settings.nav.keywords', group: 'settings.group.sync', anchor: 's10', view: KeywordsSection },
  { id: 'sync', label: 'settings.nav.sync', group: 'settings.group.sync', anchor: 's9-12', view: SyncSection },
  { id: 'tree', label: 'settings.nav.tree', group: 'settings.group.ai', anchor: 's9-6', view: TreeSection, header: false },
  { id: 'confidence', label: 'settings.nav.confidence', group: 'settings.group.ai', anchor: 's9-3', view: ConfidenceSection },
  { id: 'export', label: 'settings.nav.export', group: 'settings.group.advanced', anchor: 's9-7', view: ExportSection },
  { id: 'backups', label: 'settings.nav.backups', group: 'settings.group.advanced', anchor: 's9-4', view: StorageSection },
  { id: 'about', label: 'settings.nav.about', group: 'settings.group.advanced', anchor: 's9-8', view: AboutSection },
  { id: 'development', label: 'dev.title', group: 'settings.group.developer', anchor: 's9', view: DevelopmentSection, developer: true },
];

/** Ids that open another section's content under their own anchor. */
const ALIASES: Record<string, { section: string; anchor: string }> = { globe: { section: 'appearance', anchor: 's9-10' } };

export function findSection(id: string): Section | undefined {
  return SECTIONS.find((s) => s.id === (ALIASES[id]?.section ?? id));
}

export const anchorOf = (id: string): string => ALIASES[id]?.anchor ?? SECTIONS.find((s) => s.id === id)?.anchor ?? 's9';

/** The navigation: consecutive sections of one group heading form a group. */
export function navGroups(health: Health | undefined, devMode = false): { heading: string | null; items: Section[] }[] {
  const groups: { heading: string | null; items: Section[] }[] = [];
  for (const s of SECTIONS) {
    if (s.shown && !s.shown(health)) continue;
    if (s.developer && !devMode) continue;
    const last = groups[groups.length - 1];
    if (last && last.heading === s.group) last.items.push(s);
    else groups.push({ heading: s.group, items: [s] });
  }
  return groups;
}
