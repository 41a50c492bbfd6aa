// The photo that has no animal left to review flies from the stage into the Done card, which then
// pops. Skipped when the user prefers reduced motion or the page cannot animate.
export const FLIGHT_MS = 600;
export const POP_MS = 360;
export const FLIGHT_EASING = 'cubic-bezier(0.5, 0, 0.35, 1)';

interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Key frames of the flight of a copy laid over `from` (origin at its top left) onto `to`. */
const r = (v: number) => Math.round(v * 10_000) / 10_000;

export function flightFrames(from: Rect, to: Rect): Keyframe[] {
  const dx = to.left - from.left;
  const dy = to.top - from.top;
  const wr = to.width / from.width;
  const hr = to.height / from.height;
  return [
    { offset: 0, transform: 'translate(0px, 0px) scale(1, 1)', opacity: 1, borderRadius: '10px' },
    { offset: 0.55, transform: `translate(${r(dx * 0.55)}px, ${r(dy * 0.45)}px) scale(${r(1.4 * wr)}, ${r(0.45 * hr)})`, opacity: 0.92, borderRadius: '6px' },
    { offset: 1, transform: `translate(${r(dx)}px, ${r(dy)}px) scale(${r(wr)}, ${r(hr)})`, opacity: 0 },
  ];
}

export const reducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** Pops the card for a moment (class "genie-pop"). */
export function popCard(card: Element): void {
  card.classList.remove('genie-pop');
  card.classList.add('genie-pop');
  setTimeout(() => card.classList.remove('genie-pop'), POP_MS);
}

/** Flies the stage picture into the Done card; resolves once the card has been told to pop. */
export function flyIntoDone(doc: Document = document): Promise<void> {
  const image = doc.querySelector<HTMLImageElement>('.stage-image');
  const card = doc.querySelector('[data-state-card="validated"]');
  if (!image || !card || reducedMotion()) return Promise.resolve();
  const from = image.getBoundingClientRect();
  const to = card.getBoundingClientRect();
  if (!from.width || !from.height || !to.width || !to.height) return Promise.resolve();
  // Drawn at once: the picture's address is let go as soon as the next photo opens.
  const copy = doc.createElement('canvas');
  copy.width = image.naturalWidth || Math.round(from.width);
  copy.height = image.naturalHeight || Math.round(from.height);
  try {
    copy.getContext('2d')?.drawImage(image, 0, 0, copy.width, copy.height);
  } catch {
    /* a picture that cannot be drawn flies blank */
  }
  copy.className = 'flight-copy';
  copy.setAttribute('aria-hidden', 'true');
  Object.assign(copy.style, {
    position: 'fixed',
    left: from.left + 'px',
    top: from.top + 'px',
    width: from.width + 'px',
    height: from.height + 'px',
    objectFit: 'cover',
    borderRadius: '10px',
    boxShadow: '0 8px 24px rgba(0, 0, 0, 0.35)',
    transformOrigin: '0 0',
    pointerEvents: 'none',
    zIndex: '1000',
  });
  if (typeof copy.animate !== 'function') return Promise.resolve();
  doc.body.appendChild(copy);
  return new Promise((resolve) => {
    const done = () => {
      copy.remove();
      popCard(card);
      resolve();
    };
    const run = copy.animate(flightFrames(from, to), { duration: FLIGHT_MS, easing: FLIGHT_EASING, fill: 'forwards' });
    run.onfinish = done;
    run.oncancel = done;
  });
}
