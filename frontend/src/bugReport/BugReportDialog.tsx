// The dialog that sends a bug report or a suggestion to the support desk, keeps the draft, and
// offers a saved file and an e-mail when sending fails.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../nav/escape';
import { useFocusReturn } from '../lib/focusReturn';
import { useNames } from '../names/nameLanguages';
import { invoke } from '../shell/commands';
import { runAudit, type AuditState } from './audit';
import {
  addAttachments,
  ATTACHMENT_LIMIT,
  closeReportDialog,
  draftKey,
  failureText,
  fallbackFileName,
  kilobytes,
  mailSubject,
  MAX_ATTACHMENTS,
  megabytes,
  newReportId,
  openingDraft,
  readFileAsAttachment,
  reportBody,
  reportFocus,
  saveDraft,
  sendReport,
  sentDescription,
  uiLocalesText,
  uiStateText,
  useReportDialog,
  type Attachment,
  type AttachError,
  type Draft,
  type Failure,
  type Picked,
  type ReportRequest,
} from './report';
import { writeLocal } from '../lib/storage';
import { Failure as FailureText } from '../app/Failure';
import './bugReport.css';

// Learnt once per page: a shell without the save command gets the e-mail fallback only, and a
// build without a support desk is offered only what can happen here (save, e-mail).
let saveMissing = false;
let deskMissing = false;
let supportAddress: string | null = null;

export function forgetShellAnswersForTests(): void {
  saveMissing = false;
  deskMissing = false;
  supportAddress = null;
}

async function supportEmail(): Promise<string> {
  if (supportAddress === null) supportAddress = await invoke<string>('support_email').then((v) => (typeof v === 'string' ? v : ''), () => '');
  return supportAddress;
}

export function ReportDialogHost() {
  const request = useReportDialog((s) => s.request);
  useFocusReturn(!!request, reportFocus);
  return request ? <BugReportDialog {...request} onClose={closeReportDialog} /> : null;
}

export function BugReportDialog(p: ReportRequest & { onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const kind = p.kind ?? 'bug';
  const prefix = kind === 'bug' ? 'bug' : 'suggest';
  const reportId = useMemo(() => newReportId(), []);
  const [draft, setDraft] = useState<Draft>(() => openingDraft(kind, p.prefill));
  const [files, setFiles] = useState<Attachment[]>([]);
  const [attachError, setAttachError] = useState<string | null>(null);
  const [audit, setAudit] = useState<AuditState>({ kind: 'idle' });
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(() => (deskMissing ? { kind: 'noDesk' } : null));
  const [address, setAddress] = useState(supportAddress);
  const [sent, setSent] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<{ path?: string; error?: string } | null>(null);
  const [mail, setMail] = useState<{ ok: boolean; email: string } | null>(null);
  const [, setNoSave] = useState(saveMissing);
  const fileInput = useRef<HTMLInputElement>(null);
  const pressStart = useRef<EventTarget | null>(null);
  const namesStatus = useNames((s) => s.status);
  const namesCount = useNames((s) => s.languages.length);
  const touched = useRef(false);

  useEscape(sent ? null : p.onClose);
  useEffect(() => {
    if (failure) void supportEmail().then(setAddress);
  }, [failure]);
  useEffect(() => {
    if (touched.current && !sent) saveDraft(kind, draft);
  }, [draft, kind, sent]);
  useEffect(() => {
    if (!sent) return;
    const timer = setTimeout(p.onClose, 2000);
    return () => clearTimeout(timer);
  }, [sent]);

  const edit = (patch: Partial<Draft>) => {
    touched.current = true;
    setDraft((d) => ({ ...d, ...patch }));
  };
  const canSend = failure?.kind !== 'noDesk';
  const ready = !!draft.title.trim() && !!draft.email.trim() && !sending;
  const withFiles = files.length > 0;

  const attachTexts = (errors: AttachError[]) =>
    errors
      .map((e) => (e.key === 'bug.attachTooMany' ? t('bug.attachTooMany', { count: MAX_ATTACHMENTS }) : t('bug.attachTooLarge', { name: e.name, size: megabytes(e.size, i18n.language), limit: megabytes(ATTACHMENT_LIMIT, i18n.language) })))
      .join(' ');
  const take = (picked: Picked[]) => {
    if (!picked.length) return;
    const { list, errors } = addAttachments(files, picked);
    setFiles(list);
    setAttachError(errors.length ? attachTexts(errors) : null);
  };
  const addFiles = async () => {
    setAttachError(null);
    let picked: Picked[];
    try {
      picked = await invoke<Picked[]>('pick_bug_attachments');
    } catch {
      // No desktop picker here (a browser tab, no display): the page reads the files itself.
      fileInput.current?.click();
      return;
    }
    take(Array.isArray(picked) ? picked : []);
  };
  const fromInput = async (list: FileList | null) => {
    if (!list?.length) return;
    try {
      take(await Promise.all([...list].map(readFileAsAttachment)));
    } catch (err) {
      setAttachError(t('bug.attachReadError', { error: String(err) }));
    }
    if (fileInput.current) fileInput.current.value = '';
  };

  const send = async (withoutLogs = false) => {
    if (!draft.title.trim() || !draft.email.trim() || sending || !canSend) return;
    setSending(true);
    setFailure(null);
    const body = reportBody({
      kind,
      reportId,
      title: draft.title,
      description: draft.description,
      diagnostics: p.diagnostics,
      email: draft.email,
      attachments: files,
      withoutLogs,
      uiLocales: uiLocalesText(namesStatus, namesCount),
      uiState: kind === 'bug' ? uiStateText() : undefined,
    });
    const f = await sendReport(
      body,
      files.reduce((s, a) => s + a.size, 0),
    );
    setSending(false);
    if (!f) {
      writeLocal(draftKey(kind), null);
      setSent(true);
      return;
    }
    if (f.kind === 'noDesk') deskMissing = true;
    setFailure(f);
    invoke('log_bug_report_failure', { kind, failure: failureText(f) }).catch(() => undefined);
  };

  const description = sentDescription(kind, draft.description, p.diagnostics);
  const saveFile = async () => {
    if (!failure) return;
    setSaving(true);
    try {
      const path = await invoke<string>('save_bug_report', {
        fileName: fallbackFileName(),
        report: { kind, title: draft.title.trim(), description, email: draft.email.trim(), failure: failureText(failure), reportId, attachments: files },
      });
      setSaved({ path: String(path) });
    } catch (err) {
      const detail = err instanceof Error ? err.message : String(err);
      if (/not found/i.test(detail)) {
        saveMissing = true;
        setNoSave(true);
      } else setSaved({ error: detail });
    } finally {
      setSaving(false);
    }
  };
  const sendMail = async () => {
    const email = await supportEmail();
    const body = t('bug.fallbackEmailBody', { description: description || '—', email: draft.email.trim(), file: saved?.path ?? t('bug.fallbackEmailNoFile') });
    try {
      await invoke('open_bug_report_email', { subject: mailSubject(kind, draft.title), body });
      setMail({ ok: true, email });
    } catch {
      setMail({ ok: false, email });
    }
  };

  const retry = withFiles ? t('bug.errorRetryLighter') : t('bug.errorRetryLater');
  const message = (f: Failure): ReactNode => {
    const lang = i18n.language;
    switch (f.kind) {
      case 'unreachable':
        return t('bug.errorUnreachable');
      case 'timeout':
        return t('bug.errorTimeout') + ' ' + retry;
      case 'localBusy':
        return (
          <>
            {t('bug.errorLocalBusy')}{' '}
            <button type="button" disabled={sending} onClick={() => void send(true)}>
              {t('bug.sendWithoutLogs')}
            </button>
          </>
        );
      case 'fileTooLarge':
        return t('bug.attachTooLarge', { name: f.name, size: megabytes(f.size, lang), limit: megabytes(ATTACHMENT_LIMIT, lang) });
      case 'unreadable':
        return t('bug.attachUnreadable', { name: f.name });
      case 'tooLarge':
        return t('bug.errorTooLarge', { size: megabytes(f.size, lang) });
      case 'refused':
        return t('bug.errorRefused', { status: f.status }) + ' ' + retry;
      case 'zohoUnreachable':
        return t('bug.errorZohoUnreachable') + ' ' + retry;
      case 'noDesk':
        return t('bug.errorNoDesk');
      case 'local':
        return t('bug.errorLocal', { status: f.status }) + ' ' + retry;
    }
  };

  const close = () => p.onClose();
  return (
    <div
      className={'notice-backdrop report-backdrop' + (p.elevated ? ' elevated' : '')}
      onPointerDown={(e) => (pressStart.current = e.target)}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressStart.current === e.currentTarget) close();
      }}
    >
      <div className="report-dialog" role="dialog" aria-modal="true" aria-labelledby="report-title" data-kind={kind}>
        {sent ? (
          <div className="report-thanks" role="status">
            <b>{t(prefix + '.submittedTitle')}</b>
            <p>{t(prefix + '.submittedSub')}</p>
          </div>
        ) : (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              void send();
            }}
          >
            <div className="report-head">
              <h2 id="report-title">{t(prefix + '.title')}</h2>
              <button type="button" title={t('bug.close')} aria-label={t('bug.close')} onClick={close}>
                ×
              </button>
            </div>
            <label>
              <span>
                {t(prefix + '.titleLabel')} <span className="required">*</span>
              </span>
              <input autoFocus required value={draft.title} placeholder={t(prefix + '.titlePlaceholder')} onChange={(e) => edit({ title: e.target.value })} />
            </label>
            <label>
              <span>
                {t(prefix + '.stepsLabel')} <small>{t('bug.optional')}</small>
              </span>
              <textarea rows={4} value={draft.description} placeholder={t(prefix + '.stepsPlaceholder')} onChange={(e) => edit({ description: e.target.value })} />
            </label>
            <label>
              <span>
                {t('bug.emailLabel')} <span className="required">*</span>
              </span>
              <input type="email" required value={draft.email} placeholder={t('bug.emailPlaceholder')} onChange={(e) => edit({ email: e.target.value })} />
            </label>
            {kind === 'bug' && p.diagnostics && (
              <div className="report-field">
                <span>{t('bug.diagnosticsLabel')}</span>
                <pre className="report-diagnostics">{p.diagnostics}</pre>
              </div>
            )}
            <div className="report-field">
              <span>
                {t('bug.attachLabel')} <small>{t('bug.optional')}</small>
              </span>
              <ul className="report-files">
                {files.map((f, i) => (
                  <li key={i} className="chip">
                    {f.name} <small>{kilobytes(f.size)}</small>
                    <button type="button" aria-label={t('bug.attachRemove')} title={t('bug.attachRemove')} onClick={() => setFiles(files.filter((_, k) => k !== i))}>
                      ×
                    </button>
                  </li>
                ))}
              </ul>
              {files.length < MAX_ATTACHMENTS && (
                <button type="button" onClick={() => void addFiles()}>
                  {t('bug.attachAdd')}
                </button>
              )}
              <input ref={fileInput} type="file" multiple hidden data-testid="report-file-input" onChange={(e) => void fromInput(e.target.files)} />
              {attachError ? <p className="report-error">{attachError}</p> : <small>{t('bug.attachHint', { count: MAX_ATTACHMENTS, limit: 20 })}</small>}
            </div>
            {kind === 'bug' && (
              <div className="report-field">
                <span>
                  {t('bug.auditLabel')} <small>{t('bug.optional')}</small>
                </span>
                <button
                  type="button"
                  disabled={audit.kind === 'running'}
                  onClick={() => {
                    setAudit({ kind: 'running' });
                    void runAudit().then(setAudit);
                  }}
                >
                  {audit.kind === 'running' ? t('bug.auditRunning') : t('bug.auditRun')}
                </button>
                {audit.kind === 'idle' && <small>{t('bug.auditHint')}</small>}
                {audit.kind === 'done' && <span className="chip">{t('bug.auditDone', { count: audit.checked, divergent: audit.divergent })}</span>}
                {audit.kind === 'noLightroom' && <small>{t('bug.auditNoLr')}</small>}
                {audit.kind === 'failed' && <small className="report-error">{t('bug.auditFailed')}</small>}
              </div>
            )}
            <p className="report-hint">{t(prefix + '.hint')}</p>
            {failure && (
              <div className="report-failure" role="alert">
                <p>{message(failure)}</p>
                <p>{t('bug.fallbackIntro')}</p>
                <div className="report-fallback">
                  {!saveMissing && (
                    <button type="button" className={failure.kind === 'noDesk' ? 'primary' : undefined} disabled={saving} onClick={() => void saveFile()}>
                      {saving ? t('bug.fallbackSaving') : t('bug.fallbackSave')}
                    </button>
                  )}
                  {address && (
                    <button type="button" onClick={() => void sendMail()}>
                      {t('bug.fallbackEmail')}
                    </button>
                  )}
                </div>
                {saved?.path && <p>{t('bug.fallbackSaved', { path: saved.path })}</p>}
                {saved?.error && (
                  <p>
                    <FailureText sentence={t('bug.fallbackSaveFailed')} detail={saved.error} />
                  </p>
                )}
                {mail && <p>{mail.ok ? t('bug.fallbackEmailOpened', { email: mail.email }) : t('bug.fallbackEmailFailed', { email: mail.email })}</p>}
              </div>
            )}
            <footer className="report-footer">
              <button type="button" onClick={close}>
                {t('bug.cancel')}
              </button>
              {canSend && (
                <button type="submit" className="primary" disabled={!ready}>
                  {sending ? t('bug.submitting') : t(prefix + '.submit')}
                </button>
              )}
            </footer>
          </form>
        )}
      </div>
    </div>
  );
}
