// The area a species list is generated for, from two corners of a drawn or typed rectangle.

export interface Area {
  south: number;
  west: number;
  north: number;
  east: number;
}

function wrapLon(lon: number): number {
  let x = lon;
  while (x > 180) x -= 360;
  while (x < -180) x += 360;
  return x;
}

const clampLat = (lat: number) => Math.max(-90, Math.min(90, lat));

/** The area between two corners; null when it is empty or would cross the 180° meridian. */
export function normaliseArea(a: { lat: number; lon: number }, b: { lat: number; lon: number }): Area | null {
  if (![a.lat, a.lon, b.lat, b.lon].every(Number.isFinite)) return null;
  if (Math.abs(a.lon - b.lon) >= 360) return null;
  // West and east are the corners' raw longitudes in order, then brought into -180..180: a
  // rectangle across the 180° meridian ends up with west ≥ east and is refused.
  const [rawWest, rawEast] = a.lon <= b.lon ? [a.lon, b.lon] : [b.lon, a.lon];
  const west = wrapLon(rawWest);
  const east = wrapLon(rawEast);
  const south = Math.min(clampLat(a.lat), clampLat(b.lat));
  const north = Math.max(clampLat(a.lat), clampLat(b.lat));
  if (west >= east || south >= north) return null;
  return { south, west, north, east };
}

/** A drawn rectangle counts only when it spans more than 0.01° both ways. */
export function drawnArea(a: { lat: number; lon: number }, b: { lat: number; lon: number }): Area | null {
  const area = normaliseArea(a, b);
  return area && area.north - area.south > 0.01 && area.east - area.west > 0.01 ? area : null;
}

export const areaText = (a: Area): string =>
  a.south.toFixed(2) + '…' + a.north.toFixed(2) + '°, ' + a.west.toFixed(2) + '…' + a.east.toFixed(2) + '°';

export const areaCentre = (a: Area) => ({ lat: (a.south + a.north) / 2, lon: (a.west + a.east) / 2 });
