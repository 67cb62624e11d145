// Live loudness, peak meters, over indicators, the speaker selection and the analysis view:
// polled from the engine while a file is loaded, decayed locally while paused.
import { invoke } from '../ipc';
import {
  decayLoudness,
  DEFAULT_TARGET,
  targetById,
  verdictOf,
  type DeliveryTarget,
  type LoudnessVerdict,
  type LufsSnapshot,
  type TargetId,
} from '../loudness';
import {
  CHANNELS,
  decayMeters,
  litChannels,
  OVER_HOLD_MS,
  parseAnalysisJson,
  parseMeterJson,
  type Analysis,
  type MeterChannel,
} from '../meters';
import { setChannelMutes } from '../render.svelte';
import { player } from './player.svelte';
import { shell } from './shell.svelte';
import { notes } from '../../notes/notes.svelte';
import { clearSelection, EMPTY_SELECTION, muteMask, type Selection } from '../../speaker/soloMute';

export const LUFS_POLL_MS = 250;
export const METER_POLL_MS = 100;
export const CLIP_POLL_MS = 200;
export const ANALYSIS_POLL_MS = 150;

export const loudness = $state({
  snapshot: null as LufsSnapshot | null,
  // Shown short-term and momentary: the snapshot's while playing, decaying while paused.
  shortTerm: null as number | null,
  momentary: null as number | null,
  meters: null as MeterChannel[] | null,
  overs: CHANNELS.map(() => false),
  targetId: DEFAULT_TARGET.id as TargetId,
  selection: { ...EMPTY_SELECTION } as Selection,
  analysis: null as Analysis | null,
  analyticsOn: false,
});

export const currentTarget = (): DeliveryTarget => targetById(loudness.targetId);
export const currentVerdict = (): LoudnessVerdict => verdictOf(loudness.snapshot, currentTarget());

const ignore = () => undefined;

export async function pollLoudness(): Promise<void> {
  if (!player.loaded) return;
  if (!player.playing) {
    loudness.shortTerm = decayLoudness(loudness.shortTerm);
    loudness.momentary = decayLoudness(loudness.momentary);
    return;
  }
  try {
    const s = await invoke<LufsSnapshot>('player_lufs_snapshot');
    if (s && s.available && player.loaded) {
      loudness.snapshot = s;
      loudness.shortTerm = s.short_term;
      loudness.momentary = s.momentary;
    }
  } catch {
    // the last values stay
  }
}

export async function pollMeters(): Promise<void> {
  if (!player.loaded || !shell.showPpm) return;
  if (!player.playing) {
    if (loudness.meters) loudness.meters = decayMeters(loudness.meters);
    return;
  }
  try {
    const channels = parseMeterJson(await invoke<string | null>('player_meter_json'));
    if (channels) loudness.meters = channels;
  } catch {
    // the last values stay
  }
}

const overTimers = new Map<number, ReturnType<typeof setTimeout>>();

export function lightOvers(flags: number): void {
  for (const ch of litChannels(flags)) {
    loudness.overs[ch] = true;
    const old = overTimers.get(ch);
    if (old) clearTimeout(old);
    overTimers.set(
      ch,
      setTimeout(() => {
        loudness.overs[ch] = false;
        overTimers.delete(ch);
      }, OVER_HOLD_MS),
    );
  }
}

export function clearOvers(): void {
  for (const timer of overTimers.values()) clearTimeout(timer);
  overTimers.clear();
  loudness.overs = CHANNELS.map(() => false);
}

export async function pollClipFlags(): Promise<void> {
  if (!player.loaded || player.engineInUse !== 'engine2') return;
  try {
    const flags = await invoke<number>('player_get_clip_flags');
    if (typeof flags === 'number' && flags) lightOvers(flags);
  } catch {
    // ignored
  }
}

export async function pollAnalysis(): Promise<void> {
  if (!player.loaded) {
    loudness.analysis = null;
    return;
  }
  try {
    loudness.analysis = parseAnalysisJson(await invoke<string | null>('player_analysis_json'));
  } catch {
    // the last values stay
  }
}

// Load, close and the ↻ button: forget what was shown and start measuring again.
export function resetLoudness(): void {
  loudness.snapshot = null;
  loudness.shortTerm = null;
  loudness.momentary = null;
  invoke('player_reset_lufs').catch(ignore);
}

export function forgetMeters(): void {
  loudness.meters = null;
  clearOvers();
}

export function setTarget(id: TargetId): void {
  loudness.targetId = targetById(id).id;
}

export function applySelection(next: Selection): void {
  loudness.selection = next;
  setChannelMutes(muteMask(next));
}

// "Clear" also drops the locked timeline range and the selected note.
export function clearSpeakerSelection(): void {
  applySelection(clearSelection(loudness.selection));
  player.range = { start: 0, end: 0 };
  notes.selectedNoteId = null;
}

// The pollers run while the panel is on the page; the returned function stops them.
export function startPolling(): () => void {
  const timers = [
    setInterval(pollLoudness, LUFS_POLL_MS),
    setInterval(pollMeters, METER_POLL_MS),
    setInterval(pollClipFlags, CLIP_POLL_MS),
  ];
  return () => timers.forEach(clearInterval);
}

export function startAnalysisPolling(): () => void {
  const timer = setInterval(pollAnalysis, ANALYSIS_POLL_MS);
  void pollAnalysis();
  return () => clearInterval(timer);
}
