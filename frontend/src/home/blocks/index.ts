// The dashboard's blocks, for the dashboard to mount.
export { AnimatedNumber, useAnimatedNumber } from './AnimatedNumber';
export { BandTitle, bandShotsPath, MapZoom, type BandTitleProps } from './BandTitle';
export { useBandMotion } from './bandMotion';
export { CountriesTripsCard, type CountriesTripsCardProps } from './CountriesTripsCard';
export type { CountryEntry } from './countries';
export { FamilyBand, familyBandShown, type FamilyBandProps } from './FamilyBand';
export { FamilyColumn, type FamilyColumnProps, type FamilyColumnSize } from './FamilyColumn';
export { GearBlock, GearPopup, type GearBlockProps, type GearVariant } from './GearBlock';
export { GridView, type GridViewProps } from './GridView';
export { SpeciesStrips, type SpeciesStripsProps } from './SpeciesStrips';
export { stripSet, type StripSet } from './strips';
export { ThreatRow, threatRowCards, type ThreatRowProps } from './ThreatRow';
export type { BlockOps, HomeSpeciesCard, IucnLevel, Period, PlaceRow, StatsAnswer } from './types';
export { DEFAULT_WIDGETS, readWidgets, toggleWidget, writeWidgets, WIDGETS_KEY, type WidgetKey } from './widgets';
export { emptyWidgets, WidgetsBar, type WidgetsBarProps } from './WidgetsBar';
export { DashboardTrips } from './DashboardTrips';
