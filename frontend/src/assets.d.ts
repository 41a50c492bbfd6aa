// What vite's imports of files other than code give the page, for the kinds the page imports.
// vite's own list (vite/client) declares some sixty wildcard modules, and the type checker matches
// every import that is not code against all of them, again at each HTML element of the file: it
// made checking the page markedly slower. A new kind of file imported joins this list.
/// <reference types="vite/types/importMeta.d.ts" />

declare module '*.css' {}

declare module '*.png' {
  const src: string;
  export default src;
}

declare module '*.svg' {
  const src: string;
  export default src;
}

declare module '*?url' {
  const src: string;
  export default src;
}
