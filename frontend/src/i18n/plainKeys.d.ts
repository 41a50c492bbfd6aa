// The dictionaries are not declared to i18next, so `t` takes any string key and answers a string.
// i18next's own signature still works out key, plural and placeholder types at every call, which
// made the page's type check several times slower. The plain forms below are tried first and give
// the same types; a call they do not take (returnObjects, returnDetails) falls through to i18next's
// own. Once dictionaries are declared to i18next, the plain forms take no key and keys are checked.
import type { DefaultNamespace, Namespace, TOptions, TypeOptions } from 'i18next';

type PlainKey = [keyof TypeOptions['resources']] extends [never] ? string | string[] : never;
type PlainOptions = TOptions & { returnObjects?: false; returnDetails?: false };

declare module 'i18next' {
  interface TFunctionNonStrict<Ns extends Namespace = DefaultNamespace, KPrefix = undefined> {
    (key: PlainKey, options?: PlainOptions): string;
    (key: PlainKey, defaultValue: string, options?: PlainOptions): string;
  }
}
