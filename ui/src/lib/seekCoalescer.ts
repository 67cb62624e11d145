// Only one seek in flight; requests arriving meanwhile replace each other and the newest
// goes out when the current one finishes.

export class SeekCoalescer {
  private inFlight = false;
  private pending: number | null = null;

  constructor(
    private readonly send: (position: number) => Promise<unknown>,
    private readonly onError: (error: unknown) => void,
  ) {}

  request(position: number): Promise<void> {
    if (this.inFlight) {
      this.pending = position;
      return this.idle();
    }
    return this.run(position);
  }

  get busy(): boolean {
    return this.inFlight;
  }

  private waiters: (() => void)[] = [];

  // Resolves once nothing is in flight or pending.
  idle(): Promise<void> {
    if (!this.inFlight) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private async run(position: number): Promise<void> {
    this.inFlight = true;
    let next: number | null = position;
    while (next != null) {
      try {
        await this.send(next);
      } catch (e) {
        this.onError(e);
      }
      next = this.pending;
      this.pending = null;
    }
    this.inFlight = false;
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }
}
