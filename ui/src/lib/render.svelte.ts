// Render mode, head tracking, sample-rate check and the output settings the engine keeps.
import { invoke } from './ipc';
import { t } from './i18n/index.svelte';
import type { ObjectRenderer, RenderMode } from './settings';
import { player, type ProbeInfo } from './stores/player.svelte';
import { settings, setSetting } from './stores/settings.svelte';
import { outputs } from './stores/outputs.svelte';
import { showToast } from './stores/shell.svelte';
import { RENDER_MODE_NAMES } from '../timeline/badges';

export interface HeadTrackingStatus {
  enabled: boolean;
  status: 'off' | 'tracking' | 'denied' | string;
  lastStartRc: number;
}

export const headTracking = $state({ status: null as HeadTrackingStatus | null });

const log = (what: string) => (e: unknown) => console.warn(`[render] ${what} failed`, e);
const modeName = (mode: number): string => RENDER_MODE_NAMES[mode] ?? RENDER_MODE_NAMES[0];
const engineReady = (): boolean => player.loaded && player.engineInUse === 'engine2';

export async function refreshChannelTestWidth(): Promise<void> {
  try {
    const width = await invoke<number | null>('player_channel_test_width');
    outputs.channelTestWidth = typeof width === 'number' && width > 0 ? width : null;
  } catch (e) {
    log('channel test width')(e);
  }
}

export async function refreshHeadTrackingStatus(): Promise<HeadTrackingStatus | null> {
  try {
    const s = await invoke<HeadTrackingStatus>('player_head_tracking_status');
    headTracking.status = s;
    return s;
  } catch (e) {
    log('head tracking status')(e);
    return null;
  }
}

// A newer watch cancels the older one: 2 s after the start, then 5 s and 10 s later while tracking.
const WATCH_DELAYS_MS = [2000, 5000, 10000];
let watchGeneration = 0;

export function watchHeadTracking(): void {
  const generation = ++watchGeneration;
  const step = (i: number) => {
    if (i >= WATCH_DELAYS_MS.length) return;
    setTimeout(async () => {
      if (generation !== watchGeneration) return;
      const s = await refreshHeadTrackingStatus();
      if (generation !== watchGeneration) return;
      if (s && s.status === 'tracking' && s.lastStartRc === 0) step(i + 1);
    }, WATCH_DELAYS_MS[i]);
  };
  step(0);
}

export async function setHeadTrackingEnabled(on: boolean): Promise<void> {
  const before = settings.headTracking;
  setSetting('headTracking', on);
  try {
    await invoke('player_set_head_tracking_enabled', { enabled: on });
  } catch (e) {
    setSetting('headTracking', before);
    log('head tracking switch')(e);
    return;
  }
  if (on) watchHeadTracking();
  else void refreshHeadTrackingStatus();
}

// The mode is stored at once; the engine hears it only when an Engine v2 file is loaded
// (otherwise it is applied after the next load).
export async function setRenderMode(mode: RenderMode): Promise<void> {
  const prev = settings.renderMode;
  setSetting('renderMode', mode);
  if (!engineReady() || mode === prev) return;
  try {
    await invoke('player_set_render_mode', { mode });
  } catch (e) {
    log('render mode')(e);
    setSetting('renderMode', prev);
    showToast(t('status.renderModeSwitchFailed', { mode: modeName(mode), prev: modeName(prev) }), true);
    return;
  }
  void refreshChannelTestWidth();
  void refreshHeadTrackingStatus();
  if (mode === 1) watchHeadTracking();
}

// After a load: a non-zero mode that the new file cannot keep falls back to Multichannel.
export async function reapplyRenderMode(): Promise<void> {
  const mode = settings.renderMode;
  if (mode === 0 || player.engineInUse !== 'engine2') return;
  try {
    await invoke('player_set_render_mode', { mode });
    if (mode === 1) watchHeadTracking();
  } catch (e) {
    log('render mode restore')(e);
    setSetting('renderMode', 0);
    showToast(t('status.renderModeResyncFailed', { mode: modeName(mode) }), true);
  }
  void refreshChannelTestWidth();
}

interface ObjectRendererReply {
  method: ObjectRenderer;
  replanned: boolean;
  compareReplanned: boolean;
}

// The engine keeps one object renderer for every plan; a loaded ADM file (and its compare
// track) is re-planned with a new one at once, while it plays.
export async function sendObjectRenderer(): Promise<void> {
  const method = settings.objectRenderer;
  let reply: ObjectRendererReply | null;
  try {
    reply = await invoke<ObjectRendererReply>('player_set_object_renderer', { method });
  } catch (e) {
    log('object renderer')(e);
    return;
  }
  // The probe of a re-planned file describes its new plan (calculator, keyframes); a file that
  // could not be re-planned keeps the plan, and the probe, it had.
  const path = player.path;
  if (!reply?.replanned || !path) return;
  try {
    const probe = await invoke<ProbeInfo>('player_probe_file_info', { path });
    if (player.path === path && player.probe) player.probe = probe;
  } catch (e) {
    log('probe after the object renderer changed')(e);
  }
}

export async function setObjectRenderer(method: ObjectRenderer): Promise<void> {
  if (method === settings.objectRenderer) return;
  setSetting('objectRenderer', method);
  await sendObjectRenderer();
}

export const clampTrim = (db: number): number =>
  Number.isFinite(db) ? Math.min(6, Math.max(-24, Math.round(db * 2) / 2)) : 0;

export function setTrim(db: number): void {
  const value = clampTrim(db);
  setSetting('trimDb', value);
  if (player.loaded) invoke('player_set_output_trim', { db: value }).catch(log('trim'));
}

export function setLimiter(on: boolean): void {
  setSetting('limiter', on);
  if (player.loaded) invoke('player_set_output_limiter', { enabled: on }).catch(log('limiter'));
}

export function setChannelMutes(mask: number): void {
  player.channelMuteMask = mask >>> 0;
  if (player.loaded) invoke('player_set_channel_mutes', { mask: player.channelMuteMask }).catch(log('mutes'));
}

// A new player instance starts from engine defaults: send what the user chose again.
export function resendOutputSettings(): void {
  const uid = outputs.selectedUid || settings.outputDeviceUid;
  invoke('player_set_output_device', { uid: uid || null }).catch(log('output device'));
  invoke('player_set_output_trim', { db: clampTrim(settings.trimDb) }).catch(log('trim'));
  invoke('player_set_output_limiter', { enabled: settings.limiter }).catch(log('limiter'));
  invoke('player_set_channel_mutes', { mask: player.channelMuteMask }).catch(log('mutes'));
}

// Newer checks win; no file rate or a failure means unknown and matched.
let srGeneration = 0;
export async function checkSampleRate(): Promise<void> {
  const generation = ++srGeneration;
  const fileSr = player.probe?.sampleRate;
  if (!player.loaded || fileSr == null || !(fileSr > 0)) {
    player.sampleRate = { deviceSr: null, matched: true };
    return;
  }
  const uid = outputs.selectedUid || null;
  try {
    const s = await invoke<{ deviceSr: number | null; matched: boolean }>('player_sample_rate_status', { fileSr, uid });
    if (generation === srGeneration) player.sampleRate = { deviceSr: s.deviceSr, matched: s.matched };
  } catch {
    if (generation === srGeneration) player.sampleRate = { deviceSr: null, matched: true };
  }
}
