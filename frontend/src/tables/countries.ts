// Country names typed or stored in many languages → two-letter codes, and the localised name of a
// code. The five-language table is generated at build time (vite/countryNames.ts).
import countryNames from 'virtual:country-names';
import { normaliseCountryName } from './normalise';

// A lookup table: names → codes, and the names among them that are regions of the country they map
// to (Alaska, Scotland…). A region gives its country's code and flag but is never renamed as it.
interface Table {
  codes: Record<string, string>;
  regions: Set<string>;
}

function rows(text: string, into: Record<string, string>): string[] {
  const names: string[] = [];
  for (const row of text.split(';')) {
    const [list, code] = row.split('=');
    if (!code) continue;
    for (const n of list.split(',')) {
      const key = n.trim();
      if (!key) continue;
      into[key] = code.trim();
      names.push(key);
    }
  }
  return names;
}

function table(text: string, regions = ''): Table {
  const codes: Record<string, string> = {};
  rows(text, codes);
  return { codes, regions: new Set(rows(regions, codes)) };
}

// Plain English names of the countries photographers visit most, looked up trimmed and lower-cased.
const QUICK = table(
  'argentina=AR;australia=AU;austria=AT;bahamas=BS;bangladesh=BD;belgium=BE;belize=BZ;bhutan=BT;bolivia=BO;' +
    'botswana=BW;brazil=BR;bulgaria=BG;cambodia=KH;cameroon=CM;canada=CA;chile=CL;china=CN;colombia=CO;' +
    'costa rica=CR;croatia=HR;cuba=CU;cyprus=CY;czech republic=CZ;denmark=DK;dominican republic=DO;ecuador=EC;' +
    'egypt=EG;estonia=EE;ethiopia=ET;fiji=FJ;finland=FI;france=FR;french guiana=GF;french polynesia=PF;gabon=GA;' +
    'gambia=GM;georgia=GE;germany=DE;ghana=GH;greece=GR;greenland=GL;guatemala=GT;honduras=HN;hong kong=HK;' +
    'hungary=HU;iceland=IS;india=IN;indonesia=ID;iran=IR;ireland=IE;israel=IL;italy=IT;jamaica=JM;japan=JP;' +
    'jordan=JO;kazakhstan=KZ;kenya=KE;kyrgyzstan=KG;laos=LA;latvia=LV;lithuania=LT;luxembourg=LU;madagascar=MG;' +
    'malawi=MW;malaysia=MY;maldives=MV;malta=MT;mauritius=MU;mexico=MX;mongolia=MN;montenegro=ME;morocco=MA;' +
    'mozambique=MZ;myanmar=MM;namibia=NA;nepal=NP;netherlands=NL;new zealand=NZ;nicaragua=NI;norway=NO;oman=OM;' +
    'pakistan=PK;panama=PA;papua new guinea=PG;paraguay=PY;peru=PE;philippines=PH;poland=PL;portugal=PT;' +
    'puerto rico=PR;qatar=QA;romania=RO;russia=RU;rwanda=RW;saudi arabia=SA;senegal=SN;serbia=RS;seychelles=SC;' +
    'singapore=SG;slovakia=SK;slovenia=SI;south africa=ZA;south korea=KR;spain=ES;sri lanka=LK;sweden=SE;' +
    'switzerland=CH;taiwan=TW;tanzania=TZ;thailand=TH;trinidad and tobago=TT;tunisia=TN;turkey=TR;uganda=UG;' +
    'ukraine=UA;united arab emirates=AE;united kingdom=GB;united states=US;uruguay=UY;uzbekistan=UZ;venezuela=VE;' +
    'vietnam=VN;zambia=ZM;zimbabwe=ZW;' +
    'united states of america,usa,u.s.a.,u.s.,america=US;uk,great britain,britain=GB;' +
    "people's republic of china=CN;russian federation=RU;czechia=CZ;türkiye=TR;uae=AE;south georgia=GS",
  'england,scotland,wales=GB',
);

const ALIASES = table(
  'great britain,uk,u k=GB;usa,u s a,us=US;holland=NL;' +
    'ivory coast=CI;burma=MM;cape verde=CV;south korea=KR;north korea=KP;russia=RU;vatican=VA;uae=AE;' +
    'drc,congo kinshasa=CD;congo brazzaville=CG;czech republic=CZ;swaziland=SZ;macedonia=MK;' +
    'reunion,la reunion=RE;guadeloupe=GP;martinique=MQ;guyane,french guiana,guyane francaise=GF;mayotte=YT;' +
    'nouvelle caledonie,new caledonia=NC;polynesie francaise,french polynesia=PF;saint pierre et miquelon=PM;' +
    'wallis et futuna=WF;saint barthelemy=BL;saint martin=MF',
  'scotland,england,wales,northern ireland=GB;hawaii,alaska=US;galapagos=EC;canary islands=ES;' +
    'azores,madeira=PT;tasmania=AU;corsica=FR;sicily,sardinia=IT;svalbard=SJ;patagonia=AR',
);

// Territories outside the region list, as map data names them; then the places of map data that
// lie in another country or territory.
const TERRITORIES = table(
  'aland=AX;american samoa=AS;sint maarten=SX;united states minor outlying islands=UM;' +
    'wallis and futuna=WF;kosovo=XK;faeroe islands=FO;pitcairn islands=PN;falkland islands=FK;' +
    'saint helena=SH;british indian ocean territory=IO;curacao=CW;aruba=AW;' +
    'turks and caicos islands=TC;cayman islands=KY;british virgin islands=VG;us virgin islands=VI;' +
    'northern mariana islands=MP;guam=GU;norfolk island=NF;niue=NU;cook islands=CK;tokelau=TK;' +
    'french southern and antarctic lands=TF;bouvet island=BV;south georgia and the islands=GS;macao=MO;' +
    'hong kong s a r=HK;macao s a r=MO;vatican city=VA;san marino=SM;monaco=MC;liechtenstein=LI;andorra=AD;' +
    'gibraltar=GI;jersey=JE;guernsey=GG;isle of man=IM;bermuda=BM;anguilla=AI;montserrat=MS;greenland=GL;' +
    'saint barthelemy=BL;saint martin=MF;bonaire=BQ;western sahara=EH;antarctica=AQ',
  'ashmore and cartier islands,coral sea islands,heard island and mcdonald islands,indian ocean territories=AU;' +
    'baykonur cosmodrome=KZ;brazilian island=BR;akrotiri,dhekelia=GB;siachen glacier=IN;clipperton island=FR;' +
    'cyprus no mans area,northern cyprus=CY;somaliland=SO;west bank,gaza=PS;scarborough reef,spratly islands=PH;' +
    'bajo nuevo bank,serranilla bank=CO',
);

const NAMES: Table = { codes: countryNames, regions: new Set() };

// The first table that knows the name, in the order aliases, country names, territories, quick.
function lookup(name: string): { code: string; region: boolean } | null {
  const n = normaliseCountryName(name);
  const quick = name.trim().toLowerCase();
  for (const [t, key] of [[ALIASES, n], [NAMES, n], [TERRITORIES, n], [QUICK, quick]] as const) {
    const code = t.codes[key];
    if (code) return { code, region: t.regions.has(key) };
  }
  return null;
}

/** The code of a country name in any of the five languages (or of a region, its country's), or null. */
export function countryCode(name: string | null | undefined): string | null {
  return name ? (lookup(name)?.code ?? null) : null;
}

const displayNames = new Map<string, Intl.DisplayNames | null>();

/**
 * The name in `lang` of a country given by any of its names or its code; the input when none is
 * known, and a region as written (it is not the country it lies in).
 */
export function localisedCountryName(name: string, lang: string): string {
  const hit = lookup(name);
  if (hit?.region) return name;
  const code = hit?.code ?? (/^[A-Za-z]{2}$/.test(name.trim()) ? name.trim().toUpperCase() : null);
  if (!code) return name;
  if (!displayNames.has(lang)) {
    try {
      displayNames.set(lang, new Intl.DisplayNames([lang], { type: 'region' }));
    } catch {
      displayNames.set(lang, null);
    }
  }
  try {
    return displayNames.get(lang)?.of(code) ?? name;
  } catch {
    return name;
  }
}

/**
 * A place name as the interface language writes it, as far as the data allows: a country is
 * named in that language, and so is the country that ends "Town, Country"; the town, and a region
 * that ends it ("Homer, Alaska"), stay as given.
 */
export function localisedPlace(name: string, lang: string): string {
  const whole = localisedCountryName(name, lang);
  if (whole !== name) return whole;
  const cut = name.lastIndexOf(',');
  if (cut < 0) return name;
  const country = name.slice(cut + 1).trim();
  const named = localisedCountryName(country, lang);
  return named === country ? name : name.slice(0, cut + 1) + ' ' + named;
}

/** A photo's place as the page names it: its place text, else its country, in the interface language. */
export function shownPlace(location: string | null | undefined, country: string | null | undefined, lang: string): string {
  const place = (location ?? '').trim();
  if (place) return localisedPlace(place, lang);
  const named = (country ?? '').trim();
  return named ? localisedCountryName(named, lang) : '';
}
