// A file handed to the browser's own download, for when the desktop cannot save it.

/** How long the download's object URL is kept before it is let go. */
export const URL_RELEASE_MS = 4000;

export function downloadBlob(filename: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), URL_RELEASE_MS);
}
