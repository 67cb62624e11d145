// The report record from what the main window shows right now; nothing is cached.
import { currentTarget, currentVerdict } from '../lib/stores/loudness.svelte';
import { player } from '../lib/stores/player.svelte';
import { settings } from '../lib/stores/settings.svelte';
import { formatTimecode, timecodeRate } from '../lib/timecode';
import { notes, type Note } from '../notes/notes.svelte';
import { RENDER_MODE_NAMES } from '../timeline/badges';
import type { ReportNote, ReportRecord } from './reportModel';

export function activeVersion(): { label: string; title: string } {
  return player.activeSource === 1 ? { label: 'B', title: 'Compare Mix' } : { label: 'A', title: 'Current Mix' };
}

export function reportNote(n: Note, rate: number): ReportNote {
  return {
    kind: n.kind === 'range' ? 'range' : 'point',
    severity: n.severity,
    status: n.status,
    source: n.source,
    startTc: formatTimecode(n.rangeStart, rate),
    endTc: formatTimecode(n.rangeEnd, rate),
    start: n.rangeStart,
    end: n.rangeEnd,
    body: n.body,
  };
}

// `shown` is the note list after the notes panel's filters; all notes of the file by default.
export function currentRecord(shown: readonly Note[] = notes.list): ReportRecord {
  const rate = timecodeRate(player.frameRate);
  const measured = player.frameRate?.kind === 'measured' && player.frameRate.fps != null;
  const version = activeVersion();
  const wf = player.loaded ? player.waveform : null;
  return {
    trackTitle: player.loaded ? player.title : '',
    versionLabel: version.label,
    versionTitle: version.title,
    filePath: player.loaded ? (player.prepared?.displayName ?? player.path ?? '') : '',
    generatedAt: new Date(),
    duration: player.loaded ? player.duration : 0,
    waveform: wf ? { peaks: [...wf.peaks], rms: [...wf.rms], bins: wf.peaks.length } : null,
    verdict: currentVerdict(),
    target: currentTarget(),
    monitor: {
      renderMode: RENDER_MODE_NAMES[settings.renderMode] ?? RENDER_MODE_NAMES[0],
      trimDb: settings.trimDb,
      limiter: settings.limiter,
    },
    timecode: { fps: measured ? (player.frameRate!.fps as number) : null, measured },
    generalNote: notes.general,
    notes: [...shown].sort((a, b) => a.rangeStart - b.rangeStart).map((n) => reportNote(n, rate)),
  };
}
