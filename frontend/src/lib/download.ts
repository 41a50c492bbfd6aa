// A file handed to the browser's own download, for when the desktop shell cannot save it.
const RELEASE_MS = 4000;

/** Downloads `blob` as `filename` through a temporary object address, released after four seconds. */
export function downloadBlob(blob: Blob, filename: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_MS);
}
