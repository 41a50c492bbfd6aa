// The sidebar: screens at the top, help and settings at the bottom.
import { useTranslation } from 'react-i18next';
import { badgeText, type CatalogueMode, type Screen } from '../nav/entry';
import { currentEntry, push, useNav } from '../nav/history';
import { fireCommand } from '../shell/commands';
import { currentLanguage } from '../i18n';

let lastCatalogueMode: CatalogueMode = 'species';
export function rememberCatalogueMode(mode: CatalogueMode): void {
  lastCatalogueMode = mode;
}

interface Item {
  screen: Screen;
  label: string;
  icon: string;
  onClick: () => void;
  badge?: number;
}

function NavButton({ item, active }: { item: Item; active: boolean }) {
  return (
    <button type="button" className={'side-btn' + (active ? ' is-active' : '')} title={item.label} aria-label={item.label} onClick={item.onClick}>
      <span aria-hidden="true">{item.icon}</span>
      {item.badge !== undefined && item.badge > 0 && <span className="side-badge">{badgeText(item.badge)}</span>}
    </button>
  );
}

export function Sidebar({ showShares, onSuggest, onReportBug }: { showShares: boolean; onSuggest: () => void; onReportBug: () => void }) {
  const { t } = useTranslation();
  useNav((s) => s.keys[s.index]);
  const screen = currentEntry().screen;
  const top: Item[] = [
    { screen: 'home', label: t('nav.home'), icon: '⌂', onClick: () => push({ screen: 'home' }) },
    { screen: 'catalogue', label: t('app.catalogue'), icon: '▦', onClick: () => push({ screen: 'catalogue', catalogueMode: lastCatalogueMode }) },
    { screen: 'trips', label: t('nav.trips'), icon: '⛰', onClick: () => push({ screen: 'trips' }) },
  ];
  if (showShares || screen === 'shares') top.push({ screen: 'shares', label: t('nav.shares'), icon: '⇪', onClick: () => push({ screen: 'shares' }) });
  return (
    <nav className="sidebar">
      <div className="side-mark" aria-hidden="true">W</div>
      {top.map((item) => (
        <NavButton key={item.screen} item={item} active={item.screen === screen} />
      ))}
      <div className="side-spacer" />
      <button type="button" className="side-btn" title={t('app.suggestFeature')} aria-label={t('app.suggestFeature')} onClick={onSuggest}>
        ✦
      </button>
      <button type="button" className="side-btn" title={t('app.reportBug')} aria-label={t('app.reportBug')} onClick={onReportBug}>
        ⚑
      </button>
      <NavButton item={{ screen: 'settings', label: t('app.settings'), icon: '⚙', onClick: () => push({ screen: 'settings' }) }} active={screen === 'settings'} />
      <button
        type="button"
        className="side-btn"
        title={t('app.userGuide')}
        aria-label={t('app.userGuide')}
        onClick={() => fireCommand('open_documentation', { lang: currentLanguage() })}
      >
        ?
      </button>
    </nav>
  );
}
