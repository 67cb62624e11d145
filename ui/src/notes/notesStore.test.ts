// The notes store against a scripted notes database: ids, queue order, failures and undo.
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Row = { id: number; path: string; rangeStart: number; rangeEnd: number; body: string; status: string; kind: string; severity: string; source: string };
const db = vi.hoisted(() => ({
  rows: new Map<number, Row>(),
  general: new Map<string, string>(),
  nextId: 1,
  log: [] as string[],
  gate: null as null | Promise<void>, // holds notes_add until released
  failing: new Set<string>(),
  inFlight: 0,
  maxInFlight: 0,
}));

vi.mock('../lib/ipc', () => ({
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    db.inFlight++;
    db.maxInFlight = Math.max(db.maxInFlight, db.inFlight);
    try {
      db.log.push(`${command}${args.id !== undefined ? ` ${args.id}` : ''}`);
      if (command === 'notes_add' && db.gate) await db.gate;
      await Promise.resolve();
      if (db.failing.has(command)) throw 'database is locked';
      const note = args.note as Omit<Row, 'id' | 'path'>;
      switch (command) {
        case 'player_active_source':
          return 0;
        case 'notes_get_for_file':
          return {
            generalNote: db.general.get(args.path as string) ?? '',
            notes: [...db.rows.values()].filter((r) => r.path === args.path),
          };
        case 'notes_add': {
          const row = { ...note, id: db.nextId++, path: args.path as string };
          db.rows.set(row.id, row);
          return row;
        }
        case 'notes_update': {
          const row = db.rows.get(args.id as number);
          if (row) db.rows.set(row.id, { ...row, ...note, source: row.source });
          return null;
        }
        case 'notes_delete':
          db.rows.delete(args.id as number);
          return null;
        case 'notes_set_general':
          db.general.set(args.path as string, args.general as string);
          return null;
        default:
          return null;
      }
    } finally {
      db.inFlight--;
    }
  },
  listen: async () => () => undefined,
}));

const store = await import('./notes.svelte');
const { notes } = store;

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

beforeEach(async () => {
  db.rows.clear();
  db.general.clear();
  db.nextId = 1;
  db.log = [];
  db.gate = null;
  db.failing.clear();
  db.maxInFlight = 0;
  await store.loadNotesFor('/m/a.wav');
  await settle();
});

describe('creating and saving', () => {
  it('two point notes get temporary ids, then database ids everywhere, and undo still restores them', async () => {
    await store.addPointNote(1);
    await store.addPointNote(2);
    const [second, first] = notes.list.map((n) => n.id);
    expect(first).toBeLessThan(0);
    expect(second).toBe(first - 1);
    store.editBody(second, 'two');
    store.closeEditor();
    await store.flushPendingSaves();
    store.editBody(first, 'one');
    await store.flushPendingSaves();
    expect(notes.list.every((n) => n.id > 0)).toBe(true);
    expect([...db.rows.values()].map((r) => r.body).sort()).toEqual(['one', 'two']);
    expect(notes.selectedNoteId).toBe(notes.list[0].id);

    // Back to before the second note: it goes from the database too, and redo brings it back.
    await store.undo(); // "one" typed
    await store.undo(); // "two" typed
    await store.undo(); // second note created
    expect(notes.list.map((n) => n.body)).toEqual(['']);
    expect([...db.rows.values()].map((r) => r.body)).toEqual(['']);
    await store.redo();
    await store.redo();
    expect(notes.list.map((n) => n.body)).toEqual(['two', '']);
    expect([...db.rows.values()].map((r) => r.body).sort()).toEqual(['', 'two']);
    expect(db.rows.size).toBe(2);
  });

  it('runs one database call at a time and never adds a note twice', async () => {
    await store.addPointNote(1);
    const id = notes.list[0].id;
    let release!: () => void;
    db.gate = new Promise((r) => (release = r));
    void store.saveNote(id);
    store.toggleSeverity(id);
    store.editBody(id, 'x');
    void store.saveNote(id);
    release();
    await store.flushPendingSaves();
    expect(db.maxInFlight).toBe(1);
    expect(db.log.filter((l) => l.startsWith('notes_add'))).toHaveLength(1);
    expect([...db.rows.values()]).toMatchObject([{ body: 'x', severity: 'critical' }]);
  });

  it('deleting a note whose add is still in flight deletes the row once the add returns', async () => {
    await store.addPointNote(3);
    const id = notes.list[0].id;
    let release!: () => void;
    db.gate = new Promise((r) => (release = r));
    const saving = store.saveNote(id);
    await settle();
    const deleting = store.deleteNote(id);
    release();
    await Promise.all([saving, deleting]);
    expect(db.rows.size).toBe(0);
    expect(db.log.slice(-2)).toEqual(['notes_add', 'notes_delete 1']);
  });
});

describe('failures', () => {
  it('a failed save shows "not saved" and goes again with the next change', async () => {
    await store.addPointNote(1);
    const id = notes.list[0].id;
    db.failing.add('notes_add');
    store.closeEditor();
    await store.flushPendingSaves();
    expect(store.isUnsaved(id)).toBe(true);
    expect(store.hasUnsaved()).toBe(true);
    db.failing.clear();
    await store.addPointNote(5);
    store.closeEditor();
    await store.flushPendingSaves();
    expect(store.hasUnsaved()).toBe(false);
    expect(db.rows.size).toBe(2);
  });

  it('a failed delete and general note are kept and retried on demand', async () => {
    await store.addPointNote(1);
    store.closeEditor();
    await store.flushPendingSaves();
    db.failing.add('notes_delete');
    db.failing.add('notes_set_general');
    await store.deleteNote(notes.list[0].id);
    store.editGeneral('overall');
    await store.flushPendingSaves();
    expect([notes.unsavedDeletes, notes.generalUnsaved]).toEqual([1, true]);
    db.failing.clear();
    await store.retryUnsaved();
    expect([notes.unsavedDeletes, notes.generalUnsaved, db.rows.size]).toEqual([0, false, 0]);
    expect(db.general.get('/m/a.wav')).toBe('overall');
  });

  it('leaving with unsaved notes asks, and a refusal keeps the file', async () => {
    await store.addPointNote(1);
    db.failing.add('notes_add');
    store.closeEditor();
    const { native } = await import('../lib/native');
    const ask = vi.spyOn(native, 'confirm').mockResolvedValue(false);
    expect(await store.confirmLeaveNotes()).toBe(false);
    expect(ask).toHaveBeenCalledOnce();
    db.failing.clear();
    expect(await store.confirmLeaveNotes()).toBe(true);
    expect(ask).toHaveBeenCalledOnce();
  });
});
