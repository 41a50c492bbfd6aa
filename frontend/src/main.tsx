// The page's boot: API base, session, caches, theme and text scale, error reporter, render.
import './boot';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installClientErrorReporter } from './api/clientErrors';
import { wrapFetchForStaleness } from './data/stale';
import './data/queryClient';
import { invoke, connectEvents } from './shell/window';
import { initAccent, initTextScale, initTheme, setThemeShell } from './theme/theme';
import { App } from './app/App';
import { startNameLanguages } from './names/nameLanguages';
import './theme/tokens.css';
import './theme/controls.css';

wrapFetchForStaleness();
setThemeShell(invoke);
initTheme();
initTextScale();
initAccent();
installClientErrorReporter();
connectEvents();
void startNameLanguages();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
