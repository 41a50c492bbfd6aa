// The panel's notices: a toast at the bottom centre that hides on click or after 6 s.
import { useEffect } from 'react';
import { create } from 'zustand';
import { Failure } from '../app/Failure';

export const TOAST_MS = 6000;
export const usePanelToast = create<{ message: string | null; detail: string | null; serial: number }>(() => ({ message: null, detail: null, serial: 0 }));

/** `detail`: the technical text of a failure, shown only behind "Details". */
export function showPanelToast(message: string, detail: string | null = null): void {
  usePanelToast.setState((s) => ({ message, detail, serial: s.serial + 1 }));
}

export function PanelToast() {
  const { message, detail, serial } = usePanelToast();
  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => usePanelToast.setState({ message: null }), TOAST_MS);
    return () => clearTimeout(timer);
  }, [message, serial]);
  if (!message) return null;
  return (
    <div className="panel-toast" role="status" onClick={(e) => !(e.target as Element).closest?.('.failure-toggle') && usePanelToast.setState({ message: null })}>
      <Failure sentence={message} detail={detail} />
    </div>
  );
}
