// Shell texts that have no key among the shared dictionary keys yet: the dictionary's text when
// one lands, else the English given here.
import { t } from '../lib/i18n/index.svelte';
import { fill, type Params } from '../lib/i18n/lookup';

export function tOr(key: string, english: string, params?: Params): string {
  const text = t(key, params);
  return text === key ? fill(english, params) : text;
}
