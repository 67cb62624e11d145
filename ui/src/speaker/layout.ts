// The speaker plan of the top view: grid cells of a 7.1.4 room and each group's glow colour.
import type { ChannelLabel } from '../lib/meters';
import type { Group } from './soloMute';

export const PLAN_WIDTH = 420;
export const PLAN_COLUMNS = '1fr 0.8fr 1.2fr 0.8fr 1fr';
export const PLAN_ROWS = '1fr 2.6fr 1fr 1fr 1fr 6fr';

export const PLAN: readonly { label: ChannelLabel; row: number; col: number }[] = [
  { label: 'L', row: 1, col: 1 },
  { label: 'C', row: 1, col: 3 },
  { label: 'R', row: 1, col: 5 },
  { label: 'LFE', row: 2, col: 3 },
  { label: 'Ltf', row: 3, col: 2 },
  { label: 'Rtf', row: 3, col: 4 },
  { label: 'Ls', row: 4, col: 1 },
  { label: 'Rs', row: 4, col: 5 },
  { label: 'Ltr', row: 5, col: 2 },
  { label: 'Rtr', row: 5, col: 4 },
  { label: 'Lrs', row: 6, col: 1 },
  { label: 'Rrs', row: 6, col: 5 },
];
export const LISTENER_CELL = { row: 4, col: 3 };

// Each group's halo; the LFE gets its own warm red so it never reads as a front speaker.
export const GLOW_RGB: Readonly<Record<Group, string>> = {
  front: '0, 150, 200',
  side: '0, 168, 140',
  rear: '125, 95, 205',
  top: '176, 140, 92',
  lfe: '214, 76, 96',
};

export function squeeze(width: number): number {
  return width > 0 && width < PLAN_WIDTH ? width / PLAN_WIDTH : 1;
}
