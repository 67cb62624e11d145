// Filled by the dictionary work.
export const ja: Readonly<Record<string, string>> = {};
