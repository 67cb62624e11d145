// Track B: its load, readiness poll, alignment, switching, nudges and lock. The engine is the
// authority; this copy shows what it last reported.
import { invoke, invokeOnLeave } from '../lib/ipc';
import { t } from '../lib/i18n/index.svelte';
import type { Ticket } from '../lib/loadQueue';
import { player } from '../lib/stores/player.svelte';
import { compareErrorMessage, saysAlreadyLoaded, saysNoB, saysNoFile, saysNotReady } from './errors';
import { NUDGE_DEBOUNCE_MS, NudgeTotals } from './nudge';

export const READY_POLL_MS = 200;
export const READY_POLL_ROUNDS = 150; // 30 s
export const CONSISTENCY_MS = 2000;

interface CompareAlignment {
  offsetFrames: number;
  confidence: number;
  locked: boolean;
}

export const compare = $state({
  loaded: false,
  engineHoldsB: false,
  ready: false,
  loading: false,
  offset: null as number | null, // frames of B against A
  confidence: 0,
  locked: false,
  fileName: '',
  error: null as string | null,
  nudgePending: 0, // mirrors of the nudge totals, for the card
  nudgeApplied: 0,
});

const nudges = new NudgeTotals();
let nudgeTimer: ReturnType<typeof setTimeout> | null = null;
let pollTimer: ReturnType<typeof setTimeout> | null = null;
let pollGeneration = 0;
let session = 0; // one per loaded B, so late answers about an earlier B change nothing
// The request B belongs to; a newer load of A or B makes it stale and stops its poll.
let owner: Pick<Ticket, 'current'> = { current: () => true };

const baseName = (path: string) => path.split('/').pop() || path;
const fileRate = (): number | null => {
  const rate = player.probe?.sampleRate;
  return typeof rate === 'number' && Number.isFinite(rate) && rate > 0 ? rate : null;
};

function showError(error: unknown): void {
  compare.error = compareErrorMessage(error, t);
}

function syncNudgeMirror(): void {
  compare.nudgePending = nudges.pending;
  compare.nudgeApplied = nudges.applied;
}

function stopPoll(): void {
  pollGeneration++;
  if (pollTimer) clearTimeout(pollTimer);
  pollTimer = null;
}

function stopNudge(): void {
  if (nudgeTimer) clearTimeout(nudgeTimer);
  nudgeTimer = null;
}

// Forgets B in the interface only (the engine already holds none, or is told separately).
export function resetCompare(): void {
  session++;
  stopPoll();
  stopNudge();
  nudges.reset();
  syncNudgeMirror();
  compare.loaded = compare.engineHoldsB = compare.ready = compare.loading = false;
  compare.offset = null;
  compare.confidence = 0;
  compare.locked = false;
  compare.fileName = '';
  compare.error = null;
  player.compareLoaded = false;
  player.activeSource = 0;
}

function applyAlignment(a: CompareAlignment | null | undefined): void {
  if (!a || typeof a !== 'object') return;
  if (Number.isFinite(a.offsetFrames)) compare.offset = a.offsetFrames;
  if (Number.isFinite(a.confidence)) compare.confidence = a.confidence;
  compare.locked = a.locked === true;
}

async function readAlignment(): Promise<void> {
  try {
    applyAlignment(await invoke<CompareAlignment | null>('player_compare_offset'));
  } catch {
    // the poll reads it again once B is ready
  }
}

function markLoaded(offset: number | null): void {
  compare.loaded = compare.engineHoldsB = true;
  compare.loading = true;
  compare.ready = false;
  compare.error = null;
  if (offset !== null && Number.isFinite(offset)) compare.offset = offset;
  player.compareLoaded = true;
  player.activeSource = 0;
}

// The engine holds no B although the card shows one: say so, log it, start over.
function engineLostB(): void {
  console.error('[compare] the interface shows track B loaded but the engine holds none');
  resetCompare();
  compare.error = t('compare.errNoB');
}

async function clearInEngine(): Promise<void> {
  await invoke('player_clear_compare').catch(() => undefined);
}

// Every 200 ms until B is ready; after 150 rounds without it B is given up. Once ready, a
// slower check keeps the card honest about what the engine holds.
export function startReadyPoll(): void {
  stopPoll();
  const generation = pollGeneration;
  let rounds = 0;
  const live = () => generation === pollGeneration && owner.current();
  const round = async () => {
    if (!live()) return;
    let answer: unknown;
    try {
      answer = await invoke<boolean | null>('player_compare_ready');
    } catch {
      answer = undefined; // no answer this round
    }
    if (!live()) return;
    if (answer === true) {
      const firstTime = !compare.ready;
      compare.ready = true;
      compare.loading = false;
      if (firstTime && compare.offset === null) await readAlignment();
      if (live()) pollTimer = setTimeout(() => void round(), CONSISTENCY_MS);
      return;
    }
    if (answer === null) return engineLostB();
    if (answer === false) {
      // Decoding again (a seek or a nudge restarts B): say so until it is ready.
      compare.ready = false;
      compare.loading = true;
    }
    rounds += 1;
    if (rounds >= READY_POLL_ROUNDS) {
      await clearInEngine();
      if (!live()) return;
      resetCompare();
      compare.error = t('compare.errProbeAlignFailed');
      return;
    }
    pollTimer = setTimeout(() => void round(), READY_POLL_MS);
  };
  pollTimer = setTimeout(() => void round(), READY_POLL_MS);
}

// Loads B for the request `ticket` (from the load queue, after any multi-mono preparation).
export async function loadCompareTrack(ticket: Pick<Ticket, 'current'>, path: string, retried = false): Promise<void> {
  owner = ticket;
  session++;
  stopPoll();
  stopNudge();
  nudges.reset();
  syncNudgeMirror();
  compare.error = null;
  compare.loading = true;
  compare.ready = false;
  compare.offset = null;
  compare.fileName = baseName(path);
  try {
    const offset = await invoke<number>('player_load_compare', { path });
    if (!ticket.current()) return;
    markLoaded(typeof offset === 'number' ? offset : null);
    compare.fileName = baseName(path);
    await readAlignment();
    if (!ticket.current()) return;
    startReadyPoll();
  } catch (error) {
    if (!ticket.current()) return;
    if (saysNotReady(error)) {
      markLoaded(null);
      compare.fileName = baseName(path);
      startReadyPoll();
      return;
    }
    if (saysAlreadyLoaded(error) && !retried) {
      await clearInEngine();
      if (!ticket.current()) return;
      return loadCompareTrack(ticket, path, true);
    }
    resetCompare();
    showError(error);
  }
}

// The card shows a load error of the preparation step (multi-mono sets) the same way.
export function showCompareLoadError(error: unknown): void {
  resetCompare();
  showError(error);
}

export async function setActiveSource(source: 0 | 1): Promise<void> {
  if (!compare.loaded) return;
  try {
    await invoke('player_set_active_source', { source });
    player.activeSource = source;
    compare.error = null;
  } catch (error) {
    if (saysNotReady(error)) {
      compare.ready = false;
      compare.loading = true;
      compare.error = t('compare.errNotReady');
      startReadyPoll();
    } else if (saysNoB(error)) {
      engineLostB();
    } else {
      showError(error);
    }
  }
}

// The \ key: the other source, when there is a B to switch to.
export function toggleSource(): void {
  if (!compare.loaded) return;
  void setActiveSource(player.activeSource === 1 ? 0 : 1);
}

export function nudge(deltaMs: number): void {
  if (!compare.loaded || compare.locked) return;
  nudges.add(deltaMs);
  syncNudgeMirror();
  stopNudge();
  nudgeTimer = setTimeout(() => void sendNudge(), NUDGE_DEBOUNCE_MS);
}

async function sendNudge(): Promise<void> {
  nudgeTimer = null;
  const batch = nudges.take();
  syncNudgeMirror();
  if (batch === 0) return;
  const mine = session;
  try {
    const answer = await invoke<CompareAlignment>('player_compare_nudge', { deltaMs: batch, sampleRateHz: fileRate() });
    if (mine !== session) return;
    nudges.confirm(batch);
    syncNudgeMirror();
    applyAlignment(answer);
  } catch (error) {
    if (mine !== session) return;
    if (saysNoB(error)) engineLostB();
    else showError(error);
  }
}

export async function toggleLock(): Promise<void> {
  if (!compare.loaded) return;
  try {
    await invoke('player_compare_lock_set', { locked: !compare.locked });
  } catch (error) {
    showError(error);
  }
  try {
    const locked = await invoke<boolean | null>('player_compare_lock_get');
    compare.locked = locked === true;
  } catch (error) {
    showError(error);
  }
}

export async function clearCompare(): Promise<void> {
  stopPoll();
  try {
    await invoke('player_clear_compare');
    resetCompare();
  } catch (error) {
    resetCompare();
    if (!saysNoFile(error)) showError(error);
  }
}

// Closing A: the engine drops B too.
export function dropCompare(): void {
  if (compare.engineHoldsB || player.compareLoaded) void clearInEngine();
  resetCompare();
}

// Leaving the page: the same, with a request that survives the unload.
export function dropCompareOnLeave(): void {
  if (compare.engineHoldsB || player.compareLoaded) invokeOnLeave('player_clear_compare');
  resetCompare();
}

export const fileRateHz = fileRate;
