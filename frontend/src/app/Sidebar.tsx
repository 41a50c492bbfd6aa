// The sidebar: screens at the top, help and settings at the bottom.
import { useTranslation } from 'react-i18next';
import { badgeText, type CatalogueMode, type Screen } from '../nav/entry';
import { currentEntry, push, useNav } from '../nav/history';
import { openGuide } from '../guide/guide';
import { Icon, type IconName } from '../lib/Icon';

let lastCatalogueMode: CatalogueMode = 'species';
export function rememberCatalogueMode(mode: CatalogueMode): void {
  lastCatalogueMode = mode;
}

interface Item {
  screen: Screen;
  label: string;
  icon: IconName;
  onClick: () => void;
  badge?: number;
}

function NavButton({ item, active }: { item: Item; active: boolean }) {
  return (
    <button type="button" className={'side-btn' + (active ? ' is-active' : '')} title={item.label} aria-label={item.label} onClick={item.onClick}>
      <Icon name={item.icon} />
      {item.badge !== undefined && item.badge > 0 && <span className="side-badge">{badgeText(item.badge)}</span>}
    </button>
  );
}

export function Sidebar({ showShares, onSuggest, onReportBug }: { showShares: boolean; onSuggest: () => void; onReportBug: () => void }) {
  const { t } = useTranslation();
  useNav((s) => s.keys[s.index]);
  const screen = currentEntry().screen;
  const top: Item[] = [
    { screen: 'home', label: t('nav.home'), icon: 'home', onClick: () => push({ screen: 'home' }) },
    { screen: 'catalogue', label: t('app.catalogue'), icon: 'grid', onClick: () => push({ screen: 'catalogue', catalogueMode: lastCatalogueMode }) },
    { screen: 'trips', label: t('nav.trips'), icon: 'mountain', onClick: () => push({ screen: 'trips' }) },
    { screen: 'collection', label: t('app.collections'), icon: 'photos', onClick: () => push({ screen: 'collection' }) },
  ];
  if (showShares || screen === 'shares') top.push({ screen: 'shares', label: t('nav.shares'), icon: 'share', onClick: () => push({ screen: 'shares' }) });
  return (
    <nav className="sidebar">
      <div className="side-mark" aria-hidden="true">W</div>
      {top.map((item) => (
        <NavButton key={item.screen} item={item} active={item.screen === screen} />
      ))}
      <div className="side-spacer" />
      <button type="button" className="side-btn" title={t('app.suggestFeature')} aria-label={t('app.suggestFeature')} onClick={onSuggest}>
        <Icon name="spark" />
      </button>
      <button type="button" className="side-btn" title={t('app.reportBug')} aria-label={t('app.reportBug')} onClick={onReportBug}>
        <Icon name="flag" />
      </button>
      <NavButton item={{ screen: 'settings', label: t('app.settings'), icon: 'gear', onClick: () => push({ screen: 'settings' }) }} active={screen === 'settings'} />
      <button
        type="button"
        className="side-btn"
        title={t('app.userGuide')}
        aria-label={t('app.userGuide')}
        data-help-section="s1"
        onClick={() => openGuide('s1')}
      >
        <Icon name="help" />
      </button>
    </nav>
  );
}
