// Runs tasks strictly one after another in the order they were given; a failing task does not
// stop the ones behind it. Each task reads its inputs when its turn comes.
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private pending = 0;

  run<T>(task: () => Promise<T>): Promise<T> {
    this.pending++;
    const p = this.tail.then(task, task).finally(() => this.pending--);
    this.tail = p.catch(() => undefined);
    return p;
  }

  get size(): number {
    return this.pending;
  }

  // Resolves once everything queued so far (and anything queued meanwhile) has finished.
  async idle(): Promise<void> {
    let seen: Promise<unknown>;
    do {
      seen = this.tail;
      await seen;
    } while (seen !== this.tail);
  }
}
