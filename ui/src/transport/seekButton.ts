// Click, double-click and hold timing of the seek buttons.

export const DOUBLE_CLICK_MS = 320;
export const HOLD_DELAY_MS = 400;
export const HOLD_REPEAT_MS = 150;
export const CLICK_STEP_S = 10;
export const HOLD_STEP_S = 2;

export interface SeekButtonActions {
  // Relative move in seconds; `click` says whether it came from a click (which clears the cursor).
  move(deltaSeconds: number, click: boolean): void;
  toStart(): void;
}

export class SeekButton {
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  private repeatTimer: ReturnType<typeof setInterval> | null = null;
  private holding = false;
  private pressed = false;
  private lastClickAt = -Infinity;

  constructor(
    private readonly direction: -1 | 1,
    private readonly actions: SeekButtonActions,
    private readonly now: () => number = () => Date.now(),
  ) {}

  press(): void {
    this.stopTimers();
    this.pressed = true;
    this.holding = false;
    this.holdTimer = setTimeout(() => {
      this.holdTimer = null;
      this.holding = true;
      const step = () => this.actions.move(this.direction * HOLD_STEP_S, false);
      step();
      this.repeatTimer = setInterval(step, HOLD_REPEAT_MS);
    }, HOLD_DELAY_MS);
  }

  release(): void {
    if (!this.pressed) return;
    const wasHold = this.holding;
    this.cancel();
    if (wasHold) return;
    const at = this.now();
    if (this.direction < 0 && at - this.lastClickAt <= DOUBLE_CLICK_MS) {
      this.lastClickAt = -Infinity;
      this.actions.toStart();
      return;
    }
    this.lastClickAt = at;
    this.actions.move(this.direction * CLICK_STEP_S, true);
  }

  // Pointer left the button or the pointer was cancelled: no click, no more repeats.
  cancel(): void {
    this.stopTimers();
    this.pressed = false;
    this.holding = false;
  }

  private stopTimers(): void {
    if (this.holdTimer) clearTimeout(this.holdTimer);
    if (this.repeatTimer) clearInterval(this.repeatTimer);
    this.holdTimer = this.repeatTimer = null;
  }
}
