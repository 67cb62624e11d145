// Filled by the dictionary work.
export const cn: Readonly<Record<string, string>> = {};
