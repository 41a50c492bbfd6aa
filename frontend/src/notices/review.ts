// The review prompt's memory, the testimonial's link checks, its photo and the messages it sends.
import { readLocal, writeLocal } from '../lib/storage';

export const REVIEW_KEY = 'wrenlo.reviewAsk';
export const FIRST_ASK_AT = 100;
export const ASK_AGAIN_AFTER = 100;

export interface ReviewState {
  nextAt: number;
  done: boolean;
  rating?: number | null;
}

export function readReview(): ReviewState {
  try {
    const v = JSON.parse(readLocal(REVIEW_KEY) ?? 'null') as Partial<ReviewState> | null;
    return {
      nextAt: typeof v?.nextAt === 'number' && Number.isFinite(v.nextAt) ? v.nextAt : FIRST_ASK_AT,
      done: v?.done === true,
      ...(v && 'rating' in v ? { rating: typeof v.rating === 'number' ? v.rating : null } : {}),
    };
  } catch {
    return { nextAt: FIRST_ASK_AT, done: false };
  }
}
export const writeReview = (s: ReviewState): void => writeLocal(REVIEW_KEY, JSON.stringify(s));

export const reviewDue = (s: ReviewState, validated: number | undefined): boolean => !s.done && typeof validated === 'number' && validated >= s.nextAt;
export const askLater = (s: ReviewState, validated: number): ReviewState => ({ ...s, nextAt: Math.max(s.nextAt, validated) + ASK_AGAIN_AFTER });
export const finished = (s: ReviewState, rating: number | null): ReviewState => ({ ...s, done: true, rating });

// Link checks: each gives the text to send and whether it passed.
export interface Checked {
  value: string;
  ok: boolean;
}

export function checkLink(text: string): Checked {
  const raw = text.trim();
  if (!raw) return { value: '', ok: true };
  const withScheme = /^[a-z][a-z0-9+.-]*:/i.test(raw) ? raw : 'https://' + raw;
  if (/\s/.test(withScheme)) return { value: text, ok: false };
  try {
    const url = new URL(withScheme);
    if ((url.protocol === 'http:' || url.protocol === 'https:') && /\.[a-z]{2,}$/i.test(url.hostname)) return { value: url.href, ok: true };
  } catch {
    /* not an address */
  }
  return { value: text, ok: false };
}

export function checkInaturalist(text: string): Checked {
  const name = text.trim().replace(/^@/, '');
  if (/^[a-z][a-z0-9_-]{1,39}$/i.test(name)) return { value: 'https://www.inaturalist.org/people/' + name, ok: true };
  return checkLink(text);
}

export function checkOtherLink(text: string): Checked {
  const raw = text.trim();
  if (/^@[a-z0-9_.-]+$/i.test(raw)) return { value: raw, ok: true };
  return checkLink(text);
}

export interface Testimonial {
  quote: string;
  firstName: string;
  lastName: string;
  country: string;
  area: string;
  website: string;
  inaturalist: string;
  ebird: string;
  other: string;
  photo: { name: string; data: string } | null;
  email: string;
  consent: boolean;
}

export const emptyTestimonial = (): Testimonial => ({
  quote: '',
  firstName: '',
  lastName: '',
  country: '',
  area: '',
  website: '',
  inaturalist: '',
  ebird: '',
  other: '',
  photo: null,
  email: '',
  consent: false,
});

export function testimonialLinks(f: Testimonial) {
  return { website: checkLink(f.website), inaturalist: checkInaturalist(f.inaturalist), ebird: checkLink(f.ebird), other: checkOtherLink(f.other) };
}

const joinAnd = (items: string[]) => (items.length <= 1 ? items.join('') : items.slice(0, -1).join(', ') + ' and ' + items[items.length - 1]);

export function testimonialMessage(f: Testimonial, validated: number, lang: string) {
  const links = testimonialLinks(f);
  const name = [f.firstName.trim(), f.lastName.trim()].filter(Boolean).join(' ') || 'anonymous';
  const title = 'Testimonial ★★★★★ — ' + name + (f.country.trim() ? ' (' + f.country.trim() + ')' : '');
  const published = ['quote'];
  const filled: [string, string][] = [
    ['first name', f.firstName],
    ['last name', f.lastName],
    ['country', f.country],
    ['preferred shooting zone', f.area],
    ['website', f.website],
    ['iNaturalist profile', f.inaturalist],
    ['eBird profile', f.ebird],
    ['other link', f.other],
  ];
  for (const [label, v] of filled) if (v.trim()) published.push(label);
  if (f.photo) published.push('photo');
  const lines = [
    'Rating: 5/5',
    'Quote: « ' + f.quote.trim() + ' »',
    'First name: ' + f.firstName.trim(),
    'Last name: ' + f.lastName.trim(),
    'Country: ' + f.country.trim(),
    'Preferred shooting zone: ' + f.area.trim(),
    'Website: ' + links.website.value,
    'iNaturalist: ' + links.inaturalist.value,
    'eBird: ' + links.ebird.value,
    'Other link: ' + links.other.value,
    'Photo (portrait): ' + (f.photo ? f.photo.name + ' (attached)' : ''),
    'Consent to publish on the Wrenlo website (' + joinAnd(published) + '): YES',
    'Confirmed identifications: ' + validated,
    'UI language: ' + lang,
  ];
  return { kind: 'suggestion', title, description: lines.join('\n'), email: f.email.trim(), attachments: f.photo ? [f.photo] : [] };
}

export function feedbackMessage(rating: number, text: string, email: string, validated: number, lang: string) {
  const stars = '★'.repeat(rating) + '☆'.repeat(5 - rating);
  return {
    kind: 'suggestion',
    title: 'Feedback ' + stars + ' — ' + rating + '/5',
    description: ['Rating: ' + rating + '/5', "What's missing: « " + text.trim() + ' »', 'Confirmed identifications: ' + validated, 'UI language: ' + lang].join('\n'),
    email: email.trim(),
    attachments: [],
  };
}

/** The text key (and values) for a failed send; `hint` follows it. */
export function sendFailure(status: number, error: string | undefined, withPhoto: boolean, noDesk = false): { key: string; status?: number; hint: string | null } {
  const hint = withPhoto ? 'review.retryWithoutPhoto' : 'review.retryLater';
  if (status === 0) return { key: 'review.networkFailed', hint: null };
  if (status === 413) return { key: 'review.tooHeavy', hint: null };
  if (error === 'zoho_refused') return { key: 'review.deskRefused', status, hint };
  // A build without a desk: no later try can succeed.
  if (error === 'zoho_unreachable' && noDesk) return { key: 'review.noDesk', hint: null };
  if (error === 'zoho_unreachable') return { key: 'review.deskUnreachable', hint };
  return { key: 'review.sendFailed', status, hint };
}
