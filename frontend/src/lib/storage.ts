// Local and session storage that never throws: reads fall back to a default, failed writes are
// skipped (private windows and full disks make the browser refuse).

type Area = 'localStorage' | 'sessionStorage';

function read(area: Area, key: string): string | null {
  try {
    return window[area].getItem(key);
  } catch {
    return null;
  }
}

function write(area: Area, key: string, value: string | null): void {
  try {
    if (value === null) window[area].removeItem(key);
    else window[area].setItem(key, value);
  } catch {
    /* skipped */
  }
}

export const readLocal = (key: string): string | null => read('localStorage', key);
export const writeLocal = (key: string, value: string | null): void => write('localStorage', key, value);
export const readSession = (key: string): string | null => read('sessionStorage', key);
export const writeSession = (key: string, value: string | null): void => write('sessionStorage', key, value);
