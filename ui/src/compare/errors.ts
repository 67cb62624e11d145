// What the compare card says for a native compare error: the first known phrase the error
// contains picks the text; anything else is a generic failure (and is logged).
import { errorText } from '../multimono/errors';

const PHRASES: readonly (readonly [phrase: string, key: string])[] = [
  ['B format mismatch', 'compare.errFormatMismatch'],
  ['B not ready yet', 'compare.errNotReady'],
  ['no A track loaded', 'compare.errNoA'],
  ['no compare track loaded', 'compare.errNoB'],
  ['gapless next-track seam', 'compare.errGaplessConflict'],
  ['B probe or alignment failed', 'compare.errProbeAlignFailed'],
  ['already loaded', 'compare.errAlreadyLoaded'],
  ['requires Engine v2', 'compare.errEngineV2Required'],
];

export const GENERIC_KEY = 'compare.errGeneric';

// The native error as plain text (texts as they are, records by their fields).
export function nativeText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null) {
    const record = error as { diagnostic?: unknown; code?: unknown };
    if (typeof record.diagnostic === 'string') return record.diagnostic;
    if (typeof record.code === 'string') return record.code;
  }
  return String(error);
}

export function compareErrorKey(error: unknown): string {
  const text = nativeText(error);
  for (const [phrase, key] of PHRASES) if (text.includes(phrase)) return key;
  return GENERIC_KEY;
}

export const saysNotReady = (error: unknown): boolean => nativeText(error).includes('B not ready yet');
export const saysNoB = (error: unknown): boolean => nativeText(error).includes('no compare track loaded');
export const saysAlreadyLoaded = (error: unknown): boolean => nativeText(error).includes('already loaded');
export const saysNoFile = (error: unknown): boolean => nativeText(error).includes('No audio file is loaded');

// The user's text; an unmapped native error is logged so it can be given a text of its own.
// Multi-mono records (a B set that could not be prepared) keep their own texts.
export function compareErrorMessage(error: unknown, t: (key: string) => string): string {
  if (typeof error === 'object' && error !== null && typeof (error as { code?: unknown }).code === 'string')
    return errorText(error, t);
  const key = compareErrorKey(error);
  if (key === GENERIC_KEY) console.error('unmapped compare error:', nativeText(error));
  return t(key);
}
