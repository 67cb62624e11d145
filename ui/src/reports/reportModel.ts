// The record every compliance document (print, image, share card) is built from, and the
// small formats they share.
import type { DeliveryTarget, LoudnessVerdict } from '../lib/loudness';

export interface ReportNote {
  kind: 'point' | 'range';
  severity: string; // "critical" | "minor"
  status: string;
  source: string; // "a" | "b" | other
  startTc: string;
  endTc: string;
  start: number;
  end: number;
  body: string;
}

export interface ReportRecord {
  trackTitle: string;
  versionLabel: string;
  versionTitle: string;
  filePath: string;
  generatedAt: Date;
  duration: number;
  waveform: { peaks: number[]; rms: number[]; bins: number } | null;
  verdict: LoudnessVerdict;
  target: DeliveryTarget;
  monitor: { renderMode: string; trimDb: number; limiter: boolean };
  timecode: { fps: number | null; measured: boolean };
  generalNote: string;
  notes: ReportNote[];
}

const ESCAPES: Readonly<Record<string, string>> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: unknown): string {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// minutes:seconds
export function minSec(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function timecodeLine(tc: ReportRecord['timecode']): string {
  if (!tc.measured || tc.fps === null || !Number.isFinite(tc.fps) || tc.fps <= 0) return '24 (spec default — file fps unreadable)';
  if (Number.isInteger(tc.fps)) return `${tc.fps} fps (NDF as ${tc.fps})`;
  return `${Number(tc.fps.toFixed(3))} fps (NDF as ${Math.round(tc.fps)})`;
}

export const isCritical = (n: ReportNote): boolean => n.severity === 'critical';
