// The rows of a candidate's classification and of the picker's branch, in the two tree modes the
// user can choose between, and the details behind a candidate's confidence.
import { readLocal } from '../../lib/storage';
import { groupOfClass, GROUP_LABELS } from '../../tables/groups';

export type TreeMode = 'simple' | 'extended';
export const TREE_MODE_KEY = 'wrenlo-tree-mode';

export const treeMode = (): TreeMode => (readLocal(TREE_MODE_KEY) === 'simple' ? 'simple' : 'extended');

export interface TaxRow {
  rank: string;
  /** The Latin name; for the group row the group's dictionary key. */
  latin: string | null;
  groupKey?: string;
}

const EXTENDED = ['kingdom', 'phylum', 'class', 'order', 'family', 'genus', 'species'];

const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v.trim() : null);

/** The rows shown for a classification: group, order, family, (genus), species in simple mode; seven ranks otherwise. */
export function taxonomyRows(tax: Record<string, unknown> | null | undefined, mode: TreeMode, withGenus = false): TaxRow[] {
  const t = tax ?? {};
  if (mode === 'extended') return EXTENDED.map((rank) => ({ rank, latin: text(t[rank]) }));
  const group: TaxRow = { rank: 'group', latin: null, groupKey: GROUP_LABELS[groupOfClass(text(t.class), text(t.family))] };
  const ranks = withGenus ? ['order', 'family', 'genus', 'species'] : ['order', 'family', 'species'];
  return [group, ...ranks.map((rank) => ({ rank, latin: text(t[rank]) }))];
}

/** What a row's copy button copies: the name, " — " and the Latin name, or the Latin name alone. */
export const rowCopyText = (local: string | null, latin: string): string => (local && local !== latin ? local + ' — ' + latin : latin);

export interface ConfidenceDetail {
  key: string;
  value: string;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const pct = (v: number) => Math.round(v > 1 ? v : v * 100) + ' %';

/** The tooltip lines behind a candidate's shown confidence, each only when known. */
export function confidenceDetails(det: Record<string, unknown>, cand: Record<string, unknown>): ConfidenceDetail[] {
  const out: ConfidenceDetail[] = [];
  const detr = num(det.rtdetrConfidence);
  if (detr !== null) out.push({ key: 'identify.detrConfidence', value: (detr > 1 ? detr : detr * 100).toFixed(1) + ' %' });
  const cos = num(cand.cosineSimilarity);
  if (cos !== null) out.push({ key: 'identify.cosineSimilarity', value: cos.toFixed(3) });
  if (text(det.focusLabel)) out.push({ key: 'identify.focusLabel', value: text(det.focusLabel)! });
  const score = num(det.focusScore);
  if (score !== null) {
    out.push({ key: 'identify.focusScore', value: String(Math.round(score)) });
    out.push({ key: 'identify.focusScoreScaled', value: Math.round((score / (score + 300)) * 100) + ' %' });
  }
  if (text(det.focusLabelAdvanced)) out.push({ key: 'identify.focusAdvanced', value: text(det.focusLabelAdvanced)! });
  const adv = num(det.focusScoreAdvanced);
  if (adv !== null) out.push({ key: 'identify.focusAdvancedScore', value: pct(adv) });
  const eyes = (det.eyeInfo as { eyes?: { confidence?: number }[] } | null)?.eyes;
  const best = Array.isArray(eyes) ? Math.max(...eyes.map((e) => num(e?.confidence) ?? -1)) : -1;
  if (best >= 0) out.push({ key: 'identify.bestEye', value: pct(best) });
  return out;
}

export interface BranchTaxon {
  rank: string;
  name: string;
  common?: string | null;
}

export interface BranchRow {
  rank: string;
  local: string | null;
  latin: string | null;
  groupKey?: string;
}

/** The picker's branch of a result from its ancestors (root first): the ranks the tree mode shows, those known only. */
export function branchRows(chain: BranchTaxon[], mode: TreeMode, resultRank: string): BranchRow[] {
  const byRank = new Map(chain.map((x) => [x.rank, x]));
  const cls = byRank.get('class')?.name ?? null;
  const rows = taxonomyRows(Object.fromEntries(chain.map((x) => [x.rank, x.name])), mode, resultRank === 'genus');
  return rows
    .filter((r) => r.groupKey ? !!cls : !!r.latin)
    .map((r) => {
      const x = byRank.get(r.rank);
      const local = x?.common?.trim() || null;
      return { rank: r.rank, latin: r.latin, groupKey: r.groupKey, local: local && local !== r.latin ? local : null };
    });
}
