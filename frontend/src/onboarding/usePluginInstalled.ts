// Whether the shell finds the Lightroom plug-in installed, asked only while the onboarding may
// show: often while the answer is no, rarely once it is yes.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../shell/commands';
import { pluginPollMs } from './phase';

export function usePluginInstalled(zeroDataOrForced: boolean): { installed: boolean; refresh: () => void } {
  const [installed, setInstalled] = useState(false);
  const [asks, setAsks] = useState(0);

  useEffect(() => {
    if (!zeroDataOrForced) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      const answer = await invoke<unknown>('lr_plugin_installed').then(
        (v) => v === true,
        () => false,
      );
      if (!live) return;
      setInstalled(answer);
      const next = pluginPollMs(true, answer);
      if (next !== null) timer = setTimeout(() => void ask(), next);
    };
    void ask();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [zeroDataOrForced, asks]);

  const refresh = useCallback(() => setAsks((n) => n + 1), []);
  return { installed, refresh };
}
