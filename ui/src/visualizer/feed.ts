// What the visualizer asks the player: the object data (on opening and after every load; a
// newer request wins) and, every 250 ms, the position and whether it plays.
import type { PositionReport } from './clock';
import { parseVisualData, type VisualData } from './visualData';

export const POLL_MS = 250;
export const TRACK_LOADED = 'vemra://track-loaded';

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = (event: string, handler: () => void) => Promise<() => void>;

export interface FeedHandlers {
  data(data: VisualData | null): void;
  position(report: PositionReport | null, playing: boolean): void;
}

export class VisualizerFeed {
  private generation = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  private unlisten: (() => void) | null = null;
  private stopped = false;

  constructor(
    private readonly invoke: Invoke,
    private readonly listen: Listen,
    private readonly handlers: FeedHandlers,
  ) {}

  async start(): Promise<void> {
    const unlisten = await this.listen(TRACK_LOADED, () => void this.refresh());
    if (this.stopped) unlisten();
    else this.unlisten = unlisten;
    this.timer = setInterval(() => void this.poll(), POLL_MS);
    await Promise.all([this.refresh(), this.poll()]);
  }

  async refresh(): Promise<void> {
    const generation = ++this.generation;
    let data: VisualData | null = null;
    try {
      data = parseVisualData(await this.invoke<unknown>('player_adm_visual'));
    } catch (error) {
      if (generation === this.generation) console.warn('player_adm_visual failed', error);
    }
    if (generation === this.generation && !this.stopped) this.handlers.data(data);
  }

  async poll(): Promise<void> {
    if (this.polling || this.stopped) return; // a slow answer is not stacked on
    this.polling = true;
    try {
      const [report, playing] = await Promise.all([
        this.invoke<PositionReport | null>('player_position'),
        this.invoke<boolean>('player_is_playing'),
      ]);
      if (!this.stopped) this.handlers.position(report, playing === true);
    } catch (error) {
      console.warn('visualizer poll failed', error);
    } finally {
      this.polling = false;
    }
  }

  stop(): void {
    this.stopped = true;
    this.generation++;
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.unlisten?.();
    this.unlisten = null;
  }
}
