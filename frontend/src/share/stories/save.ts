// Saving an exported file: the desktop's save dialog, else a download through the page.
// (Kept to this one function so that the share exports' saving can take its place.)
import { downloadBlob as download } from '../../lib/download';
import { invoke } from '../../shell/window';

export type SaveOutcome = 'saved' | 'downloaded' | 'cancelled';

export type Invoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;


/**
 * Saves the bytes under `filename`. An empty answer is the user cancelling the dialog; a
 * rejection (outside the desktop shell, or no display) falls back to a browser download.
 */
export async function saveFile(filename: string, blob: Blob, call: Invoke = invoke): Promise<SaveOutcome> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  try {
    const answer = await call<unknown>('save_share_file', { filename, data: Array.from(bytes) });
    return answer === '' || answer === false || answer === null || answer === undefined ? 'cancelled' : 'saved';
  } catch {
    download(filename, blob);
    return 'downloaded';
  }
}

/**
 * Saves several files into one folder the user picks (the desktop writes only there). A cancelled
 * choice saves nothing; outside the desktop every file is downloaded.
 */
export async function saveSeries(files: { filename: string; blob: Blob }[], call: Invoke = invoke): Promise<SaveOutcome> {
  let dir: unknown;
  try {
    dir = await call<unknown>('pick_directory', {});
  } catch {
    for (const f of files) download(f.filename, f.blob);
    return 'downloaded';
  }
  if (typeof dir !== 'string' || dir === '') return 'cancelled';
  for (const f of files) {
    const bytes = new Uint8Array(await f.blob.arrayBuffer());
    await call<unknown>('write_png', { dir, filename: f.filename, data: Array.from(bytes) });
  }
  return 'saved';
}
