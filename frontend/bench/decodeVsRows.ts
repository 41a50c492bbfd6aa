// Timing a compact answer's parse and decode against JSON.parse of the same data in row form.

/** The fastest of `rounds` runs, in milliseconds. */
export function best(fn: () => unknown, rounds = 5): number {
  let min = Infinity;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

/** Times both forms in the same run and prints the sizes, the times and their ratio. */
export function compareDecode(what: string, compact: string, rows: string, decode: (answer: unknown) => unknown): number {
  const decoded = best(() => decode(JSON.parse(compact)));
  const bare = best(() => JSON.parse(rows));
  console.log(
    `${what}: compact ${(compact.length / 1e6).toFixed(1)} MB, rows ${(rows.length / 1e6).toFixed(1)} MB; ` +
      `parse+decode ${decoded.toFixed(1)} ms, JSON.parse of rows ${bare.toFixed(1)} ms, ratio ${(decoded / bare).toFixed(2)}`,
  );
  return decoded;
}
