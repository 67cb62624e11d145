// Pointer rules of the timeline: select, extend with Shift, move the locked range, click to
// place the edit cursor (after 260 ms so a double-click can cancel it), double-click for a note.
import { player } from '../lib/stores/player.svelte';
import { rangeIsEmpty, clampTime } from '../lib/transportRules';
import { seekTo, togglePlay } from '../lib/transport';
import { invoke } from '../lib/ipc';
import {
  addPointNote,
  addRangeNote,
  beginMove,
  convertPendingPoint,
  finishMove,
  moveNote,
  notes,
  saveNote,
  selectNote,
  selectedNote,
} from '../notes/notes.svelte';

export const CLICK_DELAY_MS = 260;
const SMALL_FRACTION = 0.005;

type Drag =
  | { kind: 'select'; anchor: number; startT: number }
  | { kind: 'move'; startT: number; origin: { start: number; end: number }; noteId: number | null; moved: boolean };

let drag: Drag | null = null;
let lastAnchor: number | null = null;
let pendingClick: ReturnType<typeof setTimeout> | null = null;

const small = (a: number, b: number) => Math.abs(a - b) < player.duration * SMALL_FRACTION;

function cancelPendingClick(): void {
  if (pendingClick) clearTimeout(pendingClick);
  pendingClick = null;
}

export function pointerDown(t: number, shift: boolean): void {
  // Pressing on the timeline leaves a note editor, as any click outside it does.
  if (notes.editingId != null) {
    void saveNote(notes.editingId);
    notes.editingId = null;
  }
  const range = player.range;
  if (shift) {
    const anchor = lastAnchor ?? range.start;
    const start = Math.min(anchor, t);
    const end = Math.max(anchor, t);
    player.range = { start, end };
    const pending = notes.pendingPointNoteId == null ? undefined : notes.list.find((n) => n.id === notes.pendingPointNoteId);
    if (pending && Math.abs(pending.rangeStart - anchor) < 1e-6) convertPendingPoint(start, end);
    drag = { kind: 'select', anchor, startT: t };
    return;
  }
  const sel = selectedNote();
  const onRange = sel && sel.kind === 'range' && sel.rangeStart === range.start && sel.rangeEnd === range.end;
  if (!rangeIsEmpty(range) && t >= range.start && t <= range.end && (!sel || onRange)) {
    drag = { kind: 'move', startT: t, origin: { ...range }, noteId: onRange ? sel!.id : null, moved: false };
    return;
  }
  selectNote(null);
  lastAnchor = t;
  player.range = { start: t, end: t };
  drag = { kind: 'select', anchor: t, startT: t };
}

export function pointerMove(t: number): void {
  if (!drag) return;
  if (drag.kind === 'select') {
    player.range = { start: Math.min(drag.anchor, t), end: Math.max(drag.anchor, t) };
    return;
  }
  if (!drag.moved && small(t, drag.startT)) return;
  if (!drag.moved) {
    drag.moved = true;
    if (drag.noteId != null) beginMove();
  }
  const length = drag.origin.end - drag.origin.start;
  const start = clampTime(drag.origin.start + (t - drag.startT), Math.max(0, player.duration - length));
  player.range = { start, end: start + length };
  if (drag.noteId != null) moveNote(drag.noteId, start, start + length);
}

export function pointerUp(t: number): void {
  const d = drag;
  drag = null;
  if (!d) return;
  if (d.kind === 'move') {
    if (d.moved) {
      if (d.noteId != null) finishMove(d.noteId);
    } else if (d.noteId == null) {
      void addRangeNote(player.range.start, player.range.end);
    }
    return;
  }
  if (!small(t, d.startT)) return;
  cancelPendingClick();
  pendingClick = setTimeout(() => {
    pendingClick = null;
    void click(t);
  }, CLICK_DELAY_MS);
}

async function click(t: number): Promise<void> {
  const at = clampTime(t, player.duration);
  player.editCursor = at;
  if (!player.linkEdit && player.playing) return;
  await seekTo(at);
  if (player.linkEdit && !player.playing) await togglePlay();
  else if (!player.linkEdit && player.playing) {
    await invoke('player_pause').catch(() => undefined);
    player.playing = false;
  }
}

export function doubleClick(t: number): void {
  cancelPendingClick();
  if (notes.editingId != null) return;
  void addPointNote(clampTime(t, player.duration));
}

export function resetTimelineMouse(): void {
  cancelPendingClick();
  drag = null;
  lastAnchor = null;
}
