// The threat cards: photographed species per Red List level, each opening its photos.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { openInIdentify, openPhotoSet, shotKeys } from '../app/photoSets';
import { GROUPS_PARAM } from '../tables/groups';
import { useAnimatedNumber } from '../home/blocks/AnimatedNumber';
import { summaryQuery, threatCards, type SummaryLevel, type ThreatCard } from './threat';

function Card({ card, open }: { card: ThreatCard; open: (c: ThreatCard) => void }) {
  const { t } = useTranslation();
  const n = useAnimatedNumber(card.species);
  const empty = card.species === 0;
  return (
    <button
      type="button"
      className={'threat-card' + (empty ? ' empty' : '')}
      style={{ background: `var(--iu-${card.key})`, color: `var(--iu-${card.key}-on)` }}
      disabled={empty}
      aria-label={t(card.label) + ' · ' + card.species}
      onClick={() => open(card)}
    >
      <span className="threat-name">{t(card.label)}</span>
      <span className="threat-count">{n}</span>
      <span className="threat-unit">{t('idnwork.threatSpecies')}</span>
      <span className="threat-photos">{t('home.cat.photos', { count: card.photos })}</span>
    </button>
  );
}

/** `scope` is the screen's scope query (without "?"); `identifying` opens straight in the workspace. */
export function ThreatCards({ scope, identifying = false }: { scope: string; identifying?: boolean }) {
  const { t } = useTranslation();
  const query = summaryQuery(scope, GROUPS_PARAM);
  const summary = useQuery({
    queryKey: ['iucn-summary', query],
    queryFn: ({ signal }) => apiQuery<{ levels?: SummaryLevel[] }>('iucn summary', '/iucn/summary?' + query, signal),
    staleTime: 60_000,
  });
  const cards = summary.isError ? [] : threatCards(summary.data?.levels);
  if (cards.length === 0) return null;
  const open = async (c: ThreatCard) => {
    const p = new URLSearchParams(scope);
    p.set('iucn', c.code);
    if (identifying) {
      p.set('lean', '1');
      const keys = shotKeys(await apiQuery('browse-shots', '/browse-shots?' + p.toString()).catch(() => null));
      openInIdentify(t(c.label), keys);
      return;
    }
    p.set('order', 'best');
    void openPhotoSet({ id: 'virtual:iucn:' + c.key, title: t(c.label), shotsPath: '/browse-shots?' + p.toString(), counts: { species: c.species, photos: c.photos } }).catch(() => undefined);
  };
  return (
    <div className="threat-cards" role="group" aria-label={t('idnwork.threatTitle')}>
      {cards.map((c) => (
        <Card key={c.key} card={c} open={(x) => void open(x)} />
      ))}
    </div>
  );
}
