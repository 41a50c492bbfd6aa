import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BugReportDialog, forgetShellAnswersForTests } from '../src/bugReport/BugReportDialog';
import {
  addAttachments,
  ATTACHMENT_LIMIT,
  failureOfAnswer,
  failureText,
  fallbackFileName,
  openingDraft,
  reportBody,
  sendReport,
  type Phase,
} from '../src/bugReport/report';
import { setTokenSourceForTests } from '../src/api/token';
import { mount, settle, stubApi, type Call } from './support/stubApi';

beforeEach(() => {
  localStorage.clear();
  forgetShellAnswersForTests();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

/** A POST "/report-bug" that never answers; it fails only when aborted. */
function hangingSend() {
  setTokenSourceForTests(async () => 'T');
  vi.stubGlobal(
    'fetch',
    vi.fn((_url: string, init?: RequestInit) => new Promise((_, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))),
  );
}

const body = reportBody({ kind: 'bug', reportId: 'R1', title: ' Crash ', description: 'x', email: ' a@b.c ', attachments: [] });

describe('sending a report', () => {
  it('a send the back-end completes just after the 60 s time-out is reported sent', async () => {
    vi.useFakeTimers();
    hangingSend();
    const probes: Phase[] = ['sending', 'done'];
    const probe = vi.fn(async () => probes.shift()!);
    const outcome = sendReport(body, 0, probe);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await outcome).toBeNull();
    expect(probe).toHaveBeenCalledTimes(2);
  });

  it.each<[Phase, string]>([
    ['sending', 'timeout'],
    ['error', 'timeout'],
    ['unknown', 'localBusy'],
  ])('a send timed out with the final phase %s fails as %s', async (last, kind) => {
    vi.useFakeTimers();
    hangingSend();
    const probes: Phase[] = ['sending', last];
    const outcome = sendReport(body, 0, async () => probes.shift()!);
    await vi.advanceTimersByTimeAsync(60_000);
    expect((await outcome)?.kind).toBe(kind);
  });

  it('no status for 20 s ends the attempt early as busy', async () => {
    vi.useFakeTimers();
    hangingSend();
    const outcome = sendReport(body, 0, async () => 'silent');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await outcome).toEqual({ kind: 'localBusy' });
  });

  it('the send without logs carries the id with "-nolog" and skips diagnostics', () => {
    const b = reportBody({ kind: 'bug', reportId: 'R1', title: 't', description: '', email: 'e', attachments: [], withoutLogs: true });
    expect(b.report_id).toBe('R1-nolog');
    expect(b.skip_diagnostics).toBe(true);
  });

  it('a suggestion sends neither diagnostics nor the screen or name-locale state', () => {
    const b = reportBody({ kind: 'suggestion', reportId: 'R', title: 'Idea', description: ' more ', diagnostics: 'GPU: none', email: 'e', attachments: [], uiLocales: 'loaded 3', uiState: 'screen=home' });
    expect(b).toEqual({ kind: 'suggestion', report_id: 'R', title: 'Idea', description: 'more', email: 'e', attachments: [] });
    const bug = reportBody({ kind: 'bug', reportId: 'R', title: 'T', description: ' steps ', diagnostics: ' GPU: none ', email: 'e', attachments: [], uiLocales: 'loaded 3', uiState: 'screen=home' });
    expect(bug).toMatchObject({ description: 'steps\n\nGPU: none', ui_locales: 'loaded 3', ui_state: 'screen=home' });
  });

  it.each<[number, Record<string, unknown> | null, string]>([
    [400, { error: 'attachment_too_large', name: 'a.png', size: 9 }, 'attachment too large (a.png, 9 bytes)'],
    [400, { error: 'attachment_unreadable', name: 'b.log' }, 'attachment unreadable (b.log)'],
    [502, { error: 'zoho_refused', status: 403 }, 'Zoho refused (HTTP 403)'],
    [502, { error: 'zoho_refused' }, 'Zoho refused (HTTP 502)'],
    [502, { error: 'zoho_unreachable' }, 'Zoho unreachable'],
    [502, { error: 'zoho_unreachable', detail: 'no support desk address in this build' }, 'no support desk address in this build'],
    [502, { error: 'zoho_unreachable', detail: 'Ce build ne nomme aucun guichet', noDesk: true }, 'no support desk address in this build'],
    [502, { error: 'zoho_unreachable', detail: 'down', noDesk: false }, 'Zoho unreachable'],
    [413, null, 'report too large (1234 bytes of attachments)'],
    [501, { error: 'not_implemented' }, 'local server error (HTTP 501)'],
  ])('an answer %d %j fails as "%s"', (status, answer, text) => expect(failureText(failureOfAnswer(status, answer, 1234))).toBe(text));
});

describe('attachments', () => {
  const file = (name: string, size = 10) => ({ name, size, data: 'QQ==' });
  const have = [{ name: 'one', size: 1, data: 'QQ==' }];

  it('choosing six files with one attached keeps the first three that fit and says there are too many', () => {
    const { list, errors } = addAttachments(have, [file('big', ATTACHMENT_LIMIT + 1), file('a'), file('b'), file('c'), file('d'), file('e')]);
    expect(list.map((a) => a.name)).toEqual(['one', 'a', 'b', 'c']);
    expect(errors).toEqual([{ key: 'bug.attachTooLarge', name: 'big', size: ATTACHMENT_LIMIT + 1 }, { key: 'bug.attachTooMany' }]);
  });

  it.each([
    [ATTACHMENT_LIMIT, 1],
    [ATTACHMENT_LIMIT + 1, 0],
  ])('a file of %d bytes is kept %d times', (size, kept) => expect(addAttachments([], [file('f', size)]).list).toHaveLength(kept));

  it('refuses a file the picker could not read', () => expect(addAttachments([], [{ name: 'gone', size: 3 }]).errors).toHaveLength(1));
});

describe('draft', () => {
  it('a prefill does not overwrite a draft with a title, and fills an empty one', () => {
    localStorage.setItem('wrenlo-bug-draft', JSON.stringify({ title: 'Mine', description: '', email: '' }));
    localStorage.setItem('wrenlo-report-email', 'last@x.y');
    expect(openingDraft('bug', { title: 'Model download failed', description: 'Error: x' })).toEqual({ title: 'Mine', description: '', email: 'last@x.y' });
    expect(openingDraft('suggestion', { title: 'P', description: 'D' })).toEqual({ title: 'P', description: 'D', email: 'last@x.y' });
  });

  it('names the saved report after the local time', () => expect(fallbackFileName(new Date(2026, 0, 5, 9, 7))).toBe('Wrenlo-report-2026-01-05-0907.zip'));
});

describe('the dialog', () => {
  const shell = (answers: Record<string, unknown>) => (c: Call) => {
    const { cmd } = c.body as { cmd: string };
    return cmd in answers ? { ok: true, value: answers[cmd] } : { ok: false, error: 'Command ' + cmd + ' not found' };
  };

  it('a refused send keeps what was typed, logs it and offers the e-mail fallback', async () => {
    const api = stubApi({ 'POST /shell/invoke': shell({ support_email: 'help@x.y', log_bug_report_failure: null, open_bug_report_email: null }) });
    const m = await mount(<BugReportDialog kind="bug" onClose={() => undefined} />);
    const [title, email] = [...m.host.querySelectorAll('input')] as HTMLInputElement[];
    const type = (el: HTMLInputElement, v: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    type(title, 'Crash on start');
    expect(m.button('Send report').disabled).toBe(true);
    type(email, 'me@x.y');
    await m.click(m.button('Send report'));
    await settle(() => m.host.querySelector('[role=alert]') !== null, 'failure shown');
    expect(m.text()).toContain('error 501');
    expect(title.value).toBe('Crash on start');
    expect(JSON.parse(localStorage.getItem('wrenlo-bug-draft')!).title).toBe('Crash on start');
    const sent = api.posts('/report-bug')[0].body as Record<string, unknown>;
    expect(sent).toMatchObject({ title: 'Crash on start', email: 'me@x.y' });
    expect(typeof sent.ui_state).toBe('string');
    await settle(() => api.posts('/shell/invoke').some((c) => (c.body as { cmd: string }).cmd === 'log_bug_report_failure'), 'failure logged');
    await m.click(m.button('Send by e-mail'));
    await settle(() => m.text().includes('help@x.y'), 'mail opened');
    const mail = api.posts('/shell/invoke').find((c) => (c.body as { cmd: string }).cmd === 'open_bug_report_email')!.body as { args: { subject: string } };
    expect(mail.args.subject).toBe('[Wrenlo] Crash on start');
    m.unmount();
  });

  const SAVE_REFUSED = 'EACCES: permission denied, open /home/ana/Wrenlo-report.zip';
  const refusingSave = (c: Call) => ((c.body as { cmd: string }).cmd === 'save_bug_report' ? { ok: false, error: SAVE_REFUSED } : shell({ support_email: 'help@x.y', log_bug_report_failure: null })(c));
  it.each([
    ['saves the report', shell({ support_email: 'help@x.y', log_bug_report_failure: null, save_bug_report: '/home/ana/Wrenlo-report.zip' }), 'Saved to /home/ana/Wrenlo-report.zip'],
    ['says in a sentence that the report could not be saved', refusingSave, 'The report could not be saved.'],
  ])('without a support desk says so, offers no later try, and %s', async (_, invoke, outcome) => {
    const api = stubApi({
      'POST /report-bug': new Response('{"detail":"no support desk address in this build","error":"zoho_unreachable","noDesk":true,"ok":false}', { status: 502 }),
      'POST /shell/invoke': invoke,
    });
    const m = await mount(<BugReportDialog kind="bug" onClose={() => undefined} />);
    const [title, email] = [...m.host.querySelectorAll('input')] as HTMLInputElement[];
    for (const [el, v] of [[title, 'Crash on start'], [email, 'me@x.y']] as const)
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await m.click(m.button('Send report'));
    await settle(() => m.host.querySelector('[role=alert]') !== null, 'failure shown');
    const alert = m.host.querySelector('[role=alert]')!.textContent!;
    expect(alert).toContain('This installation of Wrenlo has no support desk to send reports to');
    expect(alert).not.toContain('Try again later');
    expect(alert).not.toContain('could not be reached');
    await m.click(m.button('Save the report'));
    await settle(() => m.text().includes(outcome), outcome);
    const save = api.posts('/shell/invoke').find((c) => (c.body as { cmd: string }).cmd === 'save_bug_report')!.body as { args: { report: { failure: string } } };
    expect(save.args.report.failure).toBe('no support desk address in this build');
    // The system's own words only behind Details.
    if (outcome !== 'Saved to /home/ana/Wrenlo-report.zip') {
      expect(m.text()).not.toContain('EACCES');
      await m.click(m.button('Details'));
      expect(m.host.querySelector('.failure-details')?.textContent).toBe(SAVE_REFUSED);
    }
    m.unmount();
  });

  it.each([
    ['with a support address offers saving and the e-mail', 'help@x.y', ['Save the report', 'Send by e-mail', 'Cancel']],
    ['without one offers saving only', '', ['Save the report', 'Cancel']],
  ])('without a support desk offers no second send, also when opened again, and %s', async (_, address, offered) => {
    const api = stubApi({
      'POST /report-bug': new Response('{"detail":"no support desk address in this build","error":"zoho_unreachable","noDesk":true,"ok":false}', { status: 502 }),
      'POST /shell/invoke': shell({ support_email: address, log_bug_report_failure: null }),
    });
    const first = await mount(<BugReportDialog kind="bug" prefill={{ title: 'Crash on start', description: '' }} onClose={() => undefined} />);
    const email = first.host.querySelector<HTMLInputElement>('input[type=email]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(email, 'me@x.y');
      email.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await first.click(first.button('Send report'));
    await settle(() => first.host.querySelector('[role=alert]') !== null, 'failure shown');
    const buttons = (m: typeof first) => [...m.host.querySelectorAll('.report-fallback button, .report-footer button')].map((b) => b.textContent!.trim());
    await settle(() => buttons(first).join('|') === offered.join('|'), 'only what can happen here: ' + buttons(first).join('|'));
    first.unmount();
    const again = await mount(<BugReportDialog kind="bug" onClose={() => undefined} />);
    await settle(() => buttons(again).join('|') === offered.join('|'), 'reopened: ' + buttons(again).join('|'));
    expect(again.host.querySelector('[role=alert]')!.textContent).toContain('cannot be sent from here');
    await act(async () => again.host.querySelector('form')!.requestSubmit());
    expect(api.posts('/report-bug')).toHaveLength(1);
    again.unmount();
  });

  it('without the desktop picker takes files through the page, with the same limits', async () => {
    stubApi({ 'POST /shell/invoke': shell({}) });
    const m = await mount(<BugReportDialog kind="suggestion" onClose={() => undefined} />);
    expect(m.text()).not.toContain('Lightroom count check');
    const input = m.host.querySelector<HTMLInputElement>('input[type=file]')!;
    let opened = false;
    input.addEventListener('click', () => (opened = true));
    await m.click(m.button('Add files'));
    await settle(() => opened, 'file input opened');
    const files = [new File(['hello'], 'note.txt'), new File([new Uint8Array(ATTACHMENT_LIMIT + 1)], 'huge.mov')];
    Object.defineProperty(input, 'files', { value: files, configurable: true });
    await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
    await settle(() => m.text().includes('note.txt'), 'file attached');
    expect(m.text()).toContain('1 kB');
    expect(m.text()).toContain('huge.mov is too large');
    m.unmount();
  });
});

