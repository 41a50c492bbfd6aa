// The review prompt: a rating card that turns into a testimonial or a feedback form.
import { useQuery } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiFetch, apiQuery, apiSend } from '../api/http';
import { megabytes, newReportId, openReportDialog, useReportDialog } from '../bugReport/report';
import { useWhatsNew } from '../whatsNew/store';
import { PHOTO_MAX_BYTES, preparePhoto, type Decoder } from './photo';
import {
  askLater,
  emptyTestimonial,
  feedbackMessage,
  finished,
  readReview,
  reviewDue,
  sendFailure,
  testimonialLinks,
  testimonialMessage,
  writeReview,
  type Testimonial,
} from './review';

type Step = 'rate' | 'testimonial' | 'feedback' | 'thanks';
const QUOTE_MAX = 600;
const FEEDBACK_MAX = 2000;

async function postMessage(body: object): Promise<{ status: number; error?: string; noDesk?: boolean } | null> {
  try {
    const res = await apiFetch('/report-bug', { method: 'POST', body: { report_id: newReportId(), ...body } });
    if (res.ok) return null;
    const answer = (await res.json().catch(() => null)) as { error?: string; noDesk?: unknown } | null;
    return { status: res.status, error: answer?.error, noDesk: answer?.noDesk === true };
  } catch {
    return { status: 0 };
  }
}

export function ReviewPrompt({ decoder }: { decoder?: Decoder }) {
  const { t, i18n } = useTranslation();
  const lang = i18n.resolvedLanguage ?? i18n.language ?? 'en';
  const stats = useQuery({ queryKey: ['stats'], queryFn: () => apiQuery<{ validated?: number }>('stats', '/stats') });
  const whatsNewOpen = useWhatsNew((s) => s.open);
  const reportOpen = useReportDialog((s) => s.request !== null);
  const [state, setState] = useState(readReview);
  const [step, setStep] = useState<Step>('rate');
  const [rating, setRating] = useState(0);
  const [form, setForm] = useState<Testimonial>(emptyTestimonial);
  const [feedback, setFeedback] = useState({ text: '', email: '' });
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [photoError, setPhotoError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const validated = stats.data?.validated ?? 0;

  const store = (next: typeof state) => {
    setState(next);
    writeReview(next);
  };
  const report = (value: string) => apiSend('/review/rating', { rating: value, lang });

  if (whatsNewOpen || reportOpen) return null;
  if (step === 'rate' && !reviewDue(state, stats.data?.validated)) return null;

  const star = (n: number) => {
    report(String(n));
    setRating(n);
    if (n === 5) return setStep('testimonial');
    store(finished(state, n));
    setStep('feedback');
  };
  const failed = (f: { status: number; error?: string; noDesk?: boolean }, withPhoto: boolean) => {
    const reason = sendFailure(f.status, f.error, withPhoto, f.noDesk);
    setError(t(reason.key, { status: reason.status }) + (reason.hint ? ' ' + t(reason.hint) : ''));
  };
  const sendTestimonial = async () => {
    setSending(true);
    setError(null);
    const answer = await postMessage(testimonialMessage(form, validated, lang));
    setSending(false);
    if (answer) return failed(answer, form.photo !== null);
    store(finished(state, 5));
    setStep('thanks');
  };
  const sendFeedback = async () => {
    setSending(true);
    setError(null);
    const answer = await postMessage(feedbackMessage(rating, feedback.text, feedback.email, validated, lang));
    setSending(false);
    if (answer) return failed(answer, false);
    setStep('thanks');
  };
  const pickPhoto = async (file: File | undefined) => {
    if (!file) return;
    setPhotoError(null);
    try {
      const result = await preparePhoto(file, decoder);
      if (result.ok) setForm((f) => ({ ...f, photo: { name: result.name, data: result.data } }));
      else if (result.key === 'review.photoType') setPhotoError(t('review.photoType'));
      else setPhotoError(t('review.photoTooBig', { name: result.name, size: megabytes(result.size, lang), limit: megabytes(PHOTO_MAX_BYTES, lang) }));
    } catch (e) {
      setPhotoError(t('review.photoFailed', { detail: e instanceof Error ? e.message : String(e) }));
    }
  };
  const field = (key: keyof Testimonial, label: string, bad = false) => (
    <label className={'rv-field' + (bad ? ' is-bad' : '')}>
      <span>{label}</span>
      <input type="text" value={form[key] as string} aria-invalid={bad || undefined} onChange={(e) => setForm((f) => ({ ...f, [key]: e.target.value }))} />
    </label>
  );

  let body: React.ReactNode;
  if (step === 'rate') {
    body = (
      <>
        <h3>{t('review.title')}</h3>
        <p>{t('review.count', { count: validated })}</p>
        <div className="rv-stars">
          {[1, 2, 3, 4, 5].map((n) => (
            <button key={n} type="button" className="rv-star" aria-label={t('review.stars', { count: n })} onClick={() => star(n)}>
              ★
            </button>
          ))}
        </div>
        <div className="rv-actions">
          <button
            type="button"
            onClick={() => {
              report('never');
              store(finished(state, null));
            }}
          >
            {t('review.never')}
          </button>
          <button
            type="button"
            onClick={() => {
              report('later');
              store(askLater(state, validated));
            }}
          >
            {t('review.later')}
          </button>
        </div>
      </>
    );
  } else if (step === 'testimonial') {
    const links = testimonialLinks(form);
    const anyBad = !links.website.ok || !links.inaturalist.ok || !links.ebird.ok || !links.other.ok;
    body = (
      <>
        <h3>{t('review.testimonialTitle')}</h3>
        <p>{t('review.testimonialSub')}</p>
        <textarea maxLength={QUOTE_MAX} aria-label={t('review.quotePlaceholder')} placeholder={t('review.quotePlaceholder')} value={form.quote} onChange={(e) => setForm((f) => ({ ...f, quote: e.target.value }))} />
        <h4>{t('review.aboutYou')}</h4>
        <div className="rv-grid">
          {field('firstName', t('review.firstName'))}
          {field('lastName', t('review.lastName'))}
          {field('country', t('review.country'))}
          {field('website', t('review.website'), !links.website.ok)}
          {field('area', t('review.area'))}
          {field('inaturalist', t('review.inaturalist'), !links.inaturalist.ok)}
          {field('ebird', t('review.ebird'), !links.ebird.ok)}
          {field('other', t('review.other'), !links.other.ok)}
        </div>
        {anyBad && <p className="rv-warn">{t('review.linkWarning')}</p>}
        <div className="rv-photo">
          {form.photo ? (
            <span className="rv-chip">
              {form.photo.name}{' '}
              <button type="button" aria-label={t('review.removePhoto')} title={t('review.removePhoto')} onClick={() => setForm((f) => ({ ...f, photo: null }))}>
                ×
              </button>
            </span>
          ) : (
            <button type="button" onClick={() => fileInput.current?.click()}>
              {t('review.addPhoto')}
            </button>
          )}
          <input ref={fileInput} type="file" accept="image/*" hidden onChange={(e) => void pickPhoto(e.target.files?.[0])} />
          <p className="rv-hint">{t('review.photoHint')}</p>
          {photoError && <p className="rv-error" role="alert">{photoError}</p>}
        </div>
        {field('email', t('review.emailThanks'))}
        <label className="rv-consent">
          <input type="checkbox" checked={form.consent} onChange={(e) => setForm((f) => ({ ...f, consent: e.target.checked }))} /> {t('review.consent')}
        </label>
        {error && <p className="rv-error" role="alert">{error}</p>}
        <div className="rv-actions">
          <button
            type="button"
            onClick={() => {
              store(finished(state, 5));
              setStep('thanks');
            }}
          >
            {t('review.noThanks')}
          </button>
          <button type="button" className="primary" disabled={sending || !form.quote.trim() || !form.consent} onClick={() => void sendTestimonial()}>
            {sending ? t('review.sending') : t('review.send')}
          </button>
        </div>
      </>
    );
  } else if (step === 'feedback') {
    body = (
      <>
        <h3>{t('review.feedbackTitle')}</h3>
        <p>{t('review.feedbackSub')}</p>
        <textarea maxLength={FEEDBACK_MAX} aria-label={t('review.feedbackPlaceholder')} placeholder={t('review.feedbackPlaceholder')} value={feedback.text} onChange={(e) => setFeedback((f) => ({ ...f, text: e.target.value }))} />
        <label className="rv-field">
          <span>{t('review.emailReply')}</span>
          <input type="text" value={feedback.email} onChange={(e) => setFeedback((f) => ({ ...f, email: e.target.value }))} />
        </label>
        {rating <= 3 && (
          <button
            type="button"
            className="rv-link"
            onClick={() => {
              openReportDialog({ kind: 'bug' });
              setStep('thanks');
            }}
          >
            {t('review.reportProblem')}
          </button>
        )}
        {error && <p className="rv-error" role="alert">{error}</p>}
        <div className="rv-actions">
          <button type="button" onClick={() => setStep('thanks')}>
            {t('review.noThanks')}
          </button>
          <button type="button" className="primary" disabled={sending || !feedback.text.trim()} onClick={() => void sendFeedback()}>
            {sending ? t('review.sending') : t('review.send')}
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <h3>{t('review.thanks')}</h3>
        <div className="rv-actions">
          <button type="button" className="primary" onClick={() => setStep('rate')}>
            {t('review.ok')}
          </button>
        </div>
      </>
    );
  }
  return (
    <div className="review-card" role="dialog" aria-label={t('review.title')}>
      {body}
    </div>
  );
}
