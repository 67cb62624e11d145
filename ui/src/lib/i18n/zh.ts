// Filled by the dictionary work.
export const zh: Readonly<Record<string, string>> = {};
