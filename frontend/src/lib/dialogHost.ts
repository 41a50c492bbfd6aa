// A page-wide dialog that any screen may ask for and one mounted host shows.
import { useEffect } from 'react';
import { create } from 'zustand';

export function createDialogHost<R>() {
  const store = create<{ hosts: number; request: R | null }>(() => ({ hosts: 0, request: null }));
  return {
    /** Asks for the dialog; false when no host is mounted. */
    open(request: R): boolean {
      if (!store.getState().hosts) return false;
      store.setState({ request });
      return true;
    },
    mounted: () => store.getState().hosts > 0,
    close: () => store.setState({ request: null }),
    /** The host's side: counts itself while mounted and gives the request to show. */
    useHost(): R | null {
      useEffect(() => {
        store.setState((s) => ({ hosts: s.hosts + 1 }));
        return () => store.setState((s) => ({ hosts: s.hosts - 1 }));
      }, []);
      return store((s) => s.request);
    },
  };
}
