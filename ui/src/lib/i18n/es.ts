// Filled by the dictionary work.
export const es: Readonly<Record<string, string>> = {};
