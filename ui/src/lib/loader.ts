// Opening files: classification, the sibling-set prompt, multi-mono preparation, engine
// routing and the load of track A, all through one queue where a newer request wins.
import { invoke } from './ipc';
import { t } from './i18n/index.svelte';
import { LoadQueue, type Ticket, type Track } from './loadQueue';
import { player, type EngineKind, type PreparedSource, type ProbeInfo } from './stores/player.svelte';
import { settings, setSetting } from './stores/settings.svelte';
import { setStatus, showToast } from './stores/shell.svelte';
import { errorText, isMultiMonoError } from '../multimono/errors';
import {
  askAssignment,
  askSetPrompt,
  multimono,
  type Inspection,
  type SiblingGroup,
} from '../multimono/dialogs.svelte';
import { clearHistory, confirmLeaveNotes, flushPendingSaves, loadNotesFor, resetNotes } from '../notes/notes.svelte';
import {
  checkSampleRate,
  reapplyRenderMode,
  refreshChannelTestWidth,
  resendOutputSettings,
  sendObjectRenderer,
} from './render.svelte';
import { loadWaveform, clearWaveform } from './waveformLoader';
import { resetTransport } from './transport';
import { zoomReset } from './zoom';
import { dropCompare, loadCompareTrack, resetCompare, showCompareLoadError } from '../compare/compare.svelte';
import type { FrameRateReply } from './timecode';
import type { EngineSelect } from './settings';

const queue = new LoadQueue();
const POLL_TRIES = 60;
const POLL_MS = 50;

interface Position {
  position: number;
  duration: number;
}

interface Source {
  playbackPath: string;
  sourceKey: string;
  title: string;
  prepared: PreparedSource | null;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function routeEngine(select: EngineSelect, formatId: string): EngineKind {
  if (select === 'avplayer') return 'avplayer';
  return formatId.trim().toLowerCase() === 'lpcm' ? 'engine2' : 'avplayer';
}

export function titleFromPath(path: string): string {
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return stem || 'Loaded Audio';
}

export type PathClass = 'single' | 'set' | 'count';
export function classifyPaths(paths: readonly string[]): PathClass {
  if (paths.length === 1) return 'single';
  if (paths.length === 6 || paths.length === 8) return 'set';
  return 'count';
}

export async function openPaths(paths: string[], track: Track): Promise<void> {
  switch (classifyPaths(paths)) {
    case 'single':
      return openSingle(paths[0], track);
    case 'set':
      return openMultiMono(paths, track);
    default:
      showToast(t('status.multiMonoWrongCount', { count: paths.length }), true);
  }
}

export async function loadLaunchFiles(): Promise<void> {
  let paths: string[] = [];
  try {
    paths = await invoke<string[]>('app_launch_files');
  } catch (e) {
    console.warn('[loader] launch files unavailable', e);
    return;
  }
  // Start-up does not wait for the user: a set prompt or the assignment dialog may stay open.
  if (Array.isArray(paths) && paths.length > 0)
    void openPaths(paths, 'A').catch((e) => console.error('[loader] launch files failed', e));
}

// A single file may belong to a multi-mono set beside it: the user chooses, for A and for B.
async function openSingle(path: string, track: Track): Promise<void> {
  const ticket = queue.ticket(track);
  const group = await invoke<SiblingGroup | null>('player_scan_multi_mono_siblings', { path }).catch(() => null);
  if (!ticket.current()) return;
  if (group && Array.isArray(group.paths) && group.paths.length > 1) {
    const { choice, prompt } = askSetPrompt(group);
    invoke<Inspection>('player_inspect_multi_mono', { paths: group.paths })
      .then((ins) => {
        if (multimono.prompt?.id === prompt.id) prompt.channels = ins.files.map((f) => f.channel);
      })
      .catch(() => undefined);
    if ((await choice) === 'group') return openMultiMono(group.paths, track);
    if (!ticket.current()) return;
  }
  if (track === 'B') {
    await queue.enqueue(ticket, (tk) => loadCompareTrack(tk, path));
    return;
  }
  await queue.enqueue(ticket, (tk) =>
    loadIntoA(tk, { playbackPath: path, sourceKey: path, title: titleFromPath(path), prepared: null }),
  );
}

function showLoadError(e: unknown, track: Track): void {
  const text = errorText(e, t);
  if (track === 'A') {
    setStatus('error', t('status.loadFailed', { error: text }));
    if (isMultiMonoError(e)) showToast(text, true);
  } else {
    showCompareLoadError(e);
  }
}

async function openMultiMono(paths: string[], track: Track): Promise<void> {
  const ticket = queue.ticket(track);
  let inspection: Inspection;
  try {
    inspection = await invoke<Inspection>('player_inspect_multi_mono', { paths });
  } catch (e) {
    if (ticket.current()) showLoadError(e, track);
    return;
  }
  if (!ticket.current()) return;
  const assignment = inspection.fullyResolved ? null : await askAssignment(inspection);
  if (!ticket.current() || (!inspection.fullyResolved && assignment == null)) return;
  await queue.enqueue(ticket, async (tk) => {
    multimono.preparing = true;
    if (track === 'A') setStatus('loading', t('status.loadingAudio'));
    let prepared: PreparedSource;
    try {
      prepared = await invoke<PreparedSource>('player_prepare_multi_mono', { paths, assignment });
    } catch (e) {
      if (tk.current()) showLoadError(e, track);
      return;
    } finally {
      multimono.preparing = false;
    }
    tk.check();
    if (track === 'B') return loadCompareTrack(tk, prepared.playbackPath);
    await loadIntoA(tk, {
      playbackPath: prepared.playbackPath,
      sourceKey: prepared.sourceKey,
      title: prepared.displayName || 'Loaded Audio',
      prepared,
    });
  });
}

async function switchTo(tk: Ticket, engine: EngineKind, statusKey: string): Promise<void> {
  setStatus('loading', t(statusKey));
  await invoke('player_set_engine', { kind: engine });
  player.engineInUse = engine;
  tk.check();
}

async function waitForDuration(tk: Ticket, first: Position): Promise<Position> {
  if (first && first.duration > 0) return first;
  for (let i = 0; i < POLL_TRIES; i++) {
    await sleep(POLL_MS);
    tk.check();
    const p = await invoke<Position | null>('player_position').catch(() => null);
    tk.check();
    if (p && Number.isFinite(p.position) && p.duration > 0) return p;
  }
  return { position: 0, duration: 0 };
}

function forgetFile(): void {
  player.loaded = false;
  player.playing = false;
  player.path = player.sourceKey = null;
  player.probe = null;
  player.prepared = null;
  player.title = '';
  player.duration = player.playhead = 0;
  player.range = { start: 0, end: 0 };
  player.editCursor = null;
  player.frameRate = null;
  player.sampleRate = { deviceSr: null, matched: true };
  resetCompare();
  clearWaveform();
}

async function loadIntoA(tk: Ticket, src: Source): Promise<void> {
  try {
    // Notes the database has not taken yet are not dropped silently with the old file.
    if (!(await confirmLeaveNotes())) return;
    tk.check();
    player.loading = true;
    setStatus('loading', t('status.loadingAudio'));
    const probe = await invoke<ProbeInfo>('player_probe_file_info', { path: src.playbackPath });
    tk.check();
    const engine = routeEngine(settings.engineSelect, probe.formatId);
    if (engine !== player.engineInUse) {
      const auto = engine === 'avplayer' && settings.engineSelect !== 'avplayer';
      await switchTo(tk, engine, auto ? 'status.autoRoutingAvplayer' : 'status.switchingEngine');
      setStatus('loading', t('status.loadingAudio'));
    }
    const first = await invoke<Position>('player_load', { path: src.playbackPath });
    tk.check();
    const pos = await waitForDuration(tk, first);
    player.path = src.playbackPath;
    player.sourceKey = src.sourceKey;
    player.title = src.title;
    player.probe = probe;
    player.prepared = src.prepared;
    player.engineInUse = engine;
    player.duration = pos.duration;
    player.playhead = Math.max(0, pos.position);
    player.range = { start: 0, end: 0 };
    player.editCursor = null;
    player.playing = false;
    player.loaded = true;
    player.frameRate = null;
    resetTransport();
    setStatus('idle', t(engine === 'engine2' ? 'status.loadedEngine2' : 'status.loadedAvfoundation'));
    afterLoad(tk, src);
  } catch (e) {
    if (!tk.current()) throw e;
    forgetFile();
    showLoadError(e, 'A');
  } finally {
    if (tk.current()) player.loading = false;
  }
}

// Everything a fresh load needs besides the audio itself; none of it holds up input.
function afterLoad(tk: Ticket, src: Source): void {
  const path = src.playbackPath;
  invoke<FrameRateReply>('file_timecode_frame_rate', { path })
    .then((fr) => {
      if (tk.current() && player.path === path) player.frameRate = fr;
    })
    .catch(() => undefined);
  resetCompare(); // the engine let B go with the previous file
  resendOutputSettings();
  void sendObjectRenderer();
  void refreshChannelTestWidth();
  void checkSampleRate();
  void reapplyRenderMode();
  clearHistory();
  void loadNotesFor(src.sourceKey);
  loadWaveform(path);
}

export function closeFile(): void {
  queue.invalidate('A');
  if (player.loaded) invoke('player_pause').catch(() => undefined);
  dropCompare();
  void flushPendingSaves();
  resetNotes();
  forgetFile();
  player.loading = false;
  multimono.preparing = false;
  multimono.prompt?.answer('single');
  multimono.assign?.answer(null);
  resetTransport();
  zoomReset();
  setStatus('idle', '');
}

export async function switchEngine(kind: EngineKind | 'auto'): Promise<void> {
  setSetting('engineSelect', kind);
  if (kind !== 'auto') setSetting('engineKind', kind);
  const ticket = queue.ticket('A');
  const source: Source | null = player.path
    ? {
        playbackPath: player.path,
        sourceKey: player.sourceKey ?? player.path,
        title: player.title,
        prepared: player.prepared,
      }
    : null;
  await queue.enqueue(ticket, async (tk) => {
    try {
      if (kind === 'auto') {
        // Re-route only when the format's engine differs from the one in use.
        if (!source || !player.probe || routeEngine('auto', player.probe.formatId) === player.engineInUse) return;
      } else {
        await switchTo(tk, kind, 'status.switchingEngine');
        player.playing = false;
        player.loaded = false;
      }
      if (source) await loadIntoA(tk, source);
      else setStatus('idle', t('status.engineSwitched'));
    } catch (e) {
      if (tk.current()) setStatus('error', t('status.engineSwitchFailed', { error: errorText(e, t) }));
    }
  });
}
