// Filled by the dictionary work.
export const de: Readonly<Record<string, string>> = {};
