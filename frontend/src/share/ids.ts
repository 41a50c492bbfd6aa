// Identifiers of presets, projects and share entries: a letter, the time in base 36 and four
// random base-36 characters.

export function newId(prefix: string, now = Date.now()): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return prefix + now.toString(36) + tail;
}
