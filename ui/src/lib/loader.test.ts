// The loader against a scripted native side: which engine, which file wins, what the page shows.
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown;
const native = vi.hoisted(() => ({ handlers: new Map<string, Handler>(), calls: [] as [string, Record<string, unknown>][] }));

vi.mock('./ipc', () => ({
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    native.calls.push([command, args]);
    const h = native.handlers.get(command);
    return h ? h(args) : null;
  },
  listen: async () => () => undefined,
}));

const { classifyPaths, closeFile, openPaths, routeEngine, titleFromPath } = await import('./loader');
const { player } = await import('./stores/player.svelte');
const { shell } = await import('./stores/shell.svelte');
const { settings } = await import('./stores/settings.svelte');

const probe = (formatId: string) => ({ formatId, channels: 12, sampleRate: 48000, bitsPerChannel: 32, isFloat: true });
const calls = (command: string) => native.calls.filter(([c]) => c === command).map(([, a]) => a);

beforeEach(() => {
  closeFile();
  native.handlers.clear();
  native.calls = [];
  settings.engineSelect = 'auto';
  native.handlers.set('player_probe_file_info', (a) => probe(String(a.path).endsWith('.mp4') ? 'aac ' : 'lpcm'));
  native.handlers.set('player_load', () => ({ position: 0, duration: 30 }));
  native.handlers.set('notes_get_for_file', () => ({ generalNote: '', notes: [] }));
  native.handlers.set('player_waveform', () => ({ peaks: [0.5], rms: [0.2] }));
});

describe('routing and classification', () => {
  it.each([
    ['auto', 'lpcm', 'engine2'],
    ['auto', 'LPCM', 'engine2'],
    ['auto', 'aac ', 'avplayer'],
    ['engine2', 'ec-3', 'avplayer'],
    ['avplayer', 'lpcm', 'avplayer'],
  ] as const)('%s with %s → %s', (select, format, engine) => {
    expect(routeEngine(select, format)).toBe(engine);
  });

  it('classifies one file, a 5.1 or 7.1 set, and anything else', () => {
    expect([1, 2, 6, 7, 8, 9].map((n) => classifyPaths(Array(n).fill('/a.wav')))).toEqual([
      'single', 'count', 'set', 'count', 'set', 'count',
    ]);
  });

  it('titles a file by its name without extension', () => {
    expect(titleFromPath('/m/Mix v2.final.wav')).toBe('Mix v2.final');
    expect(titleFromPath('/m/.wav')).toBe('.wav');
    expect(titleFromPath('/m/')).toBe('Loaded Audio');
  });
});

describe('loading track A', () => {
  it('a slow older load finishing after a newer one changes nothing', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    native.handlers.set('player_probe_file_info', async (a) => {
      if (String(a.path).includes('old')) await gate;
      return probe('lpcm');
    });
    const older = openPaths(['/m/old.wav'], 'A');
    const newer = openPaths(['/m/new.wav'], 'A');
    await new Promise((r) => setTimeout(r, 0));
    release();
    await Promise.all([older, newer]);
    expect(calls('player_load').map((a) => a.path)).toEqual(['/m/new.wav']);
    expect(player.path).toBe('/m/new.wav');
    expect(player.title).toBe('new');
  });

  it('switches the engine by format and says which one loaded the file', async () => {
    player.engineInUse = 'avplayer';
    await openPaths(['/m/master.wav'], 'A');
    expect(calls('player_set_engine')).toEqual([{ kind: 'engine2' }]);
    expect(shell.status).toEqual({ kind: 'idle', text: 'Loaded through Engine v2' });
    settings.engineSelect = 'engine2';
    await openPaths(['/m/stream.mp4'], 'A');
    expect(calls('player_set_engine').at(-1)).toEqual({ kind: 'avplayer' });
    expect(player.engineInUse).toBe('avplayer');
  });

  it('polls the position when the load reports no duration yet', async () => {
    native.handlers.set('player_load', () => ({ position: 0, duration: 0 }));
    let polls = 0;
    native.handlers.set('player_position', () => (++polls < 3 ? { position: 0, duration: 0 } : { position: 0, duration: 12.5 }));
    await openPaths(['/m/slow.wav'], 'A');
    expect(polls).toBe(3);
    expect(player.duration).toBe(12.5);
  });

  it('a failed load forgets the file and shows the error', async () => {
    await openPaths(['/m/good.wav'], 'A');
    native.handlers.set('player_load', () => Promise.reject('Unsupported file'));
    await openPaths(['/m/bad.wav'], 'A');
    expect(player.loaded).toBe(false);
    expect(player.path).toBeNull();
    expect(shell.status).toEqual({ kind: 'error', text: 'Load failed: Unsupported file' });
  });

  it('a render mode the new file cannot keep falls back to Multichannel with a toast', async () => {
    settings.renderMode = 2;
    native.handlers.set('player_set_render_mode', () => Promise.reject('Spatial mixer initialisation failed'));
    await openPaths(['/m/master.wav'], 'A');
    await vi.waitFor(() => expect(settings.renderMode).toBe(0));
    expect(shell.toast?.text).toBe('Could not restore Binaural; switched to Multichannel');
  });

  it('seven files only show the count message', async () => {
    await openPaths(Array(7).fill('/m/x.wav'), 'A');
    expect(shell.toast?.text).toBe('Received 7 files. Load one file, or six (5.1) or eight (7.1) mono files.');
    expect(native.calls).toEqual([]);
  });

  it('a multi-mono error names the file in the status and a warning toast', async () => {
    native.handlers.set('player_inspect_multi_mono', () =>
      Promise.reject({ code: 'notMono', file: 'mix_L.wav', detail: '2', diagnostic: 'x' }),
    );
    await openPaths(['/m/1.wav', '/m/2.wav', '/m/3.wav', '/m/4.wav', '/m/5.wav', '/m/6.wav'], 'A');
    const text = 'mix_L.wav has 2 channels. Six-file 5.1 needs six mono files.';
    expect(shell.status).toEqual({ kind: 'error', text: `Load failed: ${text}` });
    expect(shell.toast).toMatchObject({ text, warn: true });
  });
});

describe('loading track B', () => {
  it('a single B beside a mono set offers the set; the prepared set is loaded as B', async () => {
    const { multimono } = await import('../multimono/dialogs.svelte');
    const { compare } = await import('../compare/compare.svelte');
    await openPaths(['/m/a.wav'], 'A');
    const set = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'].map((c) => `/m/b_${c}.wav`);
    native.handlers.set('player_scan_multi_mono_siblings', (a) => (a.path === '/m/b_L.wav' ? { paths: set } : null));
    native.handlers.set('player_inspect_multi_mono', () => ({ fullyResolved: true, files: [] }));
    native.handlers.set('player_prepare_multi_mono', () => ({ playbackPath: '/tmp/b-set.wav', sourceKey: 'k', displayName: 'b', sourcePaths: set, channels: 6 }));
    native.handlers.set('player_load_compare', () => 0);
    native.handlers.set('player_compare_ready', () => false);
    const opening = openPaths(['/m/b_L.wav'], 'B');
    await vi.waitFor(() => expect(multimono.prompt).not.toBeNull());
    multimono.prompt!.answer('group');
    expect(multimono.prompt).toBeNull(); // the answered prompt closes
    await opening;
    expect(calls('player_load_compare')).toEqual([{ path: '/tmp/b-set.wav' }]);
    expect(compare.loaded).toBe(true);
    expect(player.path).toBe('/m/a.wav'); // A stays

    await openPaths(['/m/other.wav'], 'A'); // a new A lets B go
    expect(compare.loaded).toBe(false);
    expect(player.compareLoaded).toBe(false);
  });

  it('a B load error shows in the card, not as a failed load of A', async () => {
    const { compare } = await import('../compare/compare.svelte');
    await openPaths(['/m/a.wav'], 'A');
    native.handlers.set('player_load_compare', () => Promise.reject('B format mismatch (sample rate or channels differ from A)'));
    await openPaths(['/m/b.wav'], 'B');
    expect(compare.error).toBe('Sample rate or channel count differs from A - cannot compare');
    expect(player.loaded).toBe(true);
    expect(shell.status.kind).toBe('idle');
  });
});
