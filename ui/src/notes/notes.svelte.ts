// The notes of the current file, shared by the notes panel and the timeline: load, create,
// edit, move, delete, undo/redo, and database calls that run strictly one after another.
// A save or delete that fails is kept as "not saved" and tried again; nothing is dropped.
import { invoke } from '../lib/ipc';
import { t } from '../lib/i18n/index.svelte';
import { native } from '../lib/native';
import { player } from '../lib/stores/player.svelte';
import { pageStore } from '../lib/stores/settings.svelte';
import { UndoHistory } from './history';
import { clampTempo, DEFAULT_BPM } from './midi';
import { resolveThrough } from './noteIds';
import { NO_FILTERS, nextStatus, type NoteFilters } from './noteOrder';
import { SerialQueue } from './serialQueue';

export interface Note {
  id: number; // database id, or a negative temporary id until the first save
  key: number; // stays the same when the id is replaced, so the list keeps its editor open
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

export const BODY_SAVE_MS = 350;
export const GENERAL_SAVE_MS = 400;
export const SOURCE_WAIT_MS = 1000;
export const TEMPO_KEY_PREFIX = 'vemra-bpm:';

export const notes = $state({
  list: [] as Note[],
  general: '',
  selectedNoteId: null as number | null,
  editingId: null as number | null,
  pendingPointNoteId: null as number | null,
  undoDepth: 0,
  redoDepth: 0,
  filters: { ...NO_FILTERS } as NoteFilters,
  tempo: DEFAULT_BPM,
  // What the database has not taken yet after a failed call (shown as "not saved").
  unsavedIds: [] as number[],
  unsavedDeletes: 0,
  generalUnsaved: false,
});

// Everything that belongs to one opened file. Calls still queued for an earlier file keep
// working on that file's record, so closing a file never loses or misfiles a save.
interface FileSession {
  path: string;
  stored: Set<number>;
  replaced: Map<number, number>;
  failedSaves: Set<number>;
  failedDeletes: Set<number>;
  generalFailed: boolean;
}

let session: FileSession | null = null;
let nextTempId = -1;
let creating = false;
const timers = new Map<number, ReturnType<typeof setTimeout>>();
let generalTimer: ReturnType<typeof setTimeout> | null = null;
const history = new UndoHistory<Snapshot>();
const queue = new SerialQueue();

const copy = (n: Note): Note => ({ ...n });
const toInput = (n: Note) => ({
  rangeStart: n.rangeStart,
  rangeEnd: n.rangeEnd,
  body: n.body,
  status: n.status,
  kind: n.kind,
  severity: n.severity,
  source: n.source,
});

export function resolveId(id: number): number {
  return session ? resolveThrough(session.replaced, id) : id;
}

const findNote = (id: number): Note | undefined => {
  const target = resolveId(id);
  return notes.list.find((n) => n.id === target);
};

export const currentPath = (): string | null => session?.path ?? null;

function showFailures(s: FileSession): void {
  if (s !== session) return;
  notes.unsavedIds = [...s.failedSaves];
  notes.unsavedDeletes = s.failedDeletes.size;
  notes.generalUnsaved = s.generalFailed;
}

export const isUnsaved = (id: number): boolean => notes.unsavedIds.includes(resolveId(id));
export const hasUnsaved = (): boolean => notes.unsavedIds.length > 0 || notes.unsavedDeletes > 0 || notes.generalUnsaved;

// ---- history ----

function snapshot(): Snapshot {
  return { notes: notes.list.map(copy), general: notes.general };
}

function syncDepth(): void {
  notes.undoDepth = history.undoDepth;
  notes.redoDepth = history.redoDepth;
}

function record(): void {
  history.record(snapshot());
  syncDepth();
}

export function clearHistory(): void {
  history.clear();
  syncDepth();
}

// ---- database ----

function remapEverywhere(from: number, to: number): void {
  for (const n of notes.list) if (n.id === from) n.id = to;
  if (notes.selectedNoteId === from) notes.selectedNoteId = to;
  if (notes.editingId === from) notes.editingId = to;
  if (notes.pendingPointNoteId === from) notes.pendingPointNoteId = to;
  for (const s of history.snapshots()) for (const n of s.notes) if (n.id === from) n.id = to;
  const timer = timers.get(from);
  if (timer !== undefined) {
    timers.delete(from);
    timers.set(to, timer);
  }
}

// Saves one note as it stands when its turn in the queue comes: update when stored, else add
// and take the database id everywhere.
export function saveNote(id: number): Promise<void> {
  const s = session;
  const known = findNote(id);
  if (!s || !known) return Promise.resolve();
  const fallback = copy(known);
  return queue.run(async () => {
    const live = s === session;
    const note = live ? findNote(id) : fallback;
    if (!note) return; // deleted before its turn: nothing to store
    const current = resolveThrough(s.replaced, note.id);
    try {
      if (s.stored.has(current)) {
        await invoke('notes_update', { id: current, note: toInput(note) });
      } else {
        const rec = await invoke<{ id: number }>('notes_add', { path: s.path, note: toInput(note) });
        s.stored.add(rec.id);
        s.replaced.set(current, rec.id);
        s.failedSaves.delete(current);
        if (s === session) remapEverywhere(current, rec.id);
      }
      s.failedSaves.delete(resolveThrough(s.replaced, current));
    } catch (e) {
      console.warn('[notes] save failed', e);
      s.failedSaves.add(resolveThrough(s.replaced, current));
    }
    showFailures(s);
  });
}

function deleteStored(s: FileSession, id: number): Promise<void> {
  return queue.run(async () => {
    const target = resolveThrough(s.replaced, id);
    s.failedSaves.delete(target);
    if (!s.stored.has(target)) {
      showFailures(s);
      return;
    }
    try {
      await invoke('notes_delete', { id: target });
      s.stored.delete(target);
      s.failedDeletes.delete(target);
    } catch (e) {
      console.warn('[notes] delete failed', e);
      s.failedDeletes.add(target);
    }
    showFailures(s);
  });
}

function saveGeneralOf(s: FileSession, text: string): Promise<void> {
  return queue.run(async () => {
    try {
      await invoke('notes_set_general', { path: s.path, general: text });
      s.generalFailed = false;
    } catch (e) {
      console.warn('[notes] general note save failed', e);
      s.generalFailed = true;
    }
    showFailures(s);
  });
}

// Everything that failed before goes again, behind the change that triggered it.
export function retryUnsaved(): Promise<void> {
  const s = session;
  if (!s) return Promise.resolve();
  const work: Promise<void>[] = [];
  for (const id of [...s.failedSaves]) work.push(saveNote(id));
  for (const id of [...s.failedDeletes]) work.push(deleteStored(s, id));
  if (s.generalFailed) work.push(saveGeneralOf(s, notes.general));
  return Promise.all(work).then(() => undefined);
}

function retryOthers(except: number | null): void {
  const s = session;
  if (!s) return;
  const target = except == null ? null : resolveId(except);
  const failedElsewhere = [...s.failedSaves].some((id) => id !== target) || s.failedDeletes.size > 0 || s.generalFailed;
  if (!failedElsewhere) return;
  for (const id of [...s.failedSaves]) if (id !== target) void saveNote(id);
  for (const id of [...s.failedDeletes]) void deleteStored(s, id);
  if (s.generalFailed && generalTimer === null) void saveGeneralOf(s, notes.general);
}

export function scheduleSave(id: number, delayMs = BODY_SAVE_MS): void {
  const key = resolveId(id);
  const old = timers.get(key);
  if (old !== undefined) clearTimeout(old);
  timers.set(
    key,
    setTimeout(() => {
      const now = resolveId(key);
      timers.delete(now);
      timers.delete(key);
      retryOthers(now);
      void saveNote(now);
    }, delayMs),
  );
}

// A change that is stored at once (severity, status, moves, conversion).
function saveNow(id: number): Promise<void> {
  cancelTimers(id);
  retryOthers(id);
  return saveNote(id);
}

function cancelTimers(id: number): void {
  for (const key of new Set([id, resolveId(id)])) {
    const timer = timers.get(key);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(key);
  }
}

// Fires every pending save now and waits until the database has answered all of them.
export async function flushPendingSaves(): Promise<void> {
  const ids = [...timers.keys()];
  for (const id of ids) clearTimeout(timers.get(id)!);
  timers.clear();
  if (generalTimer !== null) {
    clearTimeout(generalTimer);
    generalTimer = null;
    if (session) void saveGeneralOf(session, notes.general);
  }
  for (const id of ids) void saveNote(id);
  await queue.idle();
}

// Before another file replaces this one (or the program quits): store what is pending, try
// again what failed, and ask before leaving anything unsaved behind.
export async function confirmLeaveNotes(): Promise<boolean> {
  await flushPendingSaves();
  if (!hasUnsaved()) return true;
  await retryUnsaved();
  if (!hasUnsaved()) return true;
  try {
    return await native.confirm(t('notes.unsavedLeave'));
  } catch (e) {
    console.warn('[notes] could not ask about unsaved notes', e);
    return false;
  }
}

// ---- file lifecycle ----

function readTempo(path: string): number {
  try {
    return clampTempo(pageStore.getItem(TEMPO_KEY_PREFIX + path));
  } catch {
    return DEFAULT_BPM;
  }
}

export function setTempo(value: unknown): void {
  const bpm = clampTempo(value);
  notes.tempo = bpm;
  const path = currentPath();
  if (path == null) return;
  try {
    pageStore.setItem(TEMPO_KEY_PREFIX + path, String(bpm));
  } catch (e) {
    console.warn('[notes] could not store the tempo', e);
  }
}

export async function loadNotesFor(path: string): Promise<void> {
  resetNotes();
  const s: FileSession = {
    path,
    stored: new Set(),
    replaced: new Map(),
    failedSaves: new Set(),
    failedDeletes: new Set(),
    generalFailed: false,
  };
  session = s;
  notes.tempo = readTempo(path);
  try {
    const payload = await queue.run(() => invoke<{ generalNote?: string; notes: Note[] }>('notes_get_for_file', { path }));
    if (session !== s) return;
    const loaded: Note[] = (payload?.notes ?? []).map((n) => ({
      id: n.id,
      key: n.id,
      rangeStart: n.rangeStart,
      rangeEnd: n.rangeEnd,
      body: n.body,
      status: n.status,
      kind: n.kind === 'range' ? 'range' : 'point',
      severity: n.severity,
      source: n.source ?? '',
    }));
    for (const n of loaded) s.stored.add(n.id);
    // Notes made while the list was loading stay in front.
    notes.list = [...notes.list, ...loaded];
    if (notes.general === '') notes.general = payload?.generalNote ?? '';
    notes.selectedNoteId = notes.list.some((n) => n.id === notes.selectedNoteId) ? notes.selectedNoteId : null;
    void queue.run(() => invoke('notes_touch_file', { path })).catch(() => undefined);
  } catch (e) {
    console.warn('[notes] could not read the notes of this file', e);
  }
}

export function resetNotes(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  if (generalTimer !== null) clearTimeout(generalTimer);
  generalTimer = null;
  session = null;
  creating = false;
  notes.list = [];
  notes.general = '';
  notes.selectedNoteId = notes.editingId = notes.pendingPointNoteId = null;
  notes.unsavedIds = [];
  notes.unsavedDeletes = 0;
  notes.generalUnsaved = false;
  notes.tempo = DEFAULT_BPM;
  clearHistory();
}

// ---- creating ----

async function activeSourceTag(): Promise<string> {
  const answer = invoke<number | null>('player_active_source').catch(() => null);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((r) => (timer = setTimeout(() => r(null), SOURCE_WAIT_MS)));
  const v = await Promise.race([answer, timeout]);
  clearTimeout(timer);
  return v === 0 ? 'a' : v === 1 ? 'b' : '';
}

function insertNew(n: Note): void {
  notes.list = [n, ...notes.list];
  notes.selectedNoteId = n.id;
  notes.editingId = n.id;
}

export async function addPointNote(time: number): Promise<void> {
  if (creating || session == null) return;
  creating = true;
  const s = session;
  try {
    const source = await activeSourceTag();
    if (s !== session) return;
    const id = nextTempId--;
    player.range = { start: time, end: time };
    player.editCursor = time;
    record();
    insertNew({ id, key: id, rangeStart: time, rangeEnd: time, body: '', status: 'open', kind: 'point', severity: 'minor', source });
    notes.pendingPointNoteId = id;
  } finally {
    if (s === session) creating = false;
  }
}

export async function addRangeNote(start: number, end: number): Promise<void> {
  if (creating || session == null || !(end > start)) return;
  creating = true;
  const s = session;
  try {
    const source = await activeSourceTag();
    if (s !== session) return;
    const id = nextTempId--;
    record();
    insertNew({ id, key: id, rangeStart: start, rangeEnd: end, body: '', status: 'open', kind: 'range', severity: 'minor', source });
  } finally {
    if (s === session) creating = false;
  }
}

export const addPointNoteAtPlayhead = (): Promise<void> => addPointNote(player.playhead);

export function rangeNoteFromSelection(): Promise<void> {
  if (notes.selectedNoteId != null) return Promise.resolve();
  return addRangeNote(player.range.start, player.range.end);
}

// ---- selecting and editing ----

export function selectNote(id: number | null): void {
  notes.selectedNoteId = id == null ? null : resolveId(id);
  const n = id == null ? undefined : findNote(id);
  if (n) player.range = { start: n.rangeStart, end: n.rangeEnd };
}

export const selectedNote = (): Note | undefined =>
  notes.selectedNoteId == null ? undefined : findNote(notes.selectedNoteId);

export function openEditor(id: number): void {
  const n = findNote(id);
  if (!n) return;
  if (notes.editingId != null && notes.editingId !== n.id) closeEditor();
  notes.editingId = n.id;
}

function needsSave(id: number): boolean {
  const key = resolveId(id);
  return timers.has(key) || !session?.stored.has(key) || notes.unsavedIds.includes(key);
}

// Leaving the editor stores the text at once.
export function closeEditor(): void {
  const id = notes.editingId;
  notes.editingId = null;
  history.endBurst();
  if (id != null && findNote(id) && needsSave(id)) void saveNow(id);
}

export function editBody(id: number, body: string): void {
  const n = findNote(id);
  if (!n || n.body === body) return;
  history.typing(`body:${n.id}`, snapshot);
  syncDepth();
  n.body = body;
  scheduleSave(n.id);
}

export function editGeneral(text: string): void {
  if (notes.general === text) return;
  history.typing('general', snapshot);
  syncDepth();
  notes.general = text;
  const s = session;
  if (!s) return;
  if (generalTimer !== null) clearTimeout(generalTimer);
  generalTimer = setTimeout(() => {
    generalTimer = null;
    retryOthers(null);
    // The text of the file it was typed for, even if another file is open by now.
    void saveGeneralOf(s, s === session ? notes.general : text);
  }, GENERAL_SAVE_MS);
}

export function toggleSeverity(id: number): void {
  const n = findNote(id);
  if (!n) return;
  record();
  n.severity = n.severity === 'critical' ? 'minor' : 'critical';
  void saveNow(n.id);
}

export function cycleStatus(id: number): void {
  const n = findNote(id);
  if (!n) return;
  record();
  n.status = nextStatus(n.status);
  void saveNow(n.id);
}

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
  void saveNow(n.id);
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
  void saveNow(id);
}

// ---- deleting ----

export async function deleteNote(id: number): Promise<void> {
  const resolved = resolveId(id);
  if (!findNote(resolved) || !session) return;
  const s = session;
  record();
  notes.list = notes.list.filter((n) => n.id !== resolved);
  if (notes.editingId === resolved) notes.editingId = null;
  if (notes.pendingPointNoteId === resolved) notes.pendingPointNoteId = null;
  if (notes.selectedNoteId === resolved) {
    notes.selectedNoteId = null;
    player.range = { start: player.playhead, end: player.playhead };
  }
  cancelTimers(id);
  // Queued behind any add still in flight, so the row that add creates is the one deleted.
  await deleteStored(s, resolved);
}

export const deleteSelectedNote = (): Promise<void> =>
  notes.selectedNoteId == null ? Promise.resolve() : deleteNote(notes.selectedNoteId);

// ---- undo / redo ----

async function apply(snap: Snapshot): Promise<void> {
  notes.list = snap.notes.map(copy);
  notes.general = snap.general;
  const sel = selectedNote();
  if (sel && sel.kind === 'range') player.range = { start: sel.rangeStart, end: sel.rangeEnd };
  if (notes.selectedNoteId != null && !sel) notes.selectedNoteId = null;
  if (notes.editingId != null && !findNote(notes.editingId)) notes.editingId = null;
  if (notes.pendingPointNoteId != null && !findNote(notes.pendingPointNoteId)) notes.pendingPointNoteId = null;
  const s = session;
  if (!s) return;
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  if (generalTimer !== null) clearTimeout(generalTimer);
  generalTimer = null;
  // In order: rows no longer present go, present ones are updated or added, then the general note.
  const work: Promise<void>[] = [
    queue.run(async () => {
      const present = new Set(notes.list.map((n) => resolveThrough(s.replaced, n.id)));
      for (const id of [...s.stored]) {
        if (present.has(id)) continue;
        try {
          await invoke('notes_delete', { id });
          s.stored.delete(id);
          s.failedDeletes.delete(id);
        } catch (e) {
          console.warn('[notes] delete failed', e);
          s.failedDeletes.add(id);
        }
      }
      showFailures(s);
    }),
  ];
  for (const n of notes.list) work.push(saveNote(n.id));
  work.push(saveGeneralOf(s, notes.general));
  await Promise.all(work);
}

export async function undo(): Promise<void> {
  const s = history.undo(snapshot());
  syncDepth();
  if (s) await apply(s);
}

export async function redo(): Promise<void> {
  const s = history.redo(snapshot());
  syncDepth();
  if (s) await apply(s);
}
