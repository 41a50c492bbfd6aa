// Names of oceans, seas, gulfs, lakes and salt flats drawn over the relief, by kind and place.
// Every language shows the English text until the translations are supplied; "\n" breaks lines.
export type WaterKind = 'ocean' | 'sea' | 'gulf' | 'lake' | 'salt';
export type LabelLang = 'fr' | 'en' | 'de' | 'es' | 'it' | 'ja';
export interface WaterName {
  id: string;
  kind: WaterKind;
  lon: number;
  lat: number;
  names: Record<LabelLang, string>;
  /** Own altitude range in km, else the kind's. */
  range?: [number, number];
}

const all = (text: string): Record<LabelLang, string> => ({ fr: text, en: text, de: text, es: text, it: text, ja: text });
const w = (id: string, kind: WaterKind, lon: number, lat: number, text: string, range?: [number, number]): WaterName => ({ id, kind, lon, lat, names: all(text), range });

export const KIND_RANGE: Record<WaterKind, [number, number]> = { ocean: [1500, Infinity], sea: [300, 9000], gulf: [200, 6000], lake: [80, 2500], salt: [80, 2500] };

export const WATER_NAMES: WaterName[] = [
  w('npac-w', 'ocean', 165, 30, 'North\nPacific\nOcean'),
  w('npac-e', 'ocean', -140, 25, 'North\nPacific\nOcean'),
  w('spac-w', 'ocean', -170, -30, 'South\nPacific\nOcean'),
  w('spac-e', 'ocean', -110, -25, 'South\nPacific\nOcean'),
  w('natl', 'ocean', -40, 30, 'North\nAtlantic\nOcean'),
  w('satl', 'ocean', -15, -25, 'South\nAtlantic\nOcean'),
  w('indian', 'ocean', 80, -20, 'Indian\nOcean'),
  w('arctic', 'ocean', 0, 85, 'Arctic\nOcean'),
  w('south-w', 'ocean', -60, -62, 'Southern\nOcean'),
  w('south-e', 'ocean', 110, -60, 'Southern\nOcean'),
  w('mexico', 'gulf', -90, 25, 'Gulf of\nMexico'),
  w('caribbean', 'sea', -75, 15, 'Caribbean\nSea'),
  w('alaska', 'gulf', -145, 57, 'Gulf of\nAlaska'),
  w('bering', 'sea', -178, 58, 'Bering\nSea'),
  w('beaufort', 'sea', -140, 72, 'Beaufort\nSea'),
  w('chukchi', 'sea', -170, 69, 'Chukchi\nSea'),
  w('hudson', 'gulf', -85, 60, 'Hudson\nBay'),
  w('baffin', 'gulf', -66, 73, 'Baffin\nBay'),
  w('labrador', 'sea', -55, 57, 'Labrador\nSea'),
  w('st-lawrence', 'gulf', -62, 48, 'Gulf of\nSt. Lawrence'),
  w('california', 'gulf', -111, 28, 'Gulf of\nCalifornia'),
  w('scotia', 'sea', -45, -57, 'Scotia\nSea'),
  w('drake', 'gulf', -65, -58, 'Drake\nPassage'),
  w('weddell', 'sea', -45, -72, 'Weddell\nSea'),
  w('ross', 'sea', -175, -75, 'Ross\nSea'),
  w('greenland', 'sea', -5, 76, 'Greenland\nSea'),
  w('norwegian', 'sea', 3, 68, 'Norwegian\nSea'),
  w('barents', 'sea', 40, 74, 'Barents\nSea'),
  w('north-sea', 'sea', 3, 56, 'North\nSea'),
  w('baltic', 'sea', 19, 58, 'Baltic\nSea'),
  w('biscay', 'gulf', -4, 45, 'Bay of\nBiscay'),
  w('mediterranean', 'sea', 18, 35, 'Mediterranean\nSea'),
  w('black', 'sea', 34, 43, 'Black\nSea'),
  w('caspian', 'sea', 51, 42, 'Caspian\nSea'),
  w('red', 'sea', 38, 21, 'Red\nSea'),
  w('aden', 'gulf', 48, 12.5, 'Gulf of\nAden'),
  w('persian', 'gulf', 51, 27, 'Persian\nGulf'),
  w('guinea', 'gulf', 2, 2, 'Gulf of\nGuinea'),
  w('mozambique', 'gulf', 40, -18, 'Mozambique\nChannel'),
  w('arabian', 'sea', 65, 15, 'Arabian\nSea'),
  w('bengal', 'gulf', 88, 15, 'Bay of\nBengal'),
  w('andaman', 'sea', 96, 11, 'Andaman\nSea'),
  w('south-china', 'sea', 114, 14, 'South\nChina Sea'),
  w('east-china', 'sea', 126, 29, 'East\nChina Sea'),
  w('yellow', 'sea', 123, 36, 'Yellow\nSea'),
  w('japan', 'sea', 135, 40, 'Sea of\nJapan'),
  w('okhotsk', 'sea', 150, 55, 'Sea of\nOkhotsk'),
  w('philippine', 'sea', 132, 18, 'Philippine\nSea'),
  w('kara', 'sea', 70, 75, 'Kara\nSea'),
  w('laptev', 'sea', 125, 76, 'Laptev\nSea'),
  w('east-siberian', 'sea', 160, 73, 'East\nSiberian Sea'),
  w('coral', 'sea', 155, -17, 'Coral\nSea'),
  w('tasman', 'sea', 160, -38, 'Tasman\nSea'),
  w('arafura', 'sea', 135, -9, 'Arafura\nSea'),
  w('bight', 'gulf', 130, -35, 'Great\nAustralian Bight'),
  w('superior', 'lake', -87.5, 47.7, 'Lake\nSuperior', [80, 5000]),
  w('michigan', 'lake', -87, 44, 'Lake\nMichigan', [80, 4000]),
  w('huron', 'lake', -82.2, 44.8, 'Lake\nHuron', [80, 4000]),
  w('erie', 'lake', -81.2, 42.2, 'Lake\nErie', [60, 3000]),
  w('ontario', 'lake', -77.8, 43.6, 'Lake\nOntario', [60, 3000]),
  w('great-bear', 'lake', -121, 66, 'Great\nBear Lake', [80, 4000]),
  w('great-slave', 'lake', -114, 61.7, 'Great\nSlave Lake', [80, 4000]),
  w('winnipeg', 'lake', -97.5, 52.5, 'Lake\nWinnipeg'),
  w('great-salt', 'lake', -112.5, 41.1, 'Great\nSalt Lake', [40, 1500]),
  w('titicaca', 'lake', -69.4, -15.8, 'Lake\nTiticaca', [50, 2500]),
  w('ladoga', 'lake', 31.5, 61, 'Lake\nLadoga'),
  w('geneva', 'lake', 6.5, 46.45, 'Lake\nGeneva', [40, 600]),
  w('baikal', 'lake', 108, 53.5, 'Lake\nBaikal', [80, 5000]),
  w('victoria', 'lake', 33, -1, 'Lake\nVictoria', [80, 5000]),
  w('tanganyika', 'lake', 29.5, -6, 'Lake\nTanganyika', [80, 4000]),
  w('malawi', 'lake', 34.5, -12, 'Lake\nMalawi'),
  w('chad', 'lake', 14.3, 13.3, 'Lake\nChad'),
  w('uyuni', 'salt', -67.5, -20.2, 'Salar de\nUyuni', [60, 3500]),
  w('coipasa', 'salt', -68.2, -19.3, 'Salar de\nCoipasa'),
  w('atacama', 'salt', -68.2, -23.5, 'Salar de\nAtacama'),
  w('arizaro', 'salt', -67.7, -24.7, 'Salar de\nArizaro'),
  w('etosha', 'salt', 16.3, -18.8, 'Etosha\nPan'),
  w('makgadikgadi', 'salt', 25.5, -20.7, 'Makgadikgadi\nPans'),
  w('djerid', 'salt', 8.4, 33.7, 'Chott\nel Djerid'),
  w('kavir', 'salt', 54, 34.5, 'Dasht-e\nKavir'),
  w('eyre', 'salt', 137.3, -28.4, 'Lake\nEyre'),
  w('gsl-desert', 'salt', -113.5, 40.7, 'Great Salt\nLake Desert'),
];

export const PARALLELS: { id: string; lat: number; text: string }[] = [
  { id: 'equator', lat: 0, text: 'Equator' },
  { id: 'cancer', lat: 23.4362, text: 'Tropic of Cancer' },
  { id: 'capricorn', lat: -23.4362, text: 'Tropic of Capricorn' },
  { id: 'arctic-circle', lat: 66.5638, text: 'Arctic Circle' },
  { id: 'antarctic-circle', lat: -66.5638, text: 'Antarctic Circle' },
];

/** The label language: the first two letters when known, else English. */
export const labelLang = (lang: string | undefined): LabelLang => {
  const two = (lang ?? 'en').slice(0, 2).toLowerCase();
  return (['fr', 'en', 'de', 'es', 'it', 'ja'] as const).includes(two as LabelLang) ? (two as LabelLang) : 'en';
};
