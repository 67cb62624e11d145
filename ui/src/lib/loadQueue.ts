// One first-in-first-out queue for loads of A, loads of B and engine switches, with
// generation numbers so that a newer request makes older ones stop at their next step.

export type Track = 'A' | 'B';

export class StaleRequest extends Error {
  constructor() {
    super('stale request');
    this.name = 'StaleRequest';
  }
}

export interface Ticket {
  track: Track;
  generation: number;
  // Throws StaleRequest when a newer request, a close or a new A has replaced this one.
  check(): void;
  current(): boolean;
}

export class LoadQueue {
  private generations: Record<Track, number> = { A: 0, B: 0 };
  private tail: Promise<unknown> = Promise.resolve();

  // A new A also replaces whatever B was doing: B is compared against A.
  invalidate(track: Track): void {
    this.generations[track] += 1;
    if (track === 'A') this.generations.B += 1;
  }

  ticket(track: Track): Ticket {
    this.invalidate(track);
    const generation = this.generations[track];
    const current = () => this.generations[track] === generation;
    return {
      track,
      generation,
      current,
      check: () => {
        if (!current()) throw new StaleRequest();
      },
    };
  }

  // Runs `task` after every earlier task has settled. A stale ticket resolves to undefined.
  enqueue<T>(ticket: Ticket, task: (t: Ticket) => Promise<T>): Promise<T | undefined> {
    const run = async (): Promise<T | undefined> => {
      try {
        ticket.check();
        return await task(ticket);
      } catch (e) {
        if (e instanceof StaleRequest) return undefined;
        throw e;
      }
    };
    const result = this.tail.then(run, run);
    this.tail = result.catch(() => undefined);
    return result;
  }
}
