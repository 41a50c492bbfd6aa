// The sample photo of the previews, drawn: two corvids on a warthog's back on a savanna.
export function SamplePicture({ alt }: { alt: string }) {
  return (
    <svg className="sync-sample-picture" viewBox="0 0 160 100" role="img" aria-label={alt}>
      <rect width="160" height="100" fill="#d9c58f" />
      <rect y="62" width="160" height="38" fill="#b49a5c" />
      <ellipse cx="80" cy="66" rx="38" ry="17" fill="#5b4a3a" />
      <ellipse cx="118" cy="70" rx="12" ry="10" fill="#5b4a3a" />
      <path d="M124 74 q8 2 6 -6" stroke="#efe6d0" strokeWidth="2" fill="none" />
      <rect x="52" y="78" width="6" height="14" fill="#4a3b2e" />
      <rect x="100" y="78" width="6" height="14" fill="#4a3b2e" />
      <ellipse cx="66" cy="45" rx="8" ry="5" fill="#1d1b1a" />
      <circle cx="73" cy="42" r="3.5" fill="#1d1b1a" />
      <path d="M58 45 l-8 3 l8 1z" fill="#1d1b1a" />
      <ellipse cx="92" cy="46" rx="8" ry="5" fill="#1d1b1a" />
      <circle cx="99" cy="43" r="3.5" fill="#1d1b1a" />
      <path d="M84 46 l-8 3 l8 1z" fill="#1d1b1a" />
    </svg>
  );
}
