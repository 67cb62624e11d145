// Pure rules of the transport: where play starts, what a position or an end does with loop.

export interface Range {
  start: number;
  end: number;
}

export const END_TOLERANCE_S = 0.1;
export const CURSOR_TOLERANCE_S = 0.05;

export const rangeIsEmpty = (r: Range): boolean => !(r.end > r.start);

export function clampTime(t: number, duration: number): number {
  if (!Number.isFinite(t)) return 0;
  return Math.min(Math.max(0, t), Math.max(0, duration));
}

// Where playback must seek before it starts, or null to start where it stands.
export function playStartTarget(playhead: number, duration: number, editCursor: number | null): number | null {
  let at = playhead;
  let seek: number | null = null;
  if (duration > 0 && playhead >= duration - END_TOLERANCE_S) at = seek = 0;
  if (editCursor != null && Math.abs(editCursor - at) > CURSOR_TOLERANCE_S) seek = editCursor;
  return seek;
}

export type PositionAction = { kind: 'set'; position: number } | { kind: 'loop'; to: number };

export function onPosition(position: number, duration: number, loop: boolean, range: Range): PositionAction {
  if (loop && !rangeIsEmpty(range) && position >= range.end) return { kind: 'loop', to: range.start };
  return { kind: 'set', position: clampTime(position, duration) };
}

// An empty range cannot loop: the end then behaves as without loop.
export type EndAction = { kind: 'loop'; to: number } | { kind: 'stop' };

export function onEnded(loop: boolean, range: Range): EndAction {
  return loop && !rangeIsEmpty(range) ? { kind: 'loop', to: range.start } : { kind: 'stop' };
}
