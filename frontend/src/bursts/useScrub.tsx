// Moving the pointer across a folded burst tile previews its frames, with ticks under the photo.
import { useState, type PointerEvent } from 'react';
import { scrubPreview } from './stacks';
import './bursts.css';

export function useScrub(members: number) {
  const [member, setMember] = useState<number | null>(null);
  const onPointerMove = (e: PointerEvent<HTMLElement>) => {
    if (members < 2) return;
    const r = e.currentTarget.getBoundingClientRect();
    if (r.width > 0) setMember(scrubPreview((e.clientX - r.left) / r.width, members).member);
  };
  const onPointerLeave = () => setMember(null);
  const preview = member === null ? null : scrubPreview((member + 0.5) / members, members);
  const ticks =
    preview && members > 1 ? (
      <span className="scrub-ticks" aria-hidden="true">
        {Array.from({ length: preview.ticks }, (_, i) => (
          <i key={i} className={i === preview.lit ? 'lit' : ''} />
        ))}
      </span>
    ) : null;
  return { member, handlers: { onPointerMove, onPointerLeave }, ticks };
}
