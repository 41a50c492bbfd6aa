// The files that the last export handed to the browser's own download, for want of the desktop's
// save dialog: the page names them and says where they went.
import { create } from 'zustand';

interface Downloads {
  names: string[];
}

export const useDownloads = create<Downloads>(() => ({ names: [] }));

export function noteDownloads(names: string[]): void {
  useDownloads.setState({ names: [...names] });
}

export function clearDownloads(): void {
  if (useDownloads.getState().names.length) useDownloads.setState({ names: [] });
}
