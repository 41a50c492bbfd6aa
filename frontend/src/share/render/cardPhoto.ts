// What one photo brings to a card, and the localised words the renderer writes.

export type FamilyGroup = 'bird' | 'mammal' | 'reptile' | 'aquatic' | 'insect';

export interface CardBox {
  x: number;
  y: number;
  w: number;
  h: number;
  name?: string;
}

export interface CardPhoto {
  lrId: string;
  /** Address of the display picture: an API path (drawn through the authenticated image helper) or a data/blob address. */
  img: string;
  name?: string;
  sci?: string;
  altNames?: string[];
  ranks?: { class?: string; order?: string; family?: string };
  taxonNames?: Record<string, string>;
  group?: FamilyGroup | null;
  place?: string;
  country?: string;
  /** ISO date "YYYY-MM-DD…". */
  date?: string;
  gear?: { cameraMake?: string; cameraModel?: string; lens?: string; focalLength?: number; aperture?: string; shutterSpeed?: string; iso?: number };
  origName?: string;
  /** Detection boxes, fractions of the picture. */
  boxes?: CardBox[];
  focal?: { x: number; y: number };
  focalZoom?: number;
  num?: number;
  seq?: { i: number; n: number };
  iucnCode?: string;
  facts?: { points?: number; factors?: { iucn?: number; library?: number } };
  stats?: { rarity?: number; quality?: number; rating?: number };
}

export interface CardWords {
  shotOn: string;
  pts: string;
  longReach: string;
  decisive: string;
  rarity: string;
  quality: string;
  rating: string;
  ranks: Record<string, string>;
  mascotLines: Record<string, string>;
  journal: string;
  serial: string;
  iucn: string;
  photography: string;
  iucnNames: Record<string, string>;
  listedAs: string;
  byIucn: string;
  seenAt: string;
  on: string;
  seenOn: string;
  classWords: Record<string, string>;
  made: string;
  unknown: string;
  fieldJournal: string;
  /** Interface language, for dates. */
  lang: string;
}

export const ENGLISH_WORDS: CardWords = {
  shotOn: 'Shot on',
  pts: 'PTS',
  longReach: 'Long reach',
  decisive: 'Decisive instant',
  rarity: 'Rarity',
  quality: 'Quality',
  rating: 'Rating',
  ranks: { kingdom: 'Kingdom', phylum: 'Phylum', class: 'Class', order: 'Order', family: 'Family', genus: 'Genus', species: 'Species' },
  mascotLines: {
    love: 'Love at first sight!', panic: 'Run!', wow: 'Wow!', lol: 'Look at this one!', jealous: 'I want one too!', hide: 'Shh, I am hiding',
    secret: 'Can you keep a secret?', cute: 'So cute!', top: 'Top shot!', sad: 'Goodbye, little friend', fan: 'Biggest fan!',
  },
  journal: 'Wildlife journal',
  serial: 'No.',
  iucn: 'IUCN',
  photography: 'Photography',
  iucnNames: { LC: 'least concern', NT: 'near threatened', VU: 'vulnerable', EN: 'endangered', CR: 'critically endangered' },
  listedAs: 'Listed as',
  byIucn: 'by the IUCN',
  seenAt: 'seen at',
  on: 'on',
  seenOn: 'seen on',
  classWords: { bird: 'Bird', mammal: 'Mammal', reptile: 'Reptile', amphibian: 'Amphibian', insect: 'Insect', aquatic: 'Marine animal' },
  made: 'Made with Wrenlo',
  unknown: 'Unknown',
  fieldJournal: 'Field journal',
  lang: 'en',
};

export const FAMILY_COLOURS: Record<FamilyGroup, string> = { bird: '#F0A030', mammal: '#E0603A', reptile: '#4CB86A', aquatic: '#3F9BE0', insect: '#B25CE8' };
export const IUCN_COLOURS: Record<string, string> = { LC: '#9AA0A6', NT: '#5DBB63', VU: '#E3B341', EN: '#F08A24', CR: '#E5484D' };
