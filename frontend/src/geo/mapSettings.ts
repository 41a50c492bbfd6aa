// Addresses of the outside map services. They are page settings without a default: unset (or not
// an https address, which the shell would refuse), the picker keeps to Wrenlo's own place index
// and the simple map.
import { readLocal } from '../lib/storage';

export const MAP_STYLE_KEY = 'wrenlo-map-style-url';
export const GEOCODER_KEY = 'wrenlo-geocoder-url';

function httpsSetting(key: string): string | null {
  const raw = readLocal(key)?.trim();
  if (!raw) return null;
  try {
    return new URL(raw).protocol === 'https:' ? raw : null;
  } catch {
    return null;
  }
}

export const mapStyleUrl = () => httpsSetting(MAP_STYLE_KEY);
export const geocoderUrl = () => httpsSetting(GEOCODER_KEY);
