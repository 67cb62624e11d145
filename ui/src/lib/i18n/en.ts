// Filled by the dictionary work.
export const en: Readonly<Record<string, string>> = {};
