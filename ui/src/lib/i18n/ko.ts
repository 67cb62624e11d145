// Filled by the dictionary work.
export const ko: Readonly<Record<string, string>> = {};
