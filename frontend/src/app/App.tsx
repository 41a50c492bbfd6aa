// The application root: query cache, texts and notices around the frame and the operation pill.
import { QueryClientProvider } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { queryClient } from '../data/queryClient';
import { i18n } from '../i18n';
import { needsRelaunch, onRelaunchNeeded } from '../shell/session';
import { AppShell } from './AppShell';
import { ErrorBoundary } from './ErrorBoundary';
import { NoticeProvider } from './NoticeProvider';
import { OpPill } from './OpPill';
import { RelaunchNotice } from './RelaunchNotice';
import './shell.css';

export function App() {
  const [relaunch, setRelaunch] = useState(needsRelaunch());
  useEffect(() => onRelaunchNeeded(() => setRelaunch(true)), []);
  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <I18nextProvider i18n={i18n}>
          <NoticeProvider>
            {relaunch ? (
              <RelaunchNotice />
            ) : (
              <>
                <AppShell />
                <OpPill />
              </>
            )}
          </NoticeProvider>
        </I18nextProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
