// The What's New tab: the same session, texts, theme and text scale as the main window.
import './boot';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { i18n } from './i18n';
import { setWindowLabel } from './shell/window';
import { initTextScale, initTheme, setThemeShell } from './theme/theme';
import { tabInvoke, WhatsNewWindow } from './whatsNew/WhatsNewWindow';
import './theme/tokens.css';
import './theme/controls.css';

setWindowLabel('whats-new');
setThemeShell(tabInvoke);
initTextScale();
initTheme();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <WhatsNewWindow />
    </I18nextProvider>
  </StrictMode>,
);
