// Saving a text file: the shell's save dialog, else a download through the page.
import { downloadBlob } from '../lib/download';
import { invokeWithBytes } from '../shell/window';

/** True once the file is saved or downloaded; false when the user cancelled the dialog. */
export async function saveTextFile(filename: string, text: string): Promise<boolean> {
  const bytes = new TextEncoder().encode(text);
  try {
    return !!(await invokeWithBytes<string>('save_share_file', { filename }, bytes));
  } catch {
    downloadBlob(new Blob([bytes], { type: 'text/csv;charset=utf-8' }), filename);
    return true;
  }
}
