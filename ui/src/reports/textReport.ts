// The plain-text loudness report of the panel's "Export Report".
import { fmt1, statusWord, type DeliveryTarget, type LoudnessVerdict } from '../lib/loudness';
import { fileNameOr } from '../lib/filename';

export type Translate = (key: string, params?: Record<string, string | number>) => string;

export interface TextReportInput {
  title: string; // "" when nothing is loaded
  versionLabel: string;
  versionTitle: string;
  target: DeliveryTarget;
  verdict: LoudnessVerdict;
  generatedAt: Date;
}

const two = (n: number): string => String(n).padStart(2, '0');

export function localDateTime(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function platformLabel(target: DeliveryTarget): string {
  return target.note ? `${target.label} (${target.note})` : target.label;
}

export function textReportLines(input: TextReportInput, tr: Translate): string[] {
  const { target, verdict: v } = input;
  const lines = [
    tr('export.report.heading'),
    tr('export.report.generated', { date: localDateTime(input.generatedAt) }),
    tr('export.report.track', { title: input.title || tr('status.noFile') }),
    tr('export.report.version', { label: input.versionLabel, title: input.versionTitle }),
    '',
    tr('export.report.targetPlatform', { platform: platformLabel(target) }),
    tr('export.report.targetLoudness', { target: target.target, tolerance: target.tolerance }),
    tr('export.report.maxTruePeak', { peak: target.maxTruePeak }),
    '',
  ];
  if (v.integrated !== null) {
    const shown = `${v.unverified ? '~' : ''}${fmt1(v.integrated)}`;
    lines.push(
      tr('export.report.measuredLufs', {
        value: shown,
        status: statusWord(v.loudness),
        diff: fmt1(Math.abs(v.integrated - target.target)),
      }),
    );
    if (v.unverified) lines.push(tr('export.report.liveDirtyNote'));
  } else {
    lines.push(tr('export.report.measuredLufsEmpty'));
  }
  if (v.allChannels !== null) lines.push(tr('export.report.allChannels', { value: `${v.unverified ? '~' : ''}${fmt1(v.allChannels)}` }));
  if (v.truePeak !== null) {
    lines.push(
      tr('export.report.measuredPeak', {
        value: fmt1(v.truePeak),
        status: statusWord(v.truePeakStatus),
        headroom: fmt1(target.maxTruePeak - v.truePeak),
      }),
    );
  } else {
    lines.push(tr('export.report.measuredPeakEmpty'));
  }
  return lines;
}

export function textReport(input: TextReportInput, tr: Translate): string {
  return textReportLines(input, tr).join('\n') + '\n';
}

export function textReportFileName(title: string): string {
  return `${fileNameOr(title, 'vemra-pro')}-loudness-report.txt`;
}
