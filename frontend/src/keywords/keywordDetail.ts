// How much of the lineage is written as keywords: a page preference the back-end is told of at
// start and at every change.
import { create } from 'zustand';
import { apiSend } from '../api/http';
import { readLocal, writeLocal } from '../lib/storage';

export type KeywordDetail = 'simple' | 'extended';
export const KEYWORD_DETAIL_KEY = 'wrenlo-keyword-detail';

const stored = (): KeywordDetail => (readLocal(KEYWORD_DETAIL_KEY) === 'simple' ? 'simple' : 'extended');

export const useKeywordDetail = create<{ detail: KeywordDetail }>(() => ({ detail: stored() }));

export function setKeywordDetail(detail: KeywordDetail): void {
  writeLocal(KEYWORD_DETAIL_KEY, detail);
  useKeywordDetail.setState({ detail });
}

/** The start-up push of the stored preference. */
export function sendKeywordDetail(): void {
  apiSend('/settings', { keyword_detail: useKeywordDetail.getState().detail });
}
