// Undo/redo of the notes panel: two bounded stacks of whole-state snapshots. Typing is grouped
// into bursts: the state before the first keystroke of a burst is recorded, later keystrokes of
// the same field within the pause add nothing, so one undo takes back one burst.
export const HISTORY_LIMIT = 10;
export const TYPING_PAUSE_MS = 500;

export class UndoHistory<S> {
  private undoStack: S[] = [];
  private redoStack: S[] = [];
  private burstField: string | null = null;
  private burstTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly limit = HISTORY_LIMIT,
    private readonly pauseMs = TYPING_PAUSE_MS,
  ) {}

  get undoDepth(): number {
    return this.undoStack.length;
  }
  get redoDepth(): number {
    return this.redoStack.length;
  }

  // `before` is the state before the change about to happen.
  record(before: S): void {
    this.endBurst();
    this.push(before);
  }

  // Called before each keystroke's change is applied to `field`.
  typing(field: string, before: () => S): void {
    if (this.burstField !== field) {
      this.endBurst();
      this.push(before());
      this.burstField = field;
    }
    if (this.burstTimer) clearTimeout(this.burstTimer);
    this.burstTimer = setTimeout(() => this.endBurst(), this.pauseMs);
  }

  endBurst(): void {
    if (this.burstTimer) clearTimeout(this.burstTimer);
    this.burstTimer = null;
    this.burstField = null;
  }

  // Returns the state to apply, or null when there is nothing to undo.
  undo(current: S): S | null {
    this.endBurst();
    const s = this.undoStack.pop();
    if (s === undefined) return null;
    this.redoStack.push(current);
    return s;
  }

  redo(current: S): S | null {
    this.endBurst();
    const s = this.redoStack.pop();
    if (s === undefined) return null;
    this.undoStack.push(current);
    return s;
  }

  clear(): void {
    this.endBurst();
    this.undoStack = [];
    this.redoStack = [];
  }

  // Every stored snapshot, so a replaced id can be rewritten inside them too.
  snapshots(): readonly S[] {
    return [...this.undoStack, ...this.redoStack];
  }

  private push(s: S): void {
    this.undoStack.push(s);
    if (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
  }
}
