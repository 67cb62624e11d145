// Label rules of the visualizer: the text of an object's label, whether labels show, and how
// a label is scaled to keep a steady size on screen.
export const MAX_OBJECTS_WITH_LABELS = 16;

export function objectLabel(object: { name: string; track_index: number }): string {
  const name = object.name.trim();
  return name.length > 0 ? name : `#${object.track_index}`;
}

// `stored` is null while the user never chose: labels then show for small scenes only.
export function labelsShown(stored: boolean | null, objectCount: number): boolean {
  return stored ?? objectCount <= MAX_OBJECTS_WITH_LABELS;
}

export function labelScale(distance: number, initialDistance: number): number {
  if (!(initialDistance > 0) || !Number.isFinite(distance)) return 1;
  return Math.min(1.6, Math.max(0.55, distance / initialDistance));
}
