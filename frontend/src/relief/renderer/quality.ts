// Quality levels while the globe's camera moves: 0 while the user interacts, else by the share
// of the window the globe covers, with hysteresis. Each level has its pixel ratio and screen
// error threshold; budgets cap the pixels drawn and the shadows cast while moving.
export type Level = 0 | 1 | 2;

export function nextLevel(level: Level, coverage: number, interacting: boolean): Level {
  if (interacting) return 0;
  if (level === 0) return coverage > 0.6 ? 2 : coverage > 0.35 ? 1 : 0;
  if (level === 1) return coverage > 0.65 ? 2 : coverage < 0.25 ? 0 : 1;
  return coverage < 0.25 ? 0 : coverage < 0.55 ? 1 : 2;
}

/** Screen error threshold in pixels. */
export function errorThreshold(level: Level, moving: boolean, interacting: boolean): number {
  if (level === 2) return 4;
  if (level === 1) return 3;
  return moving && !interacting ? 3 : 2;
}

const PIXEL_BUDGET = 2.5e6;
const SHADOW_BUDGET = 1.3e6;

/** Device pixel ratio of a level; while moving capped in steps of 0.25 (at least 1) so the globe's pixels stay within budget. */
export function pixelRatio(level: Level, full: number, moving: boolean, windowArea: number, coverage: number): number {
  let ratio = level === 0 ? full : level === 1 ? Math.min(full, 1.5) : 1;
  if (moving) while (ratio > 1 && windowArea * coverage * ratio * ratio > PIXEL_BUDGET) ratio = Math.max(1, ratio - 0.25);
  return ratio;
}

export const shadowsWhileMoving = (interacting: boolean, windowArea: number, coverage: number, ratio: number) =>
  interacting && windowArea * coverage * ratio * ratio <= SHADOW_BUDGET;
