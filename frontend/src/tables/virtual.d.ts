declare module 'virtual:country-names' {
  /** Normalised country name → upper-case two-letter code. */
  const names: Record<string, string>;
  export default names;
}
