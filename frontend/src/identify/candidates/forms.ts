// The regional forms of the chosen species: the answer of the back-end, the most-observed lead,
// the order of the chooser, and the user's pick, which the confirmation sends.
import { useQuery } from '@tanstack/react-query';
import { create } from 'zustand';
import { apiQuery, queryString } from '../../api/http';

export interface RegionalForm {
  trinomial: string;
  name?: string | null;
  regions?: { name: string; holdsPhoto?: boolean }[];
  countries?: { cc: string }[];
  observations?: number;
  nearby?: number;
  links?: { inat?: string | null; gbif?: string | null; wikidata?: string | null };
}

export type FormDecision = { kind: 'none' } | { kind: 'decided'; trinomial: string } | { kind: 'choices'; trinomials: string[] };

export interface FormsAnswer {
  forms: RegionalForm[];
  decision?: FormDecision;
  place?: { precise?: boolean };
  confirmed?: string | null;
}

export function useRegionalForms(species: string | null, lrId: string | null, detId: number | null, lang: string) {
  return useQuery({
    queryKey: ['regional-forms', species, lrId, detId, lang],
    queryFn: ({ signal }) => apiQuery<FormsAnswer>('regional forms', '/taxonomy/regional-forms' + queryString({ species: species!, lrId, detId }), signal),
    enabled: !!species,
    staleTime: 60_000,
    retry: false,
  });
}

export interface Lead {
  trinomial: string;
  share: number;
  total: number;
}

/** With several possible forms at a precise place: the first listed one and its share of records nearby. */
export function mostObservedLead(a: FormsAnswer | undefined): Lead | null {
  if (!a || a.decision?.kind !== 'choices' || a.place?.precise !== true) return null;
  const listed = a.decision.trinomials.map((t) => a.forms.find((f) => f.trinomial === t)).filter((f): f is RegionalForm => !!f);
  const nearby = (f: RegionalForm) => Math.max(0, f.nearby ?? 0);
  const total = listed.reduce((s, f) => s + nearby(f), 0);
  const lead = listed[0];
  if (!lead || nearby(lead) <= 0 || total <= 0) return null;
  return { trinomial: lead.trinomial, share: Math.round((100 * nearby(lead)) / total), total };
}

/** The chooser's first group (the decision's forms, the picked and the confirmed one, in the answer's order) and the others. */
export function chooserGroups(a: FormsAnswer, picked: string | null): { first: RegionalForm[]; others: RegionalForm[] } {
  const d = a.decision;
  const wanted = new Set<string>(d?.kind === 'decided' ? [d.trinomial] : d?.kind === 'choices' ? d.trinomials : []);
  if (picked) wanted.add(picked);
  if (a.confirmed) wanted.add(a.confirmed);
  return { first: a.forms.filter((f) => wanted.has(f.trinomial)), others: a.forms.filter((f) => !wanted.has(f.trinomial)) };
}

export function filterForms(forms: RegionalForm[], typed: string): RegionalForm[] {
  const q = typed.trim().toLowerCase();
  return q ? forms.filter((f) => f.trinomial.toLowerCase().includes(q) || (f.name ?? '').toLowerCase().includes(q)) : forms;
}

/** Wikipedia in the page's language through the Wikidata item's linked article. */
export function wikipediaAddress(wikidata: string, lang: string): string {
  const item = wikidata.replace(/^.*\/(?:wiki|entity)\//, '');
  return 'https://www.wikidata.org/wiki/Special:GoToLinkedPage/' + lang + 'wiki/' + item;
}

// --- the pick ------------------------------------------------------------------------------------

/** The user's form for one detection and species: a trinomial, or null for the species alone. */
interface Pick {
  detectionId: number;
  species: string;
  form: string | null;
}

export const useFormPick = create<{ pick: Pick | null }>(() => ({ pick: null }));

export function pickForm(detectionId: number, species: string, form: string | null): void {
  useFormPick.setState({ pick: { detectionId, species, form } });
}

export function forgetFormPick(): void {
  useFormPick.setState({ pick: null });
}

/** The picked form of this detection and species; undefined when the user picked none. */
export function pickedForm(detectionId: number, species: string | null, pick: Pick | null = useFormPick.getState().pick): string | null | undefined {
  return pick && pick.detectionId === detectionId && pick.species === species ? pick.form : undefined;
}

/** The form in effect: the pick, else the confirmed form when the detection is confirmed with this species. */
export function effectiveForm(picked: string | null | undefined, confirmedWithSpecies: boolean, confirmed: string | null | undefined): string | null {
  if (picked !== undefined) return picked;
  return confirmedWithSpecies ? (confirmed ?? null) : null;
}
