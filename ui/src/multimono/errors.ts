// User text of a multi-mono error record: the dictionary text by code with {file} and
// {detail} filled in; a missing value goes away together with the space before it.

export interface MultiMonoError {
  code: string;
  file?: string | null;
  detail?: string | null;
  diagnostic?: string;
}

export const MM_CODES = [
  'notWav', 'notMono', 'noChannelToken', 'mismatchedBaseName', 'duplicateChannel', 'missingChannel',
  'sampleRateMismatch', 'formatMismatch', 'lengthMismatch', 'unsupportedFormat', 'corruptWav',
  'internalError', 'wrongFileCount',
] as const;

export function isMultiMonoError(e: unknown): e is MultiMonoError {
  return typeof e === 'object' && e !== null && typeof (e as MultiMonoError).code === 'string';
}

export function fillMultiMonoText(template: string, err: MultiMonoError): string {
  const values: Record<string, string | null | undefined> = { file: err.file, detail: err.detail };
  // One pass, so a file name containing "{detail}" is never filled in again.
  return template
    .replace(/( ?)\{(file|detail)\}/g, (_whole, space: string, name: string) => {
      const v = values[name];
      return v == null || v === '' ? '' : space + v;
    })
    .replace(/ {2,}/g, ' ')
    .replace(/ +([.,;:!?])/g, '$1')
    .trim();
}

// Text of any load error: multi-mono records by code, texts as they are.
export function errorText(e: unknown, t: (key: string) => string): string {
  if (isMultiMonoError(e)) {
    if ((MM_CODES as readonly string[]).includes(e.code)) return fillMultiMonoText(t(`status.mm51.${e.code}`), e);
    return e.diagnostic || e.code;
  }
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}
