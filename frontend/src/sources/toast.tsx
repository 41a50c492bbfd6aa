// The panel's notices: a toast at the bottom centre that hides on click or after 6 s.
import { useEffect } from 'react';
import { create } from 'zustand';

export const TOAST_MS = 6000;
export const usePanelToast = create<{ message: string | null; serial: number }>(() => ({ message: null, serial: 0 }));

export function showPanelToast(message: string): void {
  usePanelToast.setState((s) => ({ message, serial: s.serial + 1 }));
}

export function PanelToast() {
  const { message, serial } = usePanelToast();
  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => usePanelToast.setState({ message: null }), TOAST_MS);
    return () => clearTimeout(timer);
  }, [message, serial]);
  if (!message) return null;
  return (
    <div className="panel-toast" role="status" onClick={() => usePanelToast.setState({ message: null })}>
      {message}
    </div>
  );
}
