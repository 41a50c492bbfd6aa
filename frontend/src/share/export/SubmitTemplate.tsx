// The community gallery's submission: one of the user's presets, drawn on the current photo, sent
// with the author's names and consent as a template report.
import { useEffect, useRef, useState } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import type { Failure } from '../../bugReport/report';
import type { Shot } from '../../collection/shots';
import { pushEscape } from '../../nav/escape';
import { CardCanvas } from '../CardCanvas';
import type { Preset } from '../presets';
import { encodeCanvas, renderFinal } from './cardFiles';
import { appVersion, canSubmit, emailValid, submitTemplate, templateReport, type SubmitForm } from './submit';

/** The entry of the community category: disabled until the user has a preset. */
export function SubmitTemplateEntry({ presets, shot }: { presets: Preset[]; shot: Shot | undefined }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" disabled={!presets.length} title={presets.length ? undefined : t('share.tpl.submitNeedsPreset')} onClick={() => setOpen(true)}>
        {t('share.tpl.submit')}
      </button>
      {!presets.length && <p className="share-hint">{t('share.tpl.submitNeedsPreset')}</p>}
      {open && <SubmitTemplateDialog presets={presets} shot={shot} onClose={() => setOpen(false)} />}
    </>
  );
}

function failureWords(t: TFunction, f: Failure): string {
  switch (f.kind) {
    case 'unreachable':
      return t('bug.errorUnreachable');
    case 'timeout':
      return t('bug.errorTimeout');
    case 'localBusy':
      return t('bug.errorLocalBusy');
    case 'fileTooLarge':
      return t('bug.attachTooLarge', { name: f.name, size: f.size, limit: '' });
    case 'unreadable':
      return t('bug.attachUnreadable', { name: f.name });
    case 'tooLarge':
      return t('bug.errorTooLarge', { size: f.size });
    case 'refused':
      return t('bug.errorRefused', { status: f.status });
    case 'zohoUnreachable':
      return t('bug.errorZohoUnreachable');
    case 'noDesk':
      return t('bug.errorNoDesk');
    case 'local':
      return t('bug.errorLocal', { status: f.status });
  }
}

function SubmitTemplateDialog({ presets, shot, onClose }: { presets: Preset[]; shot: Shot | undefined; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const [form, setForm] = useState<SubmitForm>({ preset: null, first: '', last: '', email: '', credit: '', note: '', consent: false });
  const [emailTouched, setEmailTouched] = useState(false);
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => pushEscape(onClose), [onClose]);
  useEffect(() => box.current?.querySelector<HTMLElement>('button, input')?.focus(), []);
  const set = (patch: Partial<SubmitForm>) => setForm((f) => ({ ...f, ...patch }));

  const send = async () => {
    if (!canSubmit(form) || sending) return;
    setSending(true);
    setFailure(null);
    const spec = { ...form.preset!.spec, signature: { ...form.preset!.spec.signature, logo: false }, output: { ...form.preset!.spec.output, edge: 0 } };
    let preview: Uint8Array | null = null;
    try {
      const drawn = shot ? await renderFinal({ design: spec, shots: [shot], lang: i18n.language }) : null;
      if (drawn) preview = await encodeCanvas(drawn.canvas, 'png', 1);
    } catch {
      preview = null; // sent without a preview
    }
    const failed = await submitTemplate(templateReport(form, await appVersion(), preview, new Date()));
    setSending(false);
    if (failed) setFailure(failureWords(t, failed));
    else setDone(true);
  };

  return (
    <div className="share-picker-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="share-submit" role="dialog" aria-modal="true" aria-label={t('share.submit.title')} ref={box}>
        <h3>{t('share.submit.title')}</h3>
        {done ? (
          <div role="status">
            <p>{t('share.submit.thanks')}</p>
            <p>{t('share.submit.thanksSub')}</p>
            <button type="button" className="primary" onClick={onClose}>
              {t('share.submit.done')}
            </button>
          </div>
        ) : (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              void send();
            }}
          >
            <div className="share-chips" role="radiogroup" aria-label={t('share.submit.preset')}>
              {presets.map((p) => (
                <button key={p.id} type="button" role="radio" aria-checked={form.preset?.name === p.name && form.preset.spec === p.spec} onClick={() => set({ preset: { name: p.name, spec: p.spec } })}>
                  {shot && <CardCanvas design={p.spec} shots={[shot]} edge={160} />}
                  <span>{p.name}</span>
                </button>
              ))}
            </div>
            <label className="share-row">
              {t('share.submit.first')}
              <input type="text" autoComplete="given-name" value={form.first} onChange={(e) => set({ first: e.target.value })} />
            </label>
            <label className="share-row">
              {t('share.submit.last')}
              <input type="text" autoComplete="family-name" value={form.last} onChange={(e) => set({ last: e.target.value })} />
            </label>
            <label className="share-row">
              {t('share.submit.email')}
              <input type="email" autoComplete="email" value={form.email} onBlur={() => setEmailTouched(true)} onChange={(e) => set({ email: e.target.value })} />
            </label>
            {emailTouched && form.email && !emailValid(form.email) && <p role="alert">{t('share.submit.emailBad')}</p>}
            <label className="share-row">
              {t('share.submit.credit')}
              <input type="text" value={form.credit} onChange={(e) => set({ credit: e.target.value })} />
            </label>
            <label className="share-row">
              {t('share.submit.note')}
              <textarea rows={3} value={form.note} onChange={(e) => set({ note: e.target.value })} />
            </label>
            <label className="share-switch">
              <input type="checkbox" checked={form.consent} onChange={() => set({ consent: !form.consent })} />
              {t('share.submit.consent')}
            </label>
            {failure && <p role="alert">{failure}</p>}
            <footer>
              <button type="button" onClick={onClose}>
                {t('shares.cancel')}
              </button>
              <button type="submit" className="primary" disabled={!canSubmit(form) || sending}>
                {t('share.submit.send')}
              </button>
            </footer>
          </form>
        )}
      </div>
    </div>
  );
}
