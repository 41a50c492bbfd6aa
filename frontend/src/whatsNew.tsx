// The What's New window: the same texts and theme; its release notes come later.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { i18n } from './i18n';
import { initTextScale, initTheme } from './theme/theme';
import { Placeholder } from './app/Placeholder';
import './theme/tokens.css';
import './theme/controls.css';

initTheme();
initTextScale();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <Placeholder name="whats-new" />
    </I18nextProvider>
  </StrictMode>,
);
