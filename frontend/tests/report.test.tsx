import { afterEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../src/i18n';
import { csvDescription, exportReport, reportFileName, type SourceReport } from '../src/report/csv';
import { ReportDialog } from '../src/report/ReportDialog';
import * as shell from '../src/shell/window';
import { mount, settle, stubApi } from './support/stubApi';

const texts = { t: (k: string, v?: Record<string, unknown>) => i18n.t(k, v ?? {}), exists: (k: string) => i18n.exists(k) };

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const report: SourceReport = {
  total: 10,
  analyzed: 7,
  skippedCount: 3,
  notReached: 2,
  counts: [
    { reason: 'too_small', count: 2 },
    { reason: 'strange_new_code', count: 1 },
  ],
  skipped: [
    { lrId: 'fp:1', label: 'a.jpg', reason: 'too_small' },
    { lrId: 'fp:2', label: '', reason: 'strange_new_code', detail: 'odd' },
  ],
  lastScan: { ingested: 4, updated: 0, moved: 0, retired: 1, unchanged: 5, walkMs: 12, diffMs: 3, ingestMs: 40 },
};

describe('report file and description', () => {
  it.each([
    ['Été 2024 / Parc', 'rapport-_t_2024_Parc.csv'],
    ['Birds', 'rapport-Birds.csv'],
    ['a.b-c_d', 'rapport-a.b-c_d.csv'],
  ])('%s → %s', (name, file) => {
    expect(reportFileName(name)).toBe(file);
  });

  it('describes the CSV, an unknown reason with its code and the default recommendation', () => {
    const d = csvDescription(texts, 'Birds', { ...report, implausibleDates: { count: 1, rows: [] } });
    expect(d.preamble).toEqual(['Analysis report — Birds', 'Photos,10', 'Analysed,7', 'Skipped,3', 'Not reached,2']);
    expect(d.headers).toEqual(['Reason', 'What to do', 'File', 'Detail', 'Photo id']);
    expect(d.reasons).toEqual({
      too_small: { label: 'Image too small (under 800 px)', fix: 'Use a larger version of the photo.' },
      strange_new_code: { label: 'strange_new_code', fix: 'Re-run the analysis for this source.' },
      implausible_date: { label: 'Impossible capture date', fix: 'Correct the capture date in your photo software, then sync again.' },
    });
  });

  it('a source without skips lists no reasons', () => {
    expect(csvDescription(texts, 'X', { total: 3, analyzed: 3, skippedCount: 0 }).reasons).toEqual({});
  });
});

describe('export', () => {
  it('saves through the shell when it has the command', async () => {
    const invoke = vi.spyOn(shell, 'invoke').mockResolvedValue(true);
    stubApi({});
    await exportReport(csvDescription(texts, 'Birds', report));
    expect(invoke).toHaveBeenCalledWith('save_report_csv', expect.objectContaining({ filename: 'rapport-Birds.csv' }));
  });

  it('outside the shell downloads the server\'s CSV with a byte-order mark', async () => {
    vi.spyOn(shell, 'invoke').mockRejectedValue(new Error('Command save_report_csv not found'));
    const api = stubApi({ 'POST /source/report.csv': new Response('a,b\n1,2\n', { status: 200 }) });
    let blob: Blob | null = null;
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: (b: Blob) => ((blob = b), 'blob:x'), revokeObjectURL: vi.fn() }));
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
    await exportReport(csvDescription(texts, 'Birds', report));
    expect(api.posts('/source/report.csv')[0].body).toMatchObject({ catalog: 'Birds' });
    expect(click).toHaveBeenCalled();
    const bytes = new Uint8Array(await blob!.arrayBuffer());
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(blob!.type).toBe('text/csv');
  });

  it('reports a server failure', async () => {
    vi.spyOn(shell, 'invoke').mockRejectedValue(new Error('Command save_report_csv not found'));
    stubApi({});
    await expect(exportReport(csvDescription(texts, 'Birds', report))).rejects.toThrow('report.csv: HTTP 501');
  });
});

describe('dialog', () => {
  it('shows figures, chips and skips; hides a zero "updated" but keeps "moved"', async () => {
    stubApi({ 'GET /source/report': report });
    const m = await mount(<ReportDialog source="Birds" onClose={() => undefined} />);
    await settle(() => m.text().includes('Skipped photos'), 'the report');
    const chips = [...m.host.querySelectorAll('.report-sync .report-chip')].map((c) => c.textContent);
    expect(chips).toEqual(['4 new', '0 moved', '1 removed', '5 unchanged']);
    expect(m.text()).toContain('strange_new_code · 1');
    expect(m.text()).toContain('fp:2');
    expect(m.text()).toContain('2 not reached (analysis interrupted)');
    m.unmount();
  });

  it('gives each French count its own number: « 1 rejetée », « 0 déplacée », « 4 nouvelles »', async () => {
    await i18n.changeLanguage('fr');
    try {
      stubApi({ 'GET /source/report': { ...report, rejected: 1, parseFailed: 1, notReached: 1, outOfScope: 3 } });
      const m = await mount(<ReportDialog source="Birds" onClose={() => undefined} />);
      await settle(() => m.host.querySelector('.report-extras') !== null, 'the report');
      const chips = [...m.host.querySelectorAll('.report-sync .report-chip')].map((c) => c.textContent);
      const extras = [...m.host.querySelectorAll('.report-extras span')].map((c) => c.textContent?.trim());
      m.unmount();
      expect(chips).toEqual(['4 nouvelles', '0 déplacée', '1 retirée', '5 inchangées']);
      expect(extras).toEqual(['1 rejetée dans Lightroom', '3 déjà à jour', '1 non atteinte (analyse interrompue)', '1 illisible dans le catalogue']);
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('shows the export failure and stays open', async () => {
    vi.spyOn(shell, 'invoke').mockRejectedValue(new Error('Command save_report_csv not found'));
    stubApi({ 'GET /source/report': { total: 1, analyzed: 1, skippedCount: 0 } });
    const m = await mount(<ReportDialog source="Birds" onClose={() => undefined} />);
    await settle(() => m.text().includes('Every photo was analysed.'), 'the report');
    await m.click(m.button('Export'));
    await settle(() => m.text().includes('The report could not be exported.'), 'the failure');
    expect(m.text()).not.toContain('HTTP 501');
    await m.click(m.button('Details'));
    expect(m.host.querySelector('.failure-details')?.textContent).toBe('report.csv: HTTP 501');
    m.unmount();
  });
});
