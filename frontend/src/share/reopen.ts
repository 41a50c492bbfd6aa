// Reopening a saved project or a past share in the studio, on the project's own target.
import type { ShareEntry, ShareProject } from './history';
import { openShare, studioTarget } from './shareStore';

export function reopenProject(p: ShareProject): void {
  openShare(studioTarget(p.target, p.title), p.template, false, p);
}

export function shareAgain(e: ShareEntry): void {
  openShare(studioTarget(e.target, e.title), e.template, false, null);
}
