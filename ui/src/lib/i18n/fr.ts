// Filled by the dictionary work.
export const fr: Readonly<Record<string, string>> = {};
