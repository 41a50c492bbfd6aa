// Small figures of the dashboard's header.

/** The confirmed share in percent: capped at 100, 0 when either figure is not positive. */
export function confirmedPercent(validated: number, photos: number): number {
  if (!(validated > 0) || !(photos > 0)) return 0;
  return Math.min(100, Math.round((validated / photos) * 100));
}
