// axe-core over a mounted component: the default rules but those that need a whole page
// (landmarks, a first heading) or real rendering (contrast, which the walks read in Chromium).
import axe from 'axe-core';

const PAGE_RULES = ['color-contrast', 'region', 'page-has-heading-one', 'landmark-one-main', 'bypass', 'document-title', 'html-has-lang'];

/** The rules the element breaks, each as "rule — target". */
export async function axeFaults(el: Element): Promise<string[]> {
  const found = await axe.run(el, { resultTypes: ['violations'], rules: Object.fromEntries(PAGE_RULES.map((r) => [r, { enabled: false }])) });
  return found.violations.flatMap((v) => v.nodes.map((n) => v.id + ' — ' + n.target.join(' ')));
}
