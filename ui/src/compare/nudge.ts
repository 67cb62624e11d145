// Nudging B's alignment in milliseconds: clicks add up and go out as one request after a
// pause; the total moved since B was loaded never leaves ±2000 ms. A batch that would cross
// the bound is cut at the bound, so the user still gets as far as allowed.
export const NUDGE_LIMIT_MS = 2000;
export const NUDGE_DEBOUNCE_MS = 150;
export const NUDGE_STEPS = [-10, -1, 1, 10] as const;

export class NudgeTotals {
  pending = 0; // clicked, not yet sent
  applied = 0; // sent and answered

  add(deltaMs: number): void {
    const wanted = this.applied + this.pending + deltaMs;
    const bounded = Math.max(-NUDGE_LIMIT_MS, Math.min(NUDGE_LIMIT_MS, wanted));
    this.pending = bounded - this.applied;
  }

  // The batch to send now (0: nothing to send); it is taken out of `pending`.
  take(): number {
    const batch = this.pending;
    this.pending = 0;
    return batch;
  }

  confirm(sentMs: number): void {
    this.applied += sentMs;
  }

  reset(): void {
    this.pending = 0;
    this.applied = 0;
  }
}
