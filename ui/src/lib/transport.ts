// Play/pause, seeking, and what the player's events do to the page's state.
import { invoke, listen } from './ipc';
import { t } from './i18n/index.svelte';
import { player } from './stores/player.svelte';
import { setStatus } from './stores/shell.svelte';
import { settings, setSetting } from './stores/settings.svelte';
import { SeekCoalescer } from './seekCoalescer';
import { clampTime, onEnded, onPosition, playStartTarget } from './transportRules';
import { errorText } from '../multimono/errors';

const END_GUARD_MS = 600;
let endHandling = false;
let endGuardUntil = 0;

const describe = (e: unknown) => errorText(e, t);

const seeker = new SeekCoalescer(
  (position) => invoke('player_seek', { position }),
  (e) => setStatus('error', t('status.seekFailed', { error: describe(e) })),
);

export function seekTo(seconds: number): Promise<void> {
  if (!player.loaded) return Promise.resolve();
  const at = clampTime(seconds, player.duration);
  player.playhead = at;
  return seeker.request(at);
}

export const seekBy = (delta: number): Promise<void> => seekTo(player.playhead + delta);

async function play(): Promise<void> {
  await invoke('player_play');
  player.playing = true;
}

export async function togglePlay(): Promise<void> {
  if (!player.loaded || endHandling) return;
  try {
    if (player.playing) {
      await invoke('player_pause');
      player.playing = false;
      await syncPosition();
      return;
    }
    const target = playStartTarget(player.playhead, player.duration, player.editCursor);
    if (target != null) await seekTo(target);
    await seeker.idle();
    await play();
  } catch (e) {
    setStatus('error', t('status.playbackFailed', { error: describe(e) }));
  }
}

// Position events come every 250 ms while playing: after a stop, ask where it really stopped.
async function syncPosition(): Promise<void> {
  const p = await invoke<PositionPayload | null>('player_position').catch(() => null);
  if (p && player.loaded && !player.playing && !seeker.busy && Number.isFinite(p.position))
    player.playhead = clampTime(p.position, player.duration);
}

export function setLoop(on: boolean): void {
  player.loop = on;
  setSetting('loopDefault', on);
}

interface PositionPayload {
  position: number;
  duration: number;
}

export function handlePosition(p: PositionPayload | null): void {
  if (!player.loaded || !p || !Number.isFinite(p.position)) return;
  if (p.duration > 0) player.duration = p.duration;
  // A report taken before our seek landed would pull the playhead back for a moment.
  if (seeker.busy) return;
  const action = onPosition(p.position, player.duration, player.loop, player.range);
  if (action.kind === 'loop') void seekTo(action.to);
  else player.playhead = action.position;
}

export async function handleEnded(now: () => number = () => performance.now()): Promise<void> {
  if (endHandling || now() < endGuardUntil || !player.loaded) return;
  endHandling = true;
  try {
    const action = onEnded(player.loop, player.range);
    if (action.kind === 'loop') {
      await seekTo(action.to);
      await seeker.idle();
      await play();
    } else {
      await invoke('player_pause').catch(() => undefined);
      player.playing = false;
      await seekTo(0);
    }
  } catch (e) {
    setStatus('error', t('status.playbackFailed', { error: describe(e) }));
  } finally {
    endHandling = false;
    endGuardUntil = now() + END_GUARD_MS;
  }
}

// The native side stopped playing on its own: the file could not be read to its end, or the
// output (a capture file) could not be written.
export function handleFailed(payload: { message?: unknown } | null): void {
  player.playing = false;
  const message = typeof payload?.message === 'string' ? payload.message : '';
  setStatus('error', t('status.playbackFailed', { error: message }));
  void syncPosition();
}

export function resetTransport(): void {
  endHandling = false;
  endGuardUntil = 0;
}

let started = false;
// Idempotent: the timeline and the top bar both make sure the events are wired.
export function startTransport(): void {
  if (started) return;
  started = true;
  player.loop = settings.loopDefault;
  if (!player.loaded) player.engineInUse = settings.engineKind;
  void listen<PositionPayload>('av:position', (e) => handlePosition(e.payload));
  void listen('av:playing', () => {
    if (player.loaded) player.playing = true;
  });
  void listen('av:paused', () => {
    player.playing = false;
    void syncPosition();
  });
  void listen('av:ended', () => void handleEnded());
  void listen<{ message?: unknown }>('av:failed', (e) => handleFailed(e.payload));
}
