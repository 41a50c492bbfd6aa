// Every section the guide is opened at has a help button on its screen, and the section it opens
// speaks of what that screen shows beside the button.
import { act, type ReactNode } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildGuide } from '../vite/guides';
import { Sidebar } from '../src/app/Sidebar';
import { PerformanceButton } from '../src/batch/PerformancePopover';
import { useBatchControl } from '../src/batch/useBatchControl';
import { CatalogueScreen } from '../src/catalogue/CatalogueScreen';
import { requestSettingsSection } from '../src/data/settings';
import { DEFAULT_FILTERS } from '../src/explorer/filters';
import { useExplorer } from '../src/explorer/store';
import { LocationPickerHost, openLocationPicker } from '../src/geo/LocationPicker';
import { useTrips } from '../src/geo/trips';
import { closeGuide, installHelpLinks, useGuide } from '../src/guide/guide';
import { BandTitle, MapZoom } from '../src/home/blocks/BandTitle';
import { DashboardTrips } from '../src/home/blocks/DashboardTrips';
import { FamilyColumn } from '../src/home/blocks/FamilyColumn';
import { i18n } from '../src/i18n';
import { Gates } from '../src/identify/candidates/Gates';
import { IdentifyWorkspace } from '../src/identify/IdentifyWorkspace';
import type { DetectionRow } from '../src/identify/queue';
import { resetWorkspaceForTests, useWorkspace } from '../src/identify/workspaceStore';
import { ListManager } from '../src/lists/ListManager';
import { CompareDialog } from '../src/lrcompare/CompareDialog';
import { FocusAdvancedBlock } from '../src/models/FocusAdvancedBlock';
import { NamePopover } from '../src/names/NamePill';
import { defaultEntry } from '../src/nav/entry';
import { ReportDialog } from '../src/report/ReportDialog';
import { SettingsScreen } from '../src/settings/SettingsScreen';
import { PhotoPicker } from '../src/share/PhotoPicker';
import { openShare } from '../src/share/shareStore';
import { StudioHost } from '../src/share/StudioHost';
import { FolderTree } from '../src/sources/FolderTree';
import { TripsScreen } from '../src/trips/TripsScreen';
import { SourcesPanel } from '../src/sources/SourcesPanel';
import { mount, settle, stubApi, type Mounted, type Routes } from './support/stubApi';
import { detectionsRoute, QUEUE1 } from './support/queueFixture';

// The built guides, English and French, one text per anchor: a chapter's whole section, a
// subsection's heading and what follows it up to the next heading.
const LANGUAGES = ['en', 'fr'];
const sections = new Map<string, Map<string, string>>();
beforeAll(() => {
  for (const lang of LANGUAGES) {
    const texts = new Map<string, string>();
    const doc = new DOMParser().parseFromString(buildGuide(lang).html, 'text/html');
    for (const el of doc.querySelectorAll('[id^="s"]')) {
      if (el.tagName === 'SECTION') {
        texts.set(el.id, el.textContent ?? '');
        continue;
      }
      let text = el.textContent ?? '';
      for (let next = el.nextElementSibling; next && !/^H[23]$/.test(next.tagName); next = next.nextElementSibling) text += ' ' + (next.textContent ?? '');
      texts.set(el.id, text);
    }
    sections.set(lang, texts);
  }
});
// The share host loads the studio on its first opening: loaded once here, so that its row waits on the page alone.
beforeAll(() => import('../src/share/Studio'));
let stopLinks: () => void = () => undefined;
beforeAll(() => (stopLinks = installHelpLinks()));
afterAll(() => stopLinks());
afterEach(() => {
  act(() => closeGuide());
  vi.unstubAllGlobals();
  useTrips.setState({ trips: [], loaded: false });
  document.body.innerHTML = '';
  localStorage.clear();
});

/** What the screen says: its text, and the labels and titles of its controls. */
const screenText = () => [document.body.textContent ?? '', ...[...document.querySelectorAll('[aria-label],[title]')].map((e) => (e.getAttribute('aria-label') ?? '') + ' ' + (e.getAttribute('title') ?? ''))].join(' ');

/** The help control of `anchor` on the screen: a help button, or a plain help link. */
const helpOf = (anchor: string) => document.querySelector(`[data-help-section="${anchor}"], a.help-link[href$="#${anchor}"]`);

/** Clicks the screen's help for `anchor`, and checks that the section it opens names `key` as the screen shows it. */
async function walk(m: Mounted, anchor: string, key: string) {
  await settle(() => !!helpOf(anchor), 'the help of ' + anchor);
  const label = i18n.t(key);
  expect(screenText()).toContain(label);
  await m.click(helpOf(anchor));
  expect(useGuide.getState().anchor).toBe(anchor);
  expect(sections.get(i18n.language)?.get(anchor) ?? '(no ' + i18n.language + ' section ' + anchor + ')').toContain(label);
}

interface Row {
  anchor: string;
  /** A label of the screen, shown beside its help button. */
  key: string;
  screen: () => ReactNode;
  routes?: Routes;
  /** What brings the help on the screen once it is mounted. */
  open?: (m: Mounted) => Promise<void> | void;
}

const det = (over: Partial<DetectionRow>): DetectionRow => ({ id: 4, imageId: 1, lrId: 'A', state: 'to_review', candidates: [], ...over });
const trip = { id: 7, start: '2025-03-01', end: '2025-03-09', name: 'Kenya', place: 'Nairobi, Kenya', lat: null, lon: null, radiusKm: null, parentId: null };
const catalogueRoutes: Routes = { 'GET /browse-shots': { shots: [], total: 0 }, 'GET /stacks': { enabled: false, stacks: [] }, 'GET /trips': { trips: [] } };
const identifyEntry = { ...defaultEntry(), identify: true };
const identifyRoutes: Routes = { 'GET /detections': detectionsRoute(() => QUEUE1), 'GET /settings': {} };
const burst = { enabled: true, stacks: [{ key: 's1', members: ['A', 'fs:/p/B.jpg'], cover: 'A', timesMs: [0, 400], timesSubsec: [true, true], spanMs: 400 }] };
const picker = (help?: string) => () => <LocationPickerHost help={help} />;
const openPicker = () => void act(() => void openLocationPicker({ lrIds: ['A'] }));
const firstPhoto = async () => settle(() => useWorkspace.getState().current === 'A', 'first photo open');

const Sources = () => <SourcesPanel bc={useBatchControl()} />;

const ROWS: Row[] = [
  { anchor: 's4', key: 'home.sources.title', screen: () => <Sources />, routes: { 'GET /sources': { sources: [] } } },
  { anchor: 's4-5', key: 'report.title', screen: () => <ReportDialog source="Birds" onClose={() => undefined} /> },
  {
    anchor: 's4-7',
    key: 'home.tuning.title',
    screen: () => <PerformanceButton platform="windows" />,
    open: async (m) => m.click(m.host.querySelector('button.bl-btn')),
  },
  {
    anchor: 's4-8',
    key: 'sources.exclude.listTitle',
    screen: () => <FolderTree source="Pond" onOpen={() => undefined} />,
    routes: { 'GET /source/tree': { folders: [{ path: '', count: 1 }], excluded: [{ path: '2023/Old', photos: 7 }] } },
  },
  { anchor: 's1', key: 'app.userGuide', screen: () => <Sidebar showShares onSuggest={() => undefined} onReportBug={() => undefined} /> },
  { anchor: 's5-1', key: 'home.map.zoomOut', screen: () => <MapZoom onZoom={() => undefined} /> },
  { anchor: 's5-2', key: 'home.kingdom', screen: () => <FamilyColumn summary={null} reference={null} selected={[]} /> },
  {
    anchor: 's5-3',
    key: 'home.title.share',
    screen: () => <BandTitle title="Kenya" onReset={() => undefined} resetEnabled={false} bandScope="catalog=Main&places=Kenya" period={{ from: '2024-01-01', to: '2024-01-31' }} totalPhotos={42} widgets={{ widgets: [], onChange: () => undefined }} />,
  },
  {
    anchor: 's5-6',
    key: 'home.trips.delete',
    screen: () => <DashboardTrips active={null} onPick={() => undefined} onPickPlace={() => undefined} onHover={() => undefined} />,
    routes: { 'GET /trips': { trips: [trip] } },
    open: () => void act(() => useTrips.setState({ trips: [trip], loaded: true })),
  },
  { anchor: 's5-6', key: 'nav.trips', screen: () => <TripsScreen />, routes: { 'GET /trips': { trips: [] } } },
  { anchor: 's5-6', key: 'trips.add', screen: () => <TripsScreen />, routes: { 'GET /trips': { trips: [] } } },
  { anchor: 's5-6', key: 'trips.detect', screen: () => <TripsScreen />, routes: { 'GET /trips': { trips: [] } } },
  {
    anchor: 's5-6',
    key: 'trips.playStory',
    screen: () => <TripsScreen />,
    routes: { 'GET /trips': { trips: [trip] }, 'GET /trips/7/track': { stops: [], km: 0 } },
    open: async (m) => {
      act(() => useTrips.setState({ trips: [trip], loaded: true }));
      await settle(() => !!m.host.querySelector('.trip-card[data-trip-id="7"]'), 'the trip card');
      await m.click(m.host.querySelector('.trip-card[data-trip-id="7"]'));
      await settle(() => !!m.host.querySelector('.trip-drawer'), 'the trip drawer');
    },
  },
  { anchor: 's5-6', key: 'identify.locationPickerTitle', screen: picker('s5-6'), routes: { 'GET /geo/countries': { countries: [] } }, open: openPicker },
  { anchor: 's6-9', key: 'identify.locationPickerTitle', screen: picker('s6-9'), routes: { 'GET /geo/countries': { countries: [] } }, open: openPicker },
  { anchor: 's7-11', key: 'identify.locationPickerTitle', screen: picker(), routes: { 'GET /geo/countries': { countries: [] } }, open: openPicker },
  { anchor: 's6-1', key: 'catalogue.mode.species', screen: () => <CatalogueScreen mode="species" />, routes: catalogueRoutes },
  { anchor: 's6-2', key: 'catalogue.mode.photos', screen: () => <CatalogueScreen mode="photos" />, routes: catalogueRoutes },
  { anchor: 's6-4', key: 'catalogue.mode.bulk', screen: () => <CatalogueScreen mode="bulk" />, routes: catalogueRoutes },
  { anchor: 's8', key: 'catalogue.mode.tol', screen: () => <CatalogueScreen mode="tol" />, routes: catalogueRoutes },
  { anchor: 's6-12', key: 'lrCompare.close', screen: () => <CompareDialog species="Pica pica" name="Magpie" onClose={() => undefined} /> },
  { anchor: 's7-1', key: 'identify.refresh', screen: () => <IdentifyWorkspace entry={identifyEntry} />, routes: identifyRoutes, open: firstPhoto },
  { anchor: 's7-1', key: 'identify.stateToReview', screen: () => <IdentifyWorkspace entry={identifyEntry} />, routes: identifyRoutes, open: firstPhoto },
  {
    anchor: 's7-5',
    key: 'identify.detectionThreshold',
    screen: () => <IdentifyWorkspace entry={identifyEntry} />,
    routes: identifyRoutes,
    open: async (m) => {
      await firstPhoto();
      await m.click(m.button(i18n.t('identify.detectionThreshold')));
    },
  },
  {
    anchor: 's7-7',
    key: 'identify.switchToExploration',
    screen: () => <IdentifyWorkspace entry={identifyEntry} />,
    routes: identifyRoutes,
    open: async (m) => {
      await firstPhoto();
      await settle(() => !!m.host.querySelector('.photo-stage'), 'the photo stage');
      await act(async () => void m.host.querySelector('.photo-stage')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 40 })));
    },
  },
  { anchor: 's7-3', key: 'identify.candidatesHead', screen: () => <IdentifyWorkspace entry={identifyEntry} />, routes: identifyRoutes, open: firstPhoto },
  { anchor: 's7-14', key: 'identify.range.close', screen: () => <IdentifyWorkspace entry={identifyEntry} />, routes: identifyRoutes, open: firstPhoto },
  { anchor: 's7-10', key: 'names.howCalled', screen: () => <NamePopover name="Pica pica" onClose={() => undefined} /> },
  { anchor: 's7-9', key: 'settings.focus.gate', screen: () => <FocusAdvancedBlock />, routes: { 'GET /settings': {}, 'GET /models/focus-advanced': { loaded: true, sizeBytes: 1048576 } } },
  { anchor: 's13', key: 'share.studio.title', screen: () => <StudioHost />, routes: { 'POST /browse-shots': { shots: [] }, 'GET /browse-shots': { shots: [] } }, open: () => void act(() => openShare({ kind: 'photo', lrId: 'A' })) },
  { anchor: 's13-6', key: 'share.picker.title', screen: () => <PhotoPicker exclude={new Set()} onPick={() => undefined} onClose={() => undefined} />, routes: { 'GET /browse-shots': { shots: [] } } },
  { anchor: 's7-6', key: 'identify.draw', screen: () => <IdentifyWorkspace entry={identifyEntry} />, routes: identifyRoutes, open: firstPhoto },
  { anchor: 's9-9', key: 'stacks.pullOut', screen: () => <IdentifyWorkspace entry={identifyEntry} />, routes: { ...identifyRoutes, 'GET /stacks': burst }, open: firstPhoto },
  { anchor: 's7-9', key: 'blurGate.title', screen: () => <Gates lrId="A" det={det({ blurGated: true })} /> },
  { anchor: 's7-15', key: 'lowQualityGate.title', screen: () => <Gates lrId="A" det={det({ lowQualityGated: true })} /> },
  { anchor: 's7-15', key: 'blurGate.runAnyway', screen: () => <Gates lrId="A" det={det({ lowQualityGated: true })} /> },
  { anchor: 's9-6', key: 'insectGate.title', screen: () => <Gates lrId="A" det={det({ insectGated: true })} />, routes: { 'GET /models/insect-index': { state: 'absent', sizeBytes: 1_000_000, gatedCount: 1 } } },
  { anchor: 's7-13', key: 'speciesLists.title', screen: () => <ListManager onClose={() => undefined} /> },
];

// The settings screen: each section's header, and the rows with a help of their own.
const SETTINGS: [section: string, anchor: string, key: string, platform?: string][] = [
  ['general', 's9-1', 'settings.interfaceLanguage'],
  ['general', 's7-15', 'settings.lowQuality'],
  ['general', 's4-9', 'settings.rawJpegPairs'],
  ['general', 's4-7', 'settings.keepAwake'],
  ['general', 's8', 'settings.treeMode'],
  ['appearance', 's9-10', 'settings.theme'],
  ['globe', 's9-10', 'settings.nav.appearance'],
  ['bursts', 's9-9', 'settings.nav.bursts'],
  ['lightroom', 's9-2', 'settings.lrSidecar'],
  ['syncgen', 's9-11', 'settings.writeJpeg'],
  ['keywords', 's10', 'settings.keywordLanguage'],
  ['keywords', 's10-2', 'settings.keywordLanguage'],
  ['keywords', 's10-5', 'settings.rewriteKwTitle'],
  ['sync', 's9-12', 'settings.nav.sync'],
  ['tree', 's9-6', 'settings.performance'],
  ['confidence', 's9-3', 'settings.detMore'],
  ['export', 's9-7', 'settings.nav.export'],
  ['backups', 's9-4', 'settings.backup.title'],
  ['about', 's9-8', 'settings.whatsNew'],
  ['mobile', 's9', 'settings.nav.mobile'],
  ['apple', 's9-5', 'settings.nav.apple', 'macos'],
];

describe.each(LANGUAGES)('help buttons and the sections of the %s guide they open', (lang) => {
  beforeEach(async () => act(async () => void (await i18n.changeLanguage(lang))));
  afterAll(async () => act(async () => void (await i18n.changeLanguage('en'))));

  it.each(ROWS.map((r) => [r.anchor, r.key, r] as const))('%s from the screen showing %s', async (_anchor, _key, row) => {
    resetWorkspaceForTests();
    useExplorer.setState({ query: '', species: [], animals: 'with', filters: DEFAULT_FILTERS });
    stubApi(row.routes ?? {});
    const m = await mount(row.screen());
    try {
      await row.open?.(m);
      await walk(m, row.anchor, row.key);
    } finally {
      m.unmount();
    }
  });

  it.each(SETTINGS)('settings ▸ %s opens %s beside %s', async (section, anchor, key, platform = 'linux') => {
    stubApi({ 'GET /health': { modelReady: true, bioclipReady: true, platform }, 'GET /settings': {} });
    requestSettingsSection(section);
    const m = await mount(<SettingsScreen />);
    try {
      await walk(m, anchor, key);
    } finally {
      m.unmount();
    }
  });
});
