// Temporary ids (−1, −2, …) are replaced by database ids after the first save. Resolving an id
// follows the replacements, bounded so a corrupted map can never loop.
export const MAX_REMAP_STEPS = 64;

export function resolveThrough(replaced: ReadonlyMap<number, number>, id: number): number {
  let current = id;
  const seen = new Set<number>();
  for (let step = 0; step < MAX_REMAP_STEPS && replaced.has(current) && !seen.has(current); step++) {
    seen.add(current);
    current = replaced.get(current)!;
  }
  return current;
}
