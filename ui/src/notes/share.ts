// Sharing notes by e-mail, page side: the link check, the payload and how an answer reads.
// The page holds no secret: the native side adds the service token.
import { fmt1, type LoudnessVerdict } from '../lib/loudness';
import { formatTimecode } from '../lib/timecode';

export const PROJECT_NAME = 'VEMRA Zivada Vud Mix';
export const NOT_CONFIGURED_ERROR = 'notes sharing is not configured';
const PNG_DATA_URL = 'data:image/png;base64,';

export interface ShareNote {
  kind: string;
  rangeStart: number;
  rangeEnd: number;
  body: string;
  severity: string;
}

const LINK = /https?:\/\/|www\./i;

export function hasLink(notes: readonly { body: string }[]): boolean {
  return notes.some((n) => LINK.test(n.body));
}

const stripControls = (s: string): string => s.replace(/[\u0000-\u001f\u007f]/g, '');

export interface ShareInput {
  senderEmail: string;
  recipient: string;
  versionLabel: string;
  verdict: LoudnessVerdict;
  dirty: boolean;
  targetLabel: string;
  notes: readonly ShareNote[]; // all notes, in the order the panel holds them
  rate: number;
  screenshot: string | null;
}

const shown = (v: number | null): number | string => (v === null ? '--' : Number(fmt1(v)));

export function sharePayload(input: ShareInput): Record<string, unknown> {
  const integrated = input.verdict.integrated;
  return {
    senderEmail: input.senderEmail,
    recipient: input.recipient,
    projectName: stripControls(PROJECT_NAME),
    versionLabel: stripControls(input.versionLabel),
    analytics: {
      integratedLufs: integrated === null ? '--' : input.dirty ? `~${fmt1(integrated)}` : Number(fmt1(integrated)),
      truePeak: shown(input.verdict.truePeak),
      loudnessRange: shown(input.verdict.range),
      targetPlatform: input.targetLabel,
    },
    notes: input.notes.map((n) => ({
      type: n.kind,
      start: formatTimecode(n.rangeStart, input.rate),
      end: n.kind === 'range' ? formatTimecode(n.rangeEnd, input.rate) : null,
      text: n.body,
      severity: n.severity || 'minor',
    })),
    screenshot: input.screenshot && input.screenshot.startsWith(PNG_DATA_URL) ? input.screenshot : '',
  };
}

export type ShareOutcome =
  | { ok: true }
  | { ok: false; kind: 'message'; message: string }
  | { ok: false; kind: 'http'; status: number };

// The service's own `error` text wins; else any status outside 200–299 is a rejection.
export function readShareAnswer(answer: { status: number; body: string }): ShareOutcome {
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(answer.body);
  } catch {
    parsed = null;
  }
  if (parsed && typeof parsed === 'object' && 'error' in parsed) {
    const error = (parsed as { error: unknown }).error;
    if (error !== null && error !== undefined && error !== false && String(error) !== '')
      return { ok: false, kind: 'message', message: String(error) };
  }
  if (!(answer.status >= 200 && answer.status <= 299)) return { ok: false, kind: 'http', status: answer.status };
  return { ok: true };
}

export function isNotConfigured(error: unknown): boolean {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return text.includes(NOT_CONFIGURED_ERROR);
}
