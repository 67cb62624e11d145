// Player events and play/pause against a scripted native side.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({ calls: [] as [string, Record<string, unknown>][] }));
vi.mock('./ipc', () => ({
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    native.calls.push([command, args]);
    return null;
  },
  listen: async () => () => undefined,
}));

const { handleEnded, handleFailed, handlePosition, resetTransport, togglePlay } = await import('./transport');
const { player } = await import('./stores/player.svelte');
const { shell } = await import('./stores/shell.svelte');

const sent = () => native.calls.map(([c, a]) => (c === 'player_seek' ? `seek ${a.position}` : c));

beforeEach(() => {
  native.calls = [];
  resetTransport();
  Object.assign(player, {
    loaded: true,
    playing: true,
    duration: 60,
    playhead: 30,
    loop: false,
    range: { start: 0, end: 0 },
    editCursor: null,
  });
});

describe('end of file', () => {
  it('without loop pauses, rewinds, and ignores further ends for 600 ms after handling', async () => {
    let now = 1000;
    await handleEnded(() => now);
    expect(sent()).toEqual(['player_pause', 'seek 0']);
    expect(player.playing).toBe(false);
    native.calls = [];
    now += 599;
    await handleEnded(() => now);
    expect(sent()).toEqual([]);
    now += 2;
    await handleEnded(() => now);
    expect(sent()).toEqual(['player_pause', 'seek 0']);
  });

  it('with loop over a range seeks to its start and starts playing again', async () => {
    player.loop = true;
    player.range = { start: 10, end: 20 };
    player.playing = false;
    await handleEnded(() => 0);
    expect(sent()).toEqual(['seek 10', 'player_play']);
    expect(player.playing).toBe(true);
  });

  it('with loop but an empty range behaves as without loop', async () => {
    player.loop = true;
    player.range = { start: 12, end: 12 };
    await handleEnded(() => 0);
    expect(sent()).toEqual(['player_pause', 'seek 0']);
  });
});

describe('positions and play', () => {
  it('a position at the range end loops back while loop is on; nothing loaded ignores positions', async () => {
    player.loop = true;
    player.range = { start: 10, end: 20 };
    handlePosition({ position: 20.01, duration: 60 });
    await vi.waitFor(() => expect(sent()).toEqual(['seek 10']));
    expect(player.playhead).toBe(10);
    player.loaded = false;
    handlePosition({ position: 33, duration: 90 });
    expect(player.duration).toBe(60);
  });

  it('play 0.05 s before the end starts from 0', async () => {
    player.playing = false;
    player.playhead = 59.95;
    await togglePlay();
    expect(sent()).toEqual(['seek 0', 'player_play']);
  });
});

describe('playback stopped by the native side', () => {
  it('shows the reason as a playback failure and leaves the transport paused', async () => {
    handleFailed({ message: 'the file could not be read past 2.560 s: Invalid data found when processing input' });
    expect(player.playing).toBe(false);
    expect(shell.status).toEqual({
      kind: 'error',
      text: 'Playback failed: the file could not be read past 2.560 s: Invalid data found when processing input',
    });
    await vi.waitFor(() => expect(sent()).toEqual(['player_position']));
  });
});
