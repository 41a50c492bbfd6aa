// The card renderer: `renderCard` draws a design on a canvas; `buildDisplayList` gives the
// operations (the editor's hit areas) without painting.
export { renderCard, loadPicture, type RenderOptions, type RenderResult } from './renderCard';
export { buildDisplayList, type CardInput } from './pipeline';
export { ENGLISH_WORDS, FAMILY_COLOURS, IUCN_COLOURS, type CardPhoto, type CardWords, type FamilyGroup } from './cardPhoto';
export { cardContent, type CardContent } from './content';
export { LAYOUTS, type SetText } from '../layouts';
export type { DrawOp, Rect } from './ops';
