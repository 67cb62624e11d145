import { afterEach, describe, expect, it, vi } from 'vitest';
import { VisualizerFeed } from './feed';
import type { VisualData } from './visualData';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const visual = (name: string) => ({ objects: [{ track_index: 1, name }], keyframe_times: [0], positions: [0, 1, 0] });

describe('visualizer feed', () => {
  afterEach(() => vi.restoreAllMocks());

  it('keeps only the newest object data when answers arrive out of order', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let call = 0;
    const seen: (VisualData | null)[] = [];
    const feed = new VisualizerFeed(
      <T,>(command: string) => (command === 'player_adm_visual' ? (answers[call++].promise as Promise<T>) : Promise.reject('unused')),
      async () => () => {},
      { data: (d) => seen.push(d), position: () => {} },
    );
    const first = feed.refresh();
    const second = feed.refresh();
    answers[1].resolve(visual('new'));
    await second;
    answers[0].resolve(visual('old'));
    await first;
    expect(seen.map((d) => d?.objects[0].name)).toEqual(['new']);
  });

  it('refreshes on the track-loaded event and shows no objects when the request fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let onLoaded: () => void = () => {};
    let fail = false;
    const seen: (string | null)[] = [];
    const feed = new VisualizerFeed(
      async <T,>(command: string) => {
        if (command === 'player_adm_visual') {
          if (fail) throw 'no player';
          return visual('one') as T;
        }
        return (command === 'player_is_playing' ? false : null) as T;
      },
      async (event, handler) => {
        expect(event).toBe('vemra://track-loaded');
        onLoaded = handler;
        return () => {};
      },
      { data: (d) => seen.push(d ? d.objects[0].name : null), position: () => {} },
    );
    await feed.start();
    fail = true;
    onLoaded();
    await vi.waitFor(() => expect(seen).toEqual(['one', null]));
    expect(console.warn).toHaveBeenCalledWith('player_adm_visual failed', 'no player');
    feed.stop();
  });

  it('logs a failed poll and keeps going', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const reports: unknown[] = [];
    let down = true;
    const feed = new VisualizerFeed(
      async <T,>(command: string) => {
        if (down) throw 'connection lost';
        return (command === 'player_position' ? { position: 1.5, duration: 9 } : true) as T;
      },
      async () => () => {},
      { data: () => {}, position: (r, playing) => reports.push([r, playing]) },
    );
    await feed.poll();
    expect(warn).toHaveBeenCalledWith('visualizer poll failed', 'connection lost');
    down = false;
    await feed.poll();
    expect(reports).toEqual([[{ position: 1.5, duration: 9 }, true]]);
  });
});
