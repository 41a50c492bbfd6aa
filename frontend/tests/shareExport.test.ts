import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTokenSourceForTests } from '../src/api/token';
import { normaliseDesign } from '../src/share/design';
import { FIXED_TAGS, generatedCaption, hashtags, tagWord } from '../src/share/export/caption';
import { howOfFile, openHtmlExternal, saveFile, saveImages, shareFile, shareImages, type ExportDeps, type ExportFile } from '../src/share/export/save';
import { canSubmit, emailValid, submitTemplate, templateReport, templateSlug, type SubmitForm } from '../src/share/export/submit';
import type { ShareHow } from '../src/share/history';
import { invoke, invokeWithBytes } from '../src/shell/window';
import { stubApi } from './support/stubApi';

afterEach(() => vi.unstubAllGlobals());

const png: ExportFile = { filename: 'IMG_1.png', data: new Uint8Array([137, 80, 78, 71]) };

/** The desktop commands answered from a table: a value, or an Error to reject with. */
function shell(answers: Record<string, unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const downloads: string[] = [];
  const records: [ShareHow, number][] = [];
  const deps: ExportDeps = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const a = answers[cmd];
      if (a instanceof Error) throw a;
      if (a === undefined) throw new Error(`Command ${cmd} not found`);
      return a;
    },
    // The bytes travel apart; the calls list them with the other arguments.
    writeFile: (cmd, args, data) => deps.invoke(cmd, { ...args, data: Array.from(data) }),
    download: (f) => downloads.push(f.filename),
    record: async (how, files) => void records.push([how, files]),
  };
  return { deps, calls, downloads, records };
}
const NATIVE = new Error('Native share is only supported on macOS.');

describe('saving and sharing', () => {
  it('saves through the dialog when the share sheet refuses, with the same bytes, recorded as an image', async () => {
    const s = shell({ share_image: NATIVE, save_share_file: '/home/u/IMG_1.png' });
    expect(await shareFile(png, s.deps)).toBe('saved');
    expect(s.calls.map((c) => c.cmd)).toEqual(['share_image', 'save_share_file']);
    expect(s.calls[1]!.args).toEqual({ filename: 'IMG_1.png', data: [137, 80, 78, 71] });
    expect(s.records).toEqual([['image', 1]]);
    expect(s.downloads).toEqual([]);
  });

  it('records a share sheet that took the file as "sheet"', async () => {
    const s = shell({ share_image: null });
    await shareFile(png, s.deps);
    expect(s.records).toEqual([['sheet', 1]]);
  });

  it('records and downloads nothing when the user cancels the save dialog', async () => {
    const s = shell({ save_share_file: '' });
    expect(await saveFile(png, s.deps)).toBe('cancelled');
    expect(s.records).toEqual([]);
    expect(s.downloads).toEqual([]);
  });

  it('downloads through the page outside the shell and records the image', async () => {
    setTokenSourceForTests(async () => 'T');
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: false, error: 'Command save_share_file not found' }), { status: 404 })));
    const s = shell({});
    const deps = { ...s.deps, invoke, writeFile: invokeWithBytes };
    expect(await saveFile(png, deps)).toBe('downloaded');
    expect(s.downloads).toEqual(['IMG_1.png']);
    expect(s.records).toEqual([['image', 1]]);
  });

  it.each([
    ['trip.webm', 'video'],
    ['clip.MOV', 'video'],
    ['page_journal.html', 'web'],
    ['card.pdf', 'image'],
    ['card.jpg', 'image'],
  ] as const)('records a saved %s as %s', (name, how) => expect(howOfFile(name)).toBe(how));

  it('writes a series into the chosen folder one image after the other, reporting progress', async () => {
    const s = shell({ pick_directory: '/home/u/Cards', write_png: '/home/u/Cards/x.png' });
    const progress: number[] = [];
    const makers = [1, 2, 3].map((n) => async () => ({ filename: `slide-${n}.png`, data: new Uint8Array([n]) }));
    expect(await saveImages(makers, (done) => progress.push(done), s.deps)).toBe('saved');
    expect(s.calls.map((c) => c.cmd)).toEqual(['pick_directory', 'write_png', 'write_png', 'write_png']);
    expect(s.calls[2]!.args).toEqual({ dir: '/home/u/Cards', filename: 'slide-2.png', data: [2] });
    expect(progress).toEqual([1, 2, 3]);
    expect(s.records).toEqual([['images', 3]]);
  });

  it('ends a series without error, rendering nothing, when the folder choice is cancelled', async () => {
    const s = shell({ pick_directory: '' });
    const maker = vi.fn(async () => png);
    expect(await saveImages([maker, maker], undefined, s.deps)).toBe('cancelled');
    expect(maker).not.toHaveBeenCalled();
    expect(s.records).toEqual([]);
  });

  it('downloads each image of a series without the shell, and skips cards that cannot be rendered', async () => {
    const s = shell({});
    const makers = [async () => png, async () => null];
    expect(await saveImages(makers, undefined, s.deps)).toBe('downloaded');
    expect(s.downloads).toEqual(['IMG_1.png']);
    expect(s.records).toEqual([['image', 1]]);
  });

  it('records the images written before a write fails, and reports the failure', async () => {
    const s = shell({ pick_directory: '/tmp/out' });
    let n = 0;
    s.deps.invoke = async (cmd) => {
      if (cmd === 'pick_directory') return '/tmp/out';
      if (++n === 2) throw new Error('disk full');
      return 'ok';
    };
    await expect(saveImages([async () => png, async () => png, async () => png], undefined, s.deps)).rejects.toThrow('disk full');
    expect(s.records).toEqual([['image', 1]]);
  });

  it('falls back from sharing several images to saving them into a folder', async () => {
    const s = shell({ share_files: NATIVE, pick_directory: '/tmp/out', write_png: 'ok' });
    const makers = [async () => png, async () => ({ ...png, filename: 'IMG_2.png' })];
    await shareImages(makers, undefined, s.deps);
    expect(s.calls.map((c) => c.cmd)).toEqual(['share_files', 'pick_directory', 'write_png', 'write_png']);
    expect(s.records).toEqual([['images', 2]]);
  });

  it('prints a web page in the system browser, else from a window of its own, recorded as "print"', async () => {
    const ok = shell({ open_html_external: null });
    expect(await openHtmlExternal('<p>x</p>', ok.deps, () => false)).toBe(true);
    expect(ok.records).toEqual([['print', 1]]);
    const none = shell({});
    const here = vi.fn(() => true);
    await openHtmlExternal('<p>x</p>', none.deps, here);
    expect(here).toHaveBeenCalledWith('<p>x</p>');
    expect(none.records).toEqual([['print', 1]]);
  });
});

describe('caption', () => {
  const photos = Array.from({ length: 40 }, (_, i) => ({ name: `Bird ${i}`, sci: `Genus epithet${i}`, place: 'Camargue' }));

  it('holds 30 generated hashtags, then the three fixed ones', () => {
    const tags = hashtags(photos);
    expect(tags).toHaveLength(33);
    expect(tags.slice(0, 2)).toEqual(['bird0', 'bird1']);
    expect(tags.slice(30)).toEqual([...FIXED_TAGS]);
    const caption = generatedCaption({ title: 'Spring', photos });
    expect(caption.split('\n').at(-1)).toBe(tags.map((t) => '#' + t).join(' '));
  });

  it('writes title, numbered species without repeats, places, gear and the handle', () => {
    const caption = generatedCaption({
      title: 'Dawn',
      handle: '@ana',
      photos: [
        { name: 'Grey heron', sci: 'Ardea cinerea', place: 'Étang de Vaccarès', cameraMake: 'Nikon', cameraModel: 'Z 9', lens: 'NIKKOR Z 800mm' },
        { name: 'Grey heron', sci: 'Ardea cinerea', place: 'Étang de Vaccarès' },
        { name: 'Bluethroat', sci: 'Bluethroat', place: 'Arles', cameraMake: 'Nikon', cameraModel: 'NIKON Z 8' },
      ],
    });
    expect(caption.split('\n')).toEqual([
      'Dawn',
      '',
      '1. Grey heron (Ardea cinerea)',
      '2. Bluethroat',
      'Étang de Vaccarès · Arles',
      'Nikon Z 9 · NIKKOR Z 800mm · NIKON Z 8',
      '@ana',
      '',
      '#greyheron #bluethroat #ardeacinerea #etangdevaccares #arles #nikon #wildlifephotography #naturephotography #wildlife',
    ]);
  });

  it.each([
    ['Étang-de-Berre', 'etangdeberre'],
    ['A', null],
    ['  ', null],
    ['Rotkehlchen 2', 'rotkehlchen2'],
  ])('makes the hashtag word of %j', (text, word) => expect(tagWord(text)).toBe(word));
});

describe('template submission', () => {
  const spec = normaliseDesign({ template: 'classic', signature: { on: true, logo: true, text: 'Ana' } });
  const form: SubmitForm = { preset: { name: 'Été sauvage — n°1!', spec }, first: 'Ana', last: 'Lima', email: 'ana@example.org', credit: '', note: 'For the gallery', consent: true };

  it('posts kind "template" with the template file and its preview', async () => {
    const api = stubApi({ 'POST /report-bug': { ok: true } });
    const report = templateReport(form, '3.4.1', new Uint8Array([137, 80, 78, 71]), new Date('2026-06-01T08:00:00Z'), 'R1');
    expect(await submitTemplate(report)).toBeNull();
    const body = api.posts('/report-bug')[0]!.body as Record<string, any>;
    expect(body).toMatchObject({ kind: 'template', report_id: 'R1', title: 'Été sauvage — n°1!', description: 'For the gallery', email: 'ana@example.org', author: { first: 'Ana', last: 'Lima', copyright: 'Ana Lima' } });
    expect(body.attachments.map((a: { name: string }) => a.name)).toEqual(['ete-sauvage-n-1.wrenlo-template.json', 'ete-sauvage-n-1-preview.png']);
    const text = new TextDecoder().decode(Uint8Array.from(atob(body.attachments[0].data), (c) => c.charCodeAt(0)));
    expect(text.startsWith('{\n  "format": "wrenlo-template",')).toBe(true);
    const file = JSON.parse(text);
    expect(file).toMatchObject({ format: 'wrenlo-template', v: 1, specVersion: 3, appVersion: '3.4.1', name: 'Été sauvage — n°1!', createdAt: '2026-06-01T08:00:00.000Z' });
    expect(file.spec.signature.logo).toBe(false);
    expect(atob(body.attachments[1].data)).toBe('\x89PNG');
  });

  it('reports the failure the back-end names', async () => {
    stubApi({ 'POST /report-bug': new Response('{"error":"zoho_unreachable"}', { status: 502 }) });
    expect(await submitTemplate(templateReport(form, '', null, new Date()))).toEqual({ kind: 'zohoUnreachable' });
  });

  it.each([
    ['Été sauvage', 'ete-sauvage'],
    ['!!!', 'template'],
    ['a'.repeat(39) + ' b', 'a'.repeat(39)],
  ])('makes the slug of %j', (name, slug) => expect(templateSlug(name)).toBe(slug));

  it.each([
    ['ana@example.org', true],
    ['ana@example', false],
    ['ana example@x.org', false],
    ['@x.org', false],
  ])('reads %j as an e-mail: %s', (email, ok) => {
    expect(emailValid(email)).toBe(ok);
    expect(canSubmit({ ...form, email })).toBe(ok);
  });

  it('is not sent without the consent or a name', () => {
    expect(canSubmit({ ...form, consent: false })).toBe(false);
    expect(canSubmit({ ...form, last: ' ' })).toBe(false);
    expect(canSubmit({ ...form, preset: null })).toBe(false);
  });
});
