// The window frame: title bar, notices, sidebar, the current screen and the identification layer.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Profiler, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { installFrameTrace, recordCommit } from '../api/frameTrace';
import { startCollector } from '../data/collector';
import { startDashboardRefresher } from '../data/dashboards';
import { HEARTBEAT_KEY, heartbeatQueryOptions, watchHeartbeatGenerations, type Heartbeat } from '../data/heartbeat';
import { startStaleWatch } from '../data/stale';
import { installEscapeKey, useEscape } from '../nav/escape';
import { currentEntry, goBack, goForward, openLayer, push, startNavigation, stopNavigation, useNav } from '../nav/history';
import {
  claimAtMount,
  claimForEvent,
  createMenuLanguageSender,
  fireCommand,
  installUndoKeyWatch,
  listen,
  menuUndoRedo,
  subscribe,
} from '../shell/commands';
import { chooseReferenceSource, openReferenceWindow, sendStoredReferenceSource } from '../shell/reference';
import { installShareAnchor } from '../shell/shareAnchor';
import { DataDiskBanner, NoticesColumn } from './Notices';
import { IdentifyLayer } from './IdentifyLayer';
import { Placeholder } from './Placeholder';
import { SharesScreen } from '../share/SharesScreen';
import { useHasShareHistory } from '../share/useHistory';
import { ReportDialogHost } from '../bugReport/BugReportDialog';
import { openReportDialog, registerScreenState } from '../bugReport/report';
import { CatalogueScreen } from '../catalogue/CatalogueScreen';
import { TripsScreen } from '../trips/TripsScreen';
import { CollectionsScreen } from '../collections/CollectionsScreen';
import { FieldTripScreen } from '../fieldtrip/FieldTripScreen';
import { SettingsScreen } from '../settings/SettingsScreen';
import { onSettingsSectionRequest } from '../data/settings';
import { useReliefAutoInstall } from '../relief/reliefPrefs';
import { PluginBanner } from './PluginBanner';
import { rememberCatalogueMode, Sidebar } from './Sidebar';
import { addModelError, useShellState } from './shellState';
import { TitleBar } from './TitleBar';
import { AboutDialog, AppMenu } from './AppMenu';
import { installMenuKeys, onMenuTextSize } from './appMenu';
import { WhatsNewDialog } from '../whatsNew/WhatsNewDialog';
import { useWhatsNew } from '../whatsNew/store';
import { DropOverlay, DropAlert } from './DropTarget';
import { SetupScreen } from '../models/SetupScreen';
import { modelStatusQueryOptions, reviewWithoutModels, setupScreenShown, useWithoutModels } from '../models/status';
import { startBatchFlagWatch } from '../batch/flags';
import { HomeDashboard } from '../home/HomeDashboard';
import { useCatalogs } from '../sources/api';
import { activeSource, kindOf, sourceLabel } from '../sources/model';
import { useActivity } from '../data/activity';
import { HaltedNotice } from '../batch/HaltedNotice';
import { PageHosts } from './PageHosts';
import { AppNotices, NoticeStrip } from '../notices/AppNotices';
import { GuidePanel } from '../guide/GuidePanel';
import { TestBenchHost } from '../testbench/TestBenchHost';
import { installHelpLinks } from '../guide/guide';
import { QuickLookHost } from '../quicklook/QuickLookHost';
import { KeywordDeliveryBanner } from '../keywords/KeywordDelivery';
import { WriteSkipNotice } from '../keywords/WriteSkipNotice';
import { installKeywordServices } from '../keywords/checkOpener';

let navigationStarted = false;

export function AppShell() {
  if (!navigationStarted) {
    navigationStarted = true;
    startNavigation();
  }
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  useNav((s) => s.keys[s.index]);
  const entry = currentEntry();

  const heartbeat = useQuery(heartbeatQueryOptions);
  const models = useQuery(modelStatusQueryOptions);
  const withoutModels = useWithoutModels((s) => s.chosen);
  useEffect(() => reviewWithoutModels(models.data), [models.data]);
  const catalogs = useCatalogs();
  const lrSource = (catalogs.data ?? []).some((c) => kindOf(c) === 'lightroom');
  // The source the views are scoped to names the connection status of the title bar.
  const chosen = useActivity((a) => activeSource(a.contextCatalog, a.catalog));
  // The relief packs armed from the invitation install for the page's life.
  useReliefAutoInstall();
  const titleSource = chosen ? sourceLabel({ name: chosen }, t('source.independent.name')) : null;

  // Start-up services of the frame.
  useEffect(() => {
    const stops = [
      startCollector(client, listen),
      startDashboardRefresher(client),
      startStaleWatch(client),
      startBatchFlagWatch(client),
      watchHeartbeatGenerations(client),
      installEscapeKey(),
      installUndoKeyWatch(),
      installShareAnchor(),
      installMenuKeys(),
      installHelpLinks(),
      installKeywordServices(),
    ];
    sendStoredReferenceSource();
    installFrameTrace();
    void claimAtMount();
    return () => stops.forEach((s) => s());
  }, [client]);

  useEffect(() => () => stopNavigation(), []);

  // A settings section asked for from anywhere opens the settings screen, unless the caller
  // already went there.
  useEffect(
    () => onSettingsSectionRequest(() => queueMicrotask(() => currentEntry().screen !== 'settings' && push({ screen: 'settings' }))),
    [],
  );

  // The shell's events.
  useEffect(() => {
    const subs = [
      subscribe('wrenlo://open-in-wrenlo', (p) => void claimForEvent(p)),
      subscribe('wrenlo://open-home', () => push({ screen: 'home' })),
      subscribe('menu-open-settings', () => push({ screen: 'settings' })),
      subscribe('menu-open-documentation', () => fireCommand('open_documentation', { lang: i18n.resolvedLanguage ?? 'en' })),
      subscribe('menu-text-size', onMenuTextSize),
      subscribe('menu-open-reference', () => void openReferenceWindow()),
      subscribe('menu-open-reference-source', (p) => {
        if (typeof p !== 'string' || !p) return;
        chooseReferenceSource(p);
        void openReferenceWindow();
      }),
      subscribe('menu-undo', () => menuUndoRedo(false)),
      subscribe('menu-redo', () => menuUndoRedo(true)),
      subscribe('port-conflict', (p) => useShellState.setState({ portConflict: (p ?? {}) as never })),
      subscribe('update://progress', (p) => {
        const u = (p ?? {}) as { phase?: string };
        useShellState.setState({ update: u.phase === 'failed' ? null : (u as never) });
      }),
      subscribe('close-requested-during-analysis', () => useShellState.setState({ quitDialog: true })),
      subscribe('model-load-error', (p) => {
        const e = (p ?? {}) as { source?: string; model?: string; paths?: string[] };
        if (e.source === 'detector') void client.invalidateQueries({ queryKey: ['health'] });
        else addModelError(e);
      }),
    ];
    return () => subs.forEach((s) => s());
  }, [client, i18n]);

  // Menu language: at start and on every change of the two-letter code.
  const sendMenuLanguage = useMemo(() => createMenuLanguageSender((lang) => fireCommand('set_menu_language', { lang })), []);
  useEffect(() => {
    const send = () => sendMenuLanguage(i18n.resolvedLanguage, i18n.language);
    send();
    i18n.on('languageChanged', send);
    return () => i18n.off('languageChanged', send);
  }, [i18n, sendMenuLanguage]);

  // Back and forward from keys and mouse buttons.
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (!(ev.ctrlKey || ev.metaKey)) return;
      if (ev.key === '[' || ev.key === 'ArrowLeft') (ev.preventDefault(), goBack());
      else if (ev.key === ']' || ev.key === 'ArrowRight') (ev.preventDefault(), goForward());
    };
    const onUp = (ev: PointerEvent) => {
      if (ev.button === 3) (ev.preventDefault(), goBack());
      else if (ev.button === 4) (ev.preventDefault(), goForward());
    };
    const suppress = (ev: MouseEvent) => {
      if (ev.button === 3 || ev.button === 4) ev.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('mouseup', suppress);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('mouseup', suppress);
    };
  }, []);

  useEffect(() => {
    if (entry.screen === 'catalogue') rememberCatalogueMode(entry.catalogueMode);
  }, [entry.screen, entry.catalogueMode]);

  useEffect(() => {
    registerScreenState(() => ({ screen: entry.screen, mode: entry.screen === 'catalogue' ? entry.catalogueMode : null, identify: entry.identify, closing: null }));
    return () => registerScreenState(null);
  }, [entry.screen, entry.catalogueMode, entry.identify]);
  const whatsNewOpen = useWhatsNew((s) => s.open);
  const hasShares = useHasShareHistory();
  const hb = client.getQueryData<Heartbeat | null>(HEARTBEAT_KEY) ?? heartbeat.data;
  const setupOnly = models.isSuccess && setupScreenShown(models.data, withoutModels);

  if (setupOnly) {
    return (
      <div className="app-window is-setup">
        <TitleBar sourceName={null} hasLrCatalog={lrSource} setupOnly />
        <AppMenu />
        <AboutDialog />
        <main className="setup-main">
          <SetupScreen status={models.data} />
        </main>
        <ReportDialogHost />
      </div>
    );
  }

  return (
    <div className="app-window">
      <DropOverlay />
      <div id="scene-host" />
      <TitleBar sourceName={titleSource} hasLrCatalog={lrSource} />
      <AppMenu />
      <AboutDialog />
      {whatsNewOpen && <WhatsNewDialog />}
      <DropAlert />
      <HaltedNotice />
      <DataDiskBanner heartbeat={hb} />
      <NoticesColumn pluginBanner={<><PluginBanner lrSource={lrSource} /><KeywordDeliveryBanner /><WriteSkipNotice /><NoticeStrip /></>} />
      <AppNotices />
      <GuidePanel />
      <QuickLookHost />
      <div className="app-body">
        <Sidebar showShares={hasShares} onSuggest={() => openReportDialog({ kind: 'suggestion' })} onReportBug={() => openReportDialog({ kind: 'bug' })} />
        <main className="screen-area">
          {entry.screen === 'home' || entry.screen === 'catalogue' ? (
            <Profiler id="accueil" onRender={(id, phase, ms) => recordCommit(id, phase, ms)}>
              {entry.screen === 'home' ? <HomeDashboard /> : <CatalogueScreen mode={entry.catalogueMode} classFilter={entry.classFilter} />}
            </Profiler>
          ) : entry.screen === 'trips' ? (
            <TripsScreen />
          ) : entry.screen === 'collection' ? (
            <CollectionsScreen />
          ) : entry.screen === 'fieldtrip' ? (
            <FieldTripScreen />
          ) : entry.screen === 'testbench' ? (
            <TestBenchHost />
          ) : entry.screen === 'settings' ? (
            <SettingsScreen />
          ) : entry.screen === 'shares' ? (
            <SharesScreen />
          ) : (
            <Placeholder name={entry.screen} />
          )}
        </main>
      </div>
      <IdentifyLayer />
      <PageHosts />
      <ReportDialogHost />
    </div>
  );
}

/** Kept for screens that open the layer on a drop session. */
export function openDropSession(id: number, focusLrId?: string): void {
  openLayer({ identifyReset: true, identifySession: { id }, ...(focusLrId ? { identifyFocus: { lrId: focusLrId } } : {}) });
}
