// The visualizer's own playback clock: advanced every frame for smooth motion, pulled towards
// the player's reported position every poll.
export const SNAP_SECONDS = 0.35;
export const MAX_FRAME_SECONDS = 0.1;
const CORRECTION_GAIN = 0.12;
const CORRECTION_DECAY = 0.88;

export interface PositionReport {
  position: number;
  duration: number;
}

export class PositionClock {
  time = 0;
  end = Infinity;
  playing = false;
  correction = 0;

  // Returns true when the clock jumped further than drift explains (a seek, another file).
  sync(report: PositionReport | null, playing: boolean): boolean {
    this.playing = playing;
    if (!report || !Number.isFinite(report.position)) return false;
    if (Number.isFinite(report.duration) && report.duration > 0) this.end = report.duration;
    const difference = report.position - this.time;
    if (!playing || Math.abs(difference) > SNAP_SECONDS) {
      const jumped = Math.abs(difference) > SNAP_SECONDS;
      this.time = Math.max(0, report.position);
      this.correction = 0;
      return jumped;
    }
    this.correction = difference;
    return false;
  }

  advance(elapsedSeconds: number): void {
    if (!this.playing) return;
    const dt = Math.min(MAX_FRAME_SECONDS, Math.max(0, elapsedSeconds));
    this.time = Math.min(this.end, Math.max(0, this.time + dt + CORRECTION_GAIN * this.correction));
    this.correction *= CORRECTION_DECAY;
  }

  reset(): void {
    this.time = 0;
    this.end = Infinity;
    this.playing = false;
    this.correction = 0;
  }
}
