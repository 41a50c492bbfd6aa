// The layout of each template.
import type { TemplateId } from '../design';
import { captionBar, classic, coverTitle } from './basic';
import type { Layout } from './context';
import { mascot } from './mascot';
import * as p from './photoTemplates';
import { setBands, setCards, setCover, setMosaic, setPoster, setTrip } from './sets';

export const LAYOUTS: Record<TemplateId, Layout> = {
  classic,
  'caption-bar': captionBar,
  'cover-title': coverTitle,
  clean: p.clean,
  'field-note': p.fieldNote,
  gear: p.gear,
  detect: p.detect,
  taxonomy: p.taxonomy,
  collectible: p.collectible,
  mat: p.mat,
  quote: p.quote,
  blur: p.blur,
  'map-note': p.mapNote,
  mascot,
  'notebook-dark': p.notebookDark,
  'notebook-cream': p.notebookCream,
  swiss: p.swiss,
  'field-card': p.fieldCard,
  showcase: p.showcase,
  'set-cover': setCover,
  'set-bands': setBands,
  'set-cards': setCards,
  'set-mosaic': setMosaic,
  'set-poster': setPoster,
  'set-trip': setTrip,
};

export type { Layout, LayoutInput, SetText, GeoPoint } from './context';
