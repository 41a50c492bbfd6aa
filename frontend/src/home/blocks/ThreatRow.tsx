// The band's threat cards: species per Red List level in the band scope; a click sets or clears
// the catalogue filter's IUCN level.
import './blocks.css';
import { useTranslation } from 'react-i18next';
import { THREAT_LEVELS } from '../../worklist/threat';
import type { IucnLevel } from './types';

export interface ThreatRowProps {
  /** "/iucn/summary" levels of the band scope. */
  levels: readonly IucnLevel[] | null | undefined;
  /** The catalogue filter's IUCN level. */
  active: string | null | undefined;
  /** The level to set, or null to clear it. */
  onPick: (code: string | null) => void;
}

export interface ThreatRowCard {
  code: string;
  key: 'cr' | 'en' | 'vu';
  label: string;
  species: number;
  photos: number;
  toConfirm: number;
  confirmed: number;
  unconfirmed: boolean;
}

/** One card per level present, in CR, EN, VU order. */
export function threatRowCards(levels: readonly IucnLevel[] | null | undefined): ThreatRowCard[] {
  const out: ThreatRowCard[] = [];
  for (const l of THREAT_LEVELS) {
    const found = (levels ?? []).find((x) => x.code === l.code);
    if (!found || !(found.species > 0)) continue;
    const confirmed = found.speciesConfirmed ?? 0;
    const toConfirm = found.speciesConfirmed === undefined ? 0 : Math.max(0, found.species - confirmed);
    out.push({ code: l.code, key: l.key, label: l.label, species: found.species, photos: found.photos, toConfirm, confirmed, unconfirmed: toConfirm > 0 && confirmed === 0 });
  }
  return out;
}

export function ThreatRow({ levels, active, onPick }: ThreatRowProps) {
  const { t } = useTranslation();
  const cards = threatRowCards(levels);
  if (cards.length === 0) return null;
  return (
    <div className="home-threats" role="group" aria-label={t('home.widgets.iucn')}>
      {cards.map((c) => {
        const tip = [t(c.label), t('home.threat.tipSpecies', { count: c.species }) + ' · ' + t('home.threat.tipPhotos', { count: c.photos })];
        if (c.toConfirm > 0) tip.push(t('home.threat.toConfirmTip', { count: c.toConfirm, confirmed: t('idnwork.statConfirmed', { count: c.confirmed, n: c.confirmed }) }));
        const on = active === c.code;
        return (
          <button
            key={c.code}
            type="button"
            className={'home-threat' + (on ? ' on' : '') + (c.unconfirmed ? ' unconfirmed' : '')}
            style={{ background: `var(--iu-${c.key})`, color: `var(--iu-${c.key}-on)` }}
            aria-pressed={on}
            title={tip.join('\n')}
            onClick={() => onPick(on ? null : c.code)}
          >
            <span className="home-threat-count">{c.species}</span>
            <span className="home-threat-code">{c.code}</span>
          </button>
        );
      })}
    </div>
  );
}
