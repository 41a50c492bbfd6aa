// The one-time introduction of burst stacks for an existing library: the back-end says when it is
// due; a first run of the application skips it; either way it is marked seen once.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { saveSettings, settingsQueryOptions } from '../data/settings';
import { firstStartAtLoad, useWhatsNew } from '../whatsNew/store';
import { ReadinessDialog } from './ReadinessDialog';
import { useFollowSyncRequests } from './BurstsSection';
import { READINESS_KEY, readReadiness, type Readiness } from './readiness';

let decided = false;

export function resetStacksIntroForTests(): void {
  decided = false;
}

export function StacksIntroHost() {
  const client = useQueryClient();
  const whatsNewOpen = useWhatsNew((s) => s.open);
  const [shown, setShown] = useState<Readiness | null>(null);
  // The decision waits for an answer: a read that fails at start-up (the server still starting)
  // must not leave the introduction undecided for the whole visit.
  const settings = useQuery({ ...settingsQueryOptions, enabled: !whatsNewOpen && !decided, retry: 3 }).data;
  useFollowSyncRequests();
  useEffect(() => {
    if (decided || whatsNewOpen || !settings) return;
    decided = true;
    void (async () => {
      if (settings.stacks_intro_due !== true) return;
      let readiness: Readiness | null = null;
      if (!firstStartAtLoad()) readiness = await client.fetchQuery({ queryKey: READINESS_KEY, queryFn: ({ signal }) => readReadiness(signal), retry: false }).catch(() => null);
      void saveSettings({ stacks_intro_seen: true });
      if (readiness && readiness.sources.length > 0) setShown(readiness);
    })();
  }, [client, whatsNewOpen, settings]);
  return shown ? <ReadinessDialog readiness={shown} intro onClose={() => setShown(null)} /> : null;
}
