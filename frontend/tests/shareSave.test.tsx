import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTokenSourceForTests } from '../src/api/token';
import { DownloadNote } from '../src/share/export/DownloadNote';
import { clearDownloads } from '../src/share/export/downloadNote';
import { defaultDeps, saveFile, saveImages, type ExportDeps, type ExportFile } from '../src/share/export/save';
import { mount } from './support/stubApi';

afterEach(() => {
  vi.unstubAllGlobals();
  act(() => clearDownloads());
});

interface Sent {
  url: URL;
  type: string | undefined;
  body: unknown;
}

/** The local API: "/shell/save-file" answers `answer` (or a 404 without a shell); every request is kept. */
function desktop(answer: ((u: URL) => unknown) | null) {
  const sent: Sent[] = [];
  setTokenSourceForTests(async () => 'T');
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const u = new URL(url);
      sent.push({ url: u, type: (init?.headers as Record<string, string>)?.['Content-Type'], body: init?.body });
      if (!answer || u.pathname !== '/shell/save-file') return new Response('', { status: 404 });
      return new Response(JSON.stringify({ ok: true, value: answer(u) }), { status: 200 });
    }),
  );
  const downloads: string[] = [];
  const deps: ExportDeps = { ...defaultDeps, download: (f) => void downloads.push(f.filename), record: async () => undefined };
  return { sent, downloads, deps };
}

const bytes = (n: number, first: number) => {
  const data = new Uint8Array(n);
  for (let i = 0; i < n; i++) data[i] = (first + i * 7) & 0xff;
  return data;
};

describe('saving a file through the desktop', () => {
  it('hands the bytes whole, as the body, to the save command', async () => {
    const d = desktop((u) => '/home/u/Pictures/' + u.searchParams.get('filename'));
    const pdf: ExportFile = { filename: 'IMG_0420_10x15.pdf', data: bytes(20 * 1024 * 1024, 37) };
    expect(await saveFile(pdf, d.deps)).toBe('saved');
    const [call] = d.sent;
    expect(call!.url.pathname).toBe('/shell/save-file');
    expect(Object.fromEntries(call!.url.searchParams)).toEqual({ cmd: 'save_share_file', window: 'main', filename: 'IMG_0420_10x15.pdf' });
    expect(call!.type).toBe('application/octet-stream');
    expect(call!.body).toBe(pdf.data);
    expect(d.downloads).toEqual([]);
  });

  it('writes each image of a series into the chosen folder the same way', async () => {
    const d = desktop((u) => u.searchParams.get('dir') + '/' + u.searchParams.get('filename'));
    const deps: ExportDeps = { ...d.deps, invoke: async (cmd) => (cmd === 'pick_directory' ? '/home/u/Slides' : null) };
    const slides = [1, 2].map((n) => async () => ({ filename: `slide-${n}.png`, data: bytes(3 * 1024 * 1024, n) }));
    expect(await saveImages(slides, undefined, deps)).toBe('saved');
    expect(d.sent.map((c) => [c.url.searchParams.get('cmd'), c.url.searchParams.get('dir'), c.url.searchParams.get('filename'), (c.body as Uint8Array).length])).toEqual([
      ['write_png', '/home/u/Slides', 'slide-1.png', 3 * 1024 * 1024],
      ['write_png', '/home/u/Slides', 'slide-2.png', 3 * 1024 * 1024],
    ]);
  });
});

describe('without a save dialog', () => {
  it('says the file went to the browser’s downloads folder, under its name', async () => {
    const d = desktop(null);
    const m = await mount(<DownloadNote />);
    expect(m.text()).toBe('');
    await act(async () => void (await saveFile({ filename: 'Camargue_journal.html', data: bytes(10, 0) }, d.deps)));
    expect(d.downloads).toEqual(['Camargue_journal.html']);
    expect(m.text()).toBe('No save dialog here: your browser put “Camargue_journal.html” in its downloads folder.');

    const deps: ExportDeps = { ...d.deps, invoke: async () => Promise.reject(new Error('Command pick_directory not found')) };
    const slides = [1, 2, 3].map((n) => async () => ({ filename: `trip-0${n}.png`, data: bytes(4, n) }));
    await act(async () => void (await saveImages(slides, undefined, deps)));
    expect(m.text()).toBe('No save dialog here: your browser put 3 files in its downloads folder: trip-01.png, trip-02.png, trip-03.png.');

    // A file the dialog saved says nothing of downloads.
    desktop(() => '/home/u/x.png');
    await act(async () => void (await saveFile({ filename: 'x.png', data: bytes(4, 0) }, { ...defaultDeps, record: async () => undefined })));
    expect(m.text()).toBe('');
    m.unmount();
  });
});
