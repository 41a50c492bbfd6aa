// Files leaving the page: through the desktop commands when the shell answers (save dialog,
// share sheet, a chosen folder), else as browser downloads, which the page then names. Every
// export that reached the user is recorded in the share history; a cancelled dialog records nothing.
import { downloadBlob } from '../../lib/download';
import type { ShareHow } from '../history';
import { recordShare } from '../projects';
import { shareAnchor } from '../../shell/shareAnchor';
import { invoke, invokeWithBytes, type FileCommand } from '../../shell/window';
import { clearDownloads, noteDownloads } from './downloadNote';

export interface ExportFile {
  filename: string;
  data: Uint8Array;
}

/** A file made on demand: null when the card could not be rendered. */
export type FileMaker = () => Promise<ExportFile | null>;

export interface ExportDeps {
  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  /** A command that writes a file, its bytes sent whole beside the other arguments. */
  writeFile: (cmd: FileCommand, args: { filename: string; dir?: string }, data: Uint8Array) => Promise<unknown>;
  download: (file: ExportFile) => void;
  record: (how: ShareHow, files: number) => Promise<void>;
}

export type SaveOutcome = 'saved' | 'downloaded' | 'cancelled' | 'nothing';

const MIME: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', pdf: 'application/pdf', html: 'text/html', htm: 'text/html', webm: 'video/webm', mp4: 'video/mp4', json: 'application/json' };
const extensionOf = (name: string) => (/\.([a-z0-9]+)$/i.exec(name)?.[1] ?? '').toLowerCase();

/** A download through the page, typed by the file's extension. */
export function browserDownload(file: ExportFile): void {
  downloadBlob(new Blob([file.data as BlobPart], { type: MIME[extensionOf(file.filename)] ?? 'application/octet-stream' }), file.filename);
}

export const defaultDeps: ExportDeps = { invoke, writeFile: invokeWithBytes, download: browserDownload, record: recordShare };

/** How a saved file is recorded: videos and web pages by their extension, anything else as an image. */
export function howOfFile(filename: string): ShareHow {
  const ext = extensionOf(filename);
  if (ext === 'webm' || ext === 'mp4' || ext === 'mov') return 'video';
  if (ext === 'htm' || ext === 'html') return 'web';
  return 'image';
}

const bytesArg = (data: Uint8Array) => Array.from(data);
/** The shell answers the saved path, "" (or false) when the user cancelled. */
const cancelled = (answer: unknown) => answer === '' || answer === false || answer === null || answer === undefined;

/** The save dialog; when the shell is missing or refuses, a browser download. */
export async function saveFile(file: ExportFile, deps: ExportDeps = defaultDeps): Promise<SaveOutcome> {
  clearDownloads();
  let answer: unknown;
  try {
    answer = await deps.writeFile('save_share_file', { filename: file.filename }, file.data);
  } catch {
    deps.download(file);
    noteDownloads([file.filename]);
    await deps.record(howOfFile(file.filename), 1);
    return 'downloaded';
  }
  if (cancelled(answer)) return 'cancelled';
  await deps.record(howOfFile(file.filename), 1);
  return 'saved';
}

/** The system share sheet; where there is none (Linux, a plain browser), saving instead. */
export async function shareFile(file: ExportFile, deps: ExportDeps = defaultDeps): Promise<SaveOutcome> {
  try {
    await deps.invoke('share_image', { filename: file.filename, data: bytesArg(file.data), anchor: anchorArg() });
  } catch {
    return saveFile(file, deps);
  }
  await deps.record('sheet', 1);
  return 'saved';
}

function anchorArg(): number[] | null {
  const a = shareAnchor();
  return a ? [a.left, a.top, a.width, a.height] : null;
}

/**
 * Several images into one folder: the folder first (a cancel ends everything without an error),
 * then each image rendered and written in turn. Without the shell each image is downloaded.
 */
export async function saveImages(makers: FileMaker[], onProgress: (done: number, total: number) => void = () => undefined, deps: ExportDeps = defaultDeps): Promise<SaveOutcome> {
  clearDownloads();
  let dir: string | null;
  try {
    const answer = await deps.invoke('pick_directory', {});
    if (typeof answer !== 'string' || !answer) return 'cancelled';
    dir = answer;
  } catch {
    dir = null;
  }
  let written = 0;
  const downloaded: string[] = [];
  const record = () => deps.record(written === 1 ? 'image' : 'images', written);
  try {
    for (let i = 0; i < makers.length; i++) {
      const file = await makers[i]!();
      if (file) {
        if (dir === null) {
          deps.download(file);
          downloaded.push(file.filename);
          noteDownloads(downloaded);
        } else await deps.writeFile('write_png', { dir, filename: file.filename }, file.data);
        written++;
      }
      onProgress(i + 1, makers.length);
    }
  } catch (err) {
    // The images already written stay recorded; the failure still reaches the caller.
    if (written) await record();
    throw err;
  }
  if (!written) return 'nothing';
  await record();
  return dir === null ? 'downloaded' : 'saved';
}

/** Several images to the share sheet at once; where there is none, saving them into a folder. */
export async function shareImages(makers: FileMaker[], onProgress: (done: number, total: number) => void = () => undefined, deps: ExportDeps = defaultDeps): Promise<SaveOutcome> {
  const files: ExportFile[] = [];
  for (let i = 0; i < makers.length; i++) {
    const file = await makers[i]!();
    if (file) files.push(file);
    onProgress(i + 1, makers.length);
  }
  if (!files.length) return 'nothing';
  try {
    await deps.invoke('share_files', { files: files.map((f) => ({ filename: f.filename, data: bytesArg(f.data) })), anchor: anchorArg() });
  } catch {
    return saveImages(
      files.map((f) => async () => f),
      undefined,
      deps,
    );
  }
  await deps.record('sheet', files.length);
  return 'saved';
}

/**
 * A web page opened in the system browser (to print it there), recorded as "print"; where the
 * shell cannot, the page is printed from a window of its own.
 */
export async function openHtmlExternal(html: string, deps: ExportDeps = defaultDeps, printHere: (html: string) => boolean = printInWindow): Promise<boolean> {
  try {
    await deps.invoke('open_html_external', { html });
  } catch {
    if (!printHere(html)) return false;
  }
  await deps.record('print', 1);
  return true;
}

function printInWindow(html: string): boolean {
  const w = window.open('', '_blank');
  if (!w) return false;
  w.opener = null;
  w.document.write(html);
  w.document.close();
  w.focus();
  w.print();
  return true;
}
