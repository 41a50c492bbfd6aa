// Saving a text file: the shell's save dialog, else a download through the page.
import { downloadBlob } from '../lib/download';
import { invoke } from '../shell/window';

export async function saveTextFile(filename: string, text: string): Promise<boolean> {
  const bytes = new TextEncoder().encode(text);
  try {
    return (await invoke<boolean>('save_share_file', { filename, data: Array.from(bytes) })) === true;
  } catch {
    downloadBlob(new Blob([bytes], { type: 'text/csv;charset=utf-8' }), filename);
    return true;
  }
}
