// The notes of the current file as the timeline needs them: load, create, move, delete,
// undo/redo, and saves that run one after another in issue order.
import { invoke } from '../lib/ipc';
import { player } from '../lib/stores/player.svelte';

export interface Note {
  id: number; // database id, or a negative temporary id until the first save
  rangeStart: number;
  rangeEnd: number;
  body: string;
  status: string;
  kind: 'point' | 'range';
  severity: string;
  source: string;
}

interface Snapshot {
  notes: Note[];
  general: string;
}

const HISTORY_LIMIT = 10;
const BODY_SAVE_MS = 350;

export const notes = $state({
  list: [] as Note[],
  general: '',
  selectedNoteId: null as number | null,
  editingId: null as number | null,
  pendingPointNoteId: null as number | null,
  undoDepth: 0,
  redoDepth: 0,
});

let filePath: string | null = null;
let nextTempId = -1;
let creating = false;
const stored = new Set<number>();
const replaced = new Map<number, number>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();
let undoStack: Snapshot[] = [];
let redoStack: Snapshot[] = [];
let dbTail: Promise<unknown> = Promise.resolve();

// Every database call of the notes goes through here, strictly in order.
function db<T>(command: string, args: Record<string, unknown>): Promise<T> {
  const run = () => invoke<T>(command, args);
  const p = dbTail.then(run, run);
  dbTail = p.catch(() => undefined);
  return p;
}

export function resolveId(id: number): number {
  let cur = id;
  const seen = new Set<number>();
  for (let i = 0; i < 64 && replaced.has(cur) && !seen.has(cur); i++) {
    seen.add(cur);
    cur = replaced.get(cur)!;
  }
  return cur;
}

const copy = (n: Note): Note => ({ ...n });
const findNote = (id: number): Note | undefined => notes.list.find((n) => n.id === resolveId(id));
const toInput = (n: Note) => ({
  rangeStart: n.rangeStart,
  rangeEnd: n.rangeEnd,
  body: n.body,
  status: n.status,
  kind: n.kind,
  severity: n.severity,
  source: n.source,
});

function snapshot(): Snapshot {
  return { notes: notes.list.map(copy), general: notes.general };
}

function record(): void {
  undoStack.push(snapshot());
  if (undoStack.length > HISTORY_LIMIT) undoStack.shift();
  redoStack = [];
  syncDepth();
}

function syncDepth(): void {
  notes.undoDepth = undoStack.length;
  notes.redoDepth = redoStack.length;
}

export function clearHistory(): void {
  undoStack = [];
  redoStack = [];
  syncDepth();
}

function remapEverywhere(from: number, to: number): void {
  replaced.set(from, to);
  for (const n of notes.list) if (n.id === from) n.id = to;
  if (notes.selectedNoteId === from) notes.selectedNoteId = to;
  if (notes.editingId === from) notes.editingId = to;
  if (notes.pendingPointNoteId === from) notes.pendingPointNoteId = to;
  for (const s of [...undoStack, ...redoStack]) for (const n of s.notes) if (n.id === from) n.id = to;
  const timer = timers.get(from);
  if (timer !== undefined) {
    timers.delete(from);
    timers.set(to, timer);
  }
}

// Saves one note as it stands now: update when stored, else add and take the new id.
export async function saveNote(id: number): Promise<void> {
  const path = filePath;
  if (path == null) return;
  const wanted = findNote(id);
  if (!wanted) return;
  const startId = resolveId(id);
  if (stored.has(startId)) {
    await db('notes_update', { id: startId, note: toInput(wanted) }).catch(() => undefined);
    return;
  }
  try {
    const rec = await db<{ id: number }>('notes_add', { path, note: toInput(wanted) });
    if (path !== filePath) return;
    stored.add(rec.id);
    remapEverywhere(startId, rec.id);
  } catch {
    // the note stays in the panel as the user left it
  }
}

export function scheduleSave(id: number, delayMs = BODY_SAVE_MS): void {
  const key = resolveId(id);
  const old = timers.get(key);
  if (old !== undefined) clearTimeout(old);
  timers.set(
    key,
    setTimeout(() => {
      timers.delete(resolveId(key));
      void saveNote(key);
    }, delayMs),
  );
}

export async function flushPendingSaves(): Promise<void> {
  const ids = [...timers.keys()];
  for (const id of ids) clearTimeout(timers.get(id)!);
  timers.clear();
  await Promise.all(ids.map((id) => saveNote(id)));
  await dbTail;
}

function sortList(): void {
  notes.list.sort((a, b) => a.rangeStart - b.rangeStart || b.rangeEnd - b.rangeStart - (a.rangeEnd - a.rangeStart));
}

export async function loadNotesFor(path: string): Promise<void> {
  resetNotes();
  filePath = path;
  try {
    const payload = await db<{ generalNote?: string; notes: Note[] }>('notes_get_for_file', { path });
    if (filePath !== path) return;
    notes.list = payload.notes.map((n) => ({
      id: n.id,
      rangeStart: n.rangeStart,
      rangeEnd: n.rangeEnd,
      body: n.body,
      status: n.status,
      kind: n.kind === 'range' ? 'range' : 'point',
      severity: n.severity,
      source: n.source ?? '',
    }));
    for (const n of notes.list) stored.add(n.id);
    notes.general = payload.generalNote ?? '';
    sortList();
    void db('notes_touch_file', { path }).catch(() => undefined);
  } catch {
    // a failing read leaves the panel empty
  }
}

export function resetNotes(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  filePath = null;
  stored.clear();
  replaced.clear();
  notes.list = [];
  notes.general = '';
  notes.selectedNoteId = notes.editingId = notes.pendingPointNoteId = null;
  clearHistory();
}

async function activeSourceTag(): Promise<string> {
  const answer = invoke<number | null>('player_active_source').catch(() => null);
  const timeout = new Promise<null>((r) => setTimeout(() => r(null), 1000));
  const v = await Promise.race([answer, timeout]);
  return v === 0 ? 'a' : v === 1 ? 'b' : '';
}

function insertNew(n: Note): void {
  notes.list = [n, ...notes.list];
  notes.selectedNoteId = n.id;
  notes.editingId = n.id;
}

export async function addPointNote(time: number): Promise<void> {
  if (creating || filePath == null) return;
  creating = true;
  try {
    const source = await activeSourceTag();
    const id = nextTempId--;
    player.range = { start: time, end: time };
    player.editCursor = time;
    record();
    insertNew({ id, rangeStart: time, rangeEnd: time, body: '', status: 'open', kind: 'point', severity: 'minor', source });
    notes.pendingPointNoteId = id;
  } finally {
    creating = false;
  }
}

export async function addRangeNote(start: number, end: number): Promise<void> {
  if (creating || filePath == null || !(end > start)) return;
  creating = true;
  try {
    const source = await activeSourceTag();
    const id = nextTempId--;
    record();
    insertNew({ id, rangeStart: start, rangeEnd: end, body: '', status: 'open', kind: 'range', severity: 'minor', source });
  } finally {
    creating = false;
  }
}

export const addPointNoteAtPlayhead = (): Promise<void> => addPointNote(player.playhead);

export function rangeNoteFromSelection(): Promise<void> {
  if (notes.selectedNoteId != null) return Promise.resolve();
  return addRangeNote(player.range.start, player.range.end);
}

export function selectNote(id: number | null): void {
  notes.selectedNoteId = id == null ? null : resolveId(id);
  const n = id == null ? undefined : findNote(id);
  if (n) player.range = { start: n.rangeStart, end: n.rangeEnd };
}

export const selectedNote = (): Note | undefined =>
  notes.selectedNoteId == null ? undefined : findNote(notes.selectedNoteId);

// The pending point note turns into a range note over the extended range (one undo step).
export function convertPendingPoint(start: number, end: number): boolean {
  const id = notes.pendingPointNoteId;
  const n = id == null ? undefined : findNote(id);
  if (!n || !(end > start)) return false;
  record();
  n.kind = 'range';
  n.rangeStart = start;
  n.rangeEnd = end;
  notes.pendingPointNoteId = null;
  sortList();
  void saveNote(n.id);
  return true;
}

// Called at the start of a range move so the whole move is one undo step.
export const beginMove = (): void => record();

export function moveNote(id: number, start: number, end: number): void {
  const n = findNote(id);
  if (!n) return;
  n.rangeStart = start;
  n.rangeEnd = end;
}

export function finishMove(id: number): void {
  sortList();
  void saveNote(id);
}

export async function deleteNote(id: number): Promise<void> {
  const resolved = resolveId(id);
  if (!findNote(resolved)) return;
  record();
  notes.list = notes.list.filter((n) => n.id !== resolved);
  if (notes.editingId === resolved) notes.editingId = null;
  if (notes.pendingPointNoteId === resolved) notes.pendingPointNoteId = null;
  if (notes.selectedNoteId === resolved) {
    notes.selectedNoteId = null;
    player.range = { start: player.playhead, end: player.playhead };
  }
  for (const key of [id, resolved]) {
    const timer = timers.get(key);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(key);
  }
  // An add still in flight has to land first: the queue keeps that order, then resolve again.
  await dbTail;
  const finalId = resolveId(resolved);
  if (stored.has(finalId)) {
    stored.delete(finalId);
    await db('notes_delete', { id: finalId }).catch(() => undefined);
  }
}

export const deleteSelectedNote = (): Promise<void> =>
  notes.selectedNoteId == null ? Promise.resolve() : deleteNote(notes.selectedNoteId);

async function apply(s: Snapshot): Promise<void> {
  notes.list = s.notes.map(copy);
  notes.general = s.general;
  const sel = selectedNote();
  if (sel && sel.kind === 'range') player.range = { start: sel.rangeStart, end: sel.rangeEnd };
  if (notes.selectedNoteId != null && !sel) notes.selectedNoteId = null;
  const path = filePath;
  if (path == null) return;
  await dbTail;
  const present = new Set(notes.list.map((n) => resolveId(n.id)));
  for (const id of [...stored]) {
    if (!present.has(id)) {
      stored.delete(id);
      void db('notes_delete', { id }).catch(() => undefined);
    }
  }
  for (const n of notes.list) void saveNote(n.id);
  void db('notes_set_general', { path, general: notes.general }).catch(() => undefined);
  await dbTail;
}

export async function undo(): Promise<void> {
  const s = undoStack.pop();
  if (!s) return;
  redoStack.push(snapshot());
  syncDepth();
  await apply(s);
}

export async function redo(): Promise<void> {
  const s = redoStack.pop();
  if (!s) return;
  undoStack.push(snapshot());
  syncDepth();
  await apply(s);
}
