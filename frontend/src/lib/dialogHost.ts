// A page-wide dialog that any screen may ask for and one mounted host shows. When two screens that
// host it are mounted at once (a layer over a screen), the most recently mounted one shows it.
import { useEffect, useRef } from 'react';
import { create } from 'zustand';

let nextHost = 0;

export function createDialogHost<R>() {
  const store = create<{ hosts: number[]; request: R | null }>(() => ({ hosts: [], request: null }));
  return {
    /** Asks for the dialog; false when no host is mounted. */
    open(request: R): boolean {
      if (!store.getState().hosts.length) return false;
      store.setState({ request });
      return true;
    },
    mounted: () => store.getState().hosts.length > 0,
    close: () => store.setState({ request: null }),
    /** The host's side: counts itself while mounted and gives the request to show, to the latest host only. */
    useHost(): R | null {
      const id = useRef(0);
      if (!id.current) id.current = ++nextHost;
      useEffect(() => {
        const me = id.current;
        store.setState((s) => ({ hosts: [...s.hosts, me] }));
        return () => store.setState((s) => ({ hosts: s.hosts.filter((h) => h !== me) }));
      }, []);
      return store((s) => (s.hosts[s.hosts.length - 1] === id.current ? s.request : null));
    },
  };
}
