// The compare card's logic against a scripted native side: error texts, the nudge bound and
// debounce, the readiness poll's limit, retries and what the engine is told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown;
const native = vi.hoisted(() => ({ handlers: new Map<string, Handler>(), calls: [] as [string, Record<string, unknown>][] }));

vi.mock('../lib/ipc', () => ({
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    native.calls.push([command, args]);
    const h = native.handlers.get(command);
    return h ? h(args) : null;
  },
  listen: async () => () => undefined,
}));

const { compareErrorKey, compareErrorMessage } = await import('./errors');
const { NudgeTotals } = await import('./nudge');
const { alignmentParts } = await import('./alignment');
const store = await import('./compare.svelte');
const { compare, loadCompareTrack, nudge, resetCompare, setActiveSource, toggleLock, clearCompare } = store;
const { player } = await import('../lib/stores/player.svelte');
const { en } = await import('../lib/i18n/en');

const t = (key: string, params?: Record<string, string | number>) =>
  (en[key] ?? key).replace(/\{(\w+)\}/g, (_, n: string) => String(params?.[n]));
const calls = (command: string) => native.calls.filter(([c]) => c === command).map(([, a]) => a);
const current = { current: () => true };

describe('compare error texts', () => {
  it.each([
    ['B format mismatch (sample rate or channels differ from A)', 'Sample rate or channel count differs from A - cannot compare'],
    ['B not ready yet', 'B is still loading, please wait'],
    ['no A track loaded', 'Load A first'],
    ['no compare track loaded', 'No B track loaded'],
    ['a gapless next-track seam is staged; clear it first', 'Conflicts with gapless next-track - clear it first'],
    ['B probe or alignment failed', 'Could not read or align B'],
    ['a compare track is already loaded; clear it first', 'A compare track is already loaded - clear it first'],
    ['Parametric EQ requires Engine v2', en['compare.errEngineV2Required']],
    ['atmos2_load_compare_track rc=-7', 'Comparison failed'],
  ])('%s → %s', (native, shown) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(compareErrorMessage(native, t)).toBe(shown);
    log.mockRestore();
  });

  it('takes the first listed phrase when an error contains several', () => {
    expect(compareErrorKey('no compare track loaded: B format mismatch')).toBe('compare.errFormatMismatch');
  });

  it('logs what it cannot map', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    compareErrorMessage(new Error('disk on fire'), t);
    expect(log).toHaveBeenCalledWith('unmapped compare error:', 'disk on fire');
    log.mockRestore();
  });
});

describe('nudge totals', () => {
  it('201 clicks of +10 in one burst stop exactly at +2000 ms; more clicks add nothing', () => {
    const n = new NudgeTotals();
    for (let i = 0; i < 201; i++) n.add(10);
    expect(n.take()).toBe(2000);
    n.confirm(2000);
    n.add(10);
    expect(n.take()).toBe(0);
  });

  it('cuts a batch at the bound in both directions and keeps moves back from it', () => {
    const n = new NudgeTotals();
    n.confirm(-1995);
    n.add(-10);
    expect(n.pending).toBe(-5);
    n.add(1); // the sum is what counts, not each click
    expect(n.take()).toBe(-4);
    n.confirm(-4);
    expect(n.applied).toBe(-1999);
    n.add(10);
    expect(n.take()).toBe(10);
  });
});

describe('alignment line', () => {
  it.each([
    [24000, 48000, 1, false, 'B aligned +500 ms', '100%', false],
    [-480, 48000, 0.554, false, 'B aligned −10 ms', '55%', true],
    [-480, 48000, 0.3, true, 'B aligned −10 ms', '30%', false],
    [12, null, 0.9, false, 'B aligned +12 samples', '90%', false],
    [0, 44100, 0.6, false, 'B aligned 0 ms', '60%', false],
  ] as const)('%i frames at %s Hz, confidence %s, locked %s', (frames, rate, conf, locked, offset, pct, unverified) => {
    expect(alignmentParts(frames, conf, locked, rate, t)).toEqual({ offset, confidence: pct, unverified });
  });
});

describe('compare card against the native side', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetCompare();
    native.handlers.clear();
    native.calls = [];
    player.probe = { formatId: 'lpcm', channels: 2, sampleRate: 48000, bitsPerChannel: 16, isFloat: false };
    native.handlers.set('player_load_compare', () => 24000);
    native.handlers.set('player_compare_offset', () => ({ offsetFrames: 24000, confidence: 1, locked: false }));
  });
  afterEach(() => {
    resetCompare();
    vi.useRealTimers();
  });

  it('a B that never becomes ready is cleared after 150 polls (30 s)', async () => {
    native.handlers.set('player_compare_ready', () => false);
    await loadCompareTrack(current, '/m/b.wav');
    expect(compare.loaded).toBe(true);
    expect(player.compareLoaded).toBe(true);
    await vi.advanceTimersByTimeAsync(149 * 200);
    expect(calls('player_compare_ready')).toHaveLength(149);
    expect(calls('player_clear_compare')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls('player_compare_ready')).toHaveLength(150);
    expect(calls('player_clear_compare')).toHaveLength(1);
    expect(compare.loaded).toBe(false);
    expect(player.compareLoaded).toBe(false);
    expect(compare.error).toBe('Could not read or align B');
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls('player_compare_ready')).toHaveLength(150); // the poll has stopped
  });

  it('becomes ready, and logs and resets when the engine later holds no B', async () => {
    let answer: boolean | null = false;
    native.handlers.set('player_compare_ready', () => answer);
    await loadCompareTrack(current, '/m/b.wav');
    expect(compare.loading).toBe(true);
    answer = true;
    await vi.advanceTimersByTimeAsync(200);
    expect(compare.ready).toBe(true);
    expect(compare.loading).toBe(false);
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    answer = null;
    await vi.advanceTimersByTimeAsync(2000);
    expect(log).toHaveBeenCalled();
    log.mockRestore();
    expect(compare.loaded).toBe(false);
    expect(compare.error).toBe('No B track loaded');
  });

  it('"already loaded" clears the old B and retries once; "B not ready yet" still counts as loaded', async () => {
    let refusals = 1;
    native.handlers.set('player_load_compare', () => {
      if (refusals-- > 0) throw 'a compare track is already loaded; clear it first';
      return 480;
    });
    await loadCompareTrack(current, '/m/b.wav');
    expect(calls('player_load_compare')).toHaveLength(2);
    expect(calls('player_clear_compare')).toHaveLength(1);
    expect(compare.loaded).toBe(true);

    native.calls = [];
    native.handlers.set('player_load_compare', () => {
      throw 'a compare track is already loaded; clear it first';
    });
    await loadCompareTrack(current, '/m/c.wav');
    expect(calls('player_load_compare')).toHaveLength(2); // no third try
    expect(compare.loaded).toBe(false);
    expect(compare.error).toBe('A compare track is already loaded - clear it first');

    native.handlers.set('player_load_compare', () => {
      throw 'B not ready yet';
    });
    await loadCompareTrack(current, '/m/d.wav');
    expect(compare.loaded).toBe(true);
    expect(compare.error).toBeNull();
  });

  it('a stale load (a newer A or B) leaves the card alone', async () => {
    let live = true;
    native.handlers.set('player_load_compare', () => {
      live = false;
      return 0;
    });
    await loadCompareTrack({ current: () => live }, '/m/b.wav');
    expect(compare.loaded).toBe(false);
    expect(calls('player_compare_offset')).toHaveLength(0);
  });

  it('sends one nudge 150 ms after the last click, with the file rate, and takes the answer', async () => {
    native.handlers.set('player_compare_ready', () => true);
    native.handlers.set('player_compare_nudge', (a) => ({ offsetFrames: 24000 + Number(a.deltaMs) * 48, confidence: 0.4, locked: false }));
    await loadCompareTrack(current, '/m/b.wav');
    nudge(10);
    await vi.advanceTimersByTimeAsync(100);
    nudge(10);
    nudge(-1);
    await vi.advanceTimersByTimeAsync(149);
    expect(calls('player_compare_nudge')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls('player_compare_nudge')).toEqual([{ deltaMs: 19, sampleRateHz: 48000 }]);
    expect(compare.offset).toBe(24000 + 19 * 48);
    expect(compare.confidence).toBe(0.4);
    expect(compare.nudgeApplied).toBe(19);
  });

  it('nudging +10 two hundred and one times sends +2000 once, then nothing', async () => {
    native.handlers.set('player_compare_ready', () => true);
    native.handlers.set('player_compare_nudge', () => ({ offsetFrames: 0, confidence: 1, locked: false }));
    await loadCompareTrack(current, '/m/b.wav');
    for (let i = 0; i < 201; i++) nudge(10);
    await vi.advanceTimersByTimeAsync(150);
    for (let i = 0; i < 5; i++) nudge(10);
    await vi.advanceTimersByTimeAsync(150);
    expect(calls('player_compare_nudge').map((a) => a.deltaMs)).toEqual([2000]);
  });

  it('locked: nudges do nothing; the lock shows what the engine reports', async () => {
    native.handlers.set('player_compare_ready', () => true);
    let engineLocked = false;
    native.handlers.set('player_compare_lock_set', (a) => void (engineLocked = a.locked === true));
    native.handlers.set('player_compare_lock_get', () => engineLocked);
    await loadCompareTrack(current, '/m/b.wav');
    await toggleLock();
    expect(calls('player_compare_lock_set')).toEqual([{ locked: true }]);
    expect(compare.locked).toBe(true);
    nudge(10);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls('player_compare_nudge')).toHaveLength(0);
    native.handlers.set('player_compare_lock_get', () => null); // unknown is not locked
    await toggleLock();
    expect(compare.locked).toBe(false);
  });

  it('switching: "B not ready yet" restarts the poll; "no compare track loaded" resets', async () => {
    native.handlers.set('player_compare_ready', () => false);
    await loadCompareTrack(current, '/m/b.wav');
    native.handlers.set('player_set_active_source', () => {
      throw 'B not ready yet';
    });
    await setActiveSource(1);
    expect(compare.error).toBe('B is still loading, please wait');
    expect(player.activeSource).toBe(0);
    native.handlers.set('player_set_active_source', () => {
      throw 'no compare track loaded';
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await setActiveSource(1);
    log.mockRestore();
    expect(compare.loaded).toBe(false);
  });

  it('Clear unloads B; "No audio file is loaded" resets without a message', async () => {
    await loadCompareTrack(current, '/m/b.wav');
    await clearCompare();
    expect(calls('player_clear_compare')).toHaveLength(1);
    expect(compare.loaded).toBe(false);
    await loadCompareTrack(current, '/m/b.wav');
    native.handlers.set('player_clear_compare', () => {
      throw 'No audio file is loaded';
    });
    await clearCompare();
    expect(compare.loaded).toBe(false);
    expect(compare.error).toBeNull();
  });
});
