// The texts a story writes on its slides, in the interface language.
import type { TFunction } from 'i18next';
import { localisedPlace } from '../../tables/countries';
import { GROUP_LABELS, type DisplayGroup } from '../../tables/groups';
import type { RecapSlideKind, RecapStats } from './recap';
import type { TripLook } from './tripSlides';

export function categoryLabel(t: TFunction, group: string): string {
  const key = GROUP_LABELS[group as DisplayGroup];
  return key ? t(key) : group.charAt(0).toUpperCase() + group.slice(1);
}

/** The default texts of a recap slide, before the user's own. */
export function recapDefaults(t: TFunction, stats: RecapStats, period: string, nf: Intl.NumberFormat): (kind: RecapSlideKind) => Record<string, string> {
  const v = { period, species: nf.format(stats.species), captures: nf.format(stats.captures), countries: nf.format(stats.countries) };
  return (kind): Record<string, string> => {
    switch (kind) {
      case 'intro':
        return { title: t('share.story.introTitle', v), line2: t('share.story.introLine2', v), subtitle: t('share.story.introSubtitle', { species: t('share.studio.species', { count: stats.species, n: v.species }), captures: t('share.story.photos', { count: stats.captures, n: v.captures }) }) };
      case 'captures':
        return { kicker: t('share.story.capturesKicker', v), text: t('share.story.capturesText', v) };
      case 'species':
        return { kicker: t('share.story.speciesKicker', v), text: t('share.story.speciesText', { ...v, count: stats.countries }) };
      case 'top':
        return { kicker: t('share.story.topKicker'), name: stats.top?.name ?? '', tag: t('share.story.photos', { count: stats.top?.photos ?? 0, n: nf.format(stats.top?.photos ?? 0) }) };
      case 'rarest':
        return { kicker: t('share.story.rarestKicker'), name: stats.rarest?.name ?? '' };
      case 'place':
        // The number format is the story's language: the place's country is named in it.
        return { kicker: t('share.story.placeKicker'), place: (stats.spot?.place && localisedPlace(stats.spot.place, nf.resolvedOptions().locale)) || t('share.story.field') };
      case 'category':
        return { title: t('share.story.categoryTitle'), line2: t('share.story.categoryLine2') };
      case 'outro':
        return { title: t('share.story.outroTitle'), line2: t('share.story.outroLine2', v) };
    }
  };
}

export function tripWords(t: TFunction, lang: string): TripLook['words'] {
  const day = (d: string) => (d ? new Date(d + 'T12:00:00Z').toLocaleDateString(lang, { day: 'numeric', month: 'short', timeZone: 'UTC' }) : '');
  return {
    route: t('share.trip.route'),
    stage: (n) => t('share.trip.stage', { n }),
    species: (n) => t('share.recap.tileSpecies', { count: n }),
    speciesCount: (n) => t('share.trip.speciesCount', { count: n, n }),
    more: (n) => t('share.trip.more', { count: n }),
    highlights: t('share.story.rarestKicker'),
    firsts: t('share.trip.firsts'),
    closing: t('share.trip.closing'),
    days: (n) => t('share.trip.days', { count: n }),
    km: t('share.trip.km'),
    photos: (n) => t('share.recap.tileCaptures', { count: n }),
    dates: (a, b) => (a === b || !b ? day(a) : day(a) + ' – ' + day(b)),
  };
}
