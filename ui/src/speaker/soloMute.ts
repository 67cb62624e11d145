// Solo and mute of the speaker view: which groups and speakers are selected, the label and the
// channel mask sent to the engine. Pure, so the click rules are tested without a page.
import { CHANNELS, type ChannelLabel } from '../lib/meters';

export type Group = 'front' | 'side' | 'rear' | 'top' | 'lfe';
export type Mode = 'solo' | 'mute';

export const GROUPS: readonly Group[] = ['front', 'side', 'rear', 'top', 'lfe'];

export const SPEAKER_GROUP: Readonly<Record<ChannelLabel, Group>> = {
  L: 'front',
  C: 'front',
  R: 'front',
  LFE: 'lfe',
  Ls: 'side',
  Rs: 'side',
  Lrs: 'rear',
  Rrs: 'rear',
  Ltf: 'top',
  Rtf: 'top',
  Ltr: 'top',
  Rtr: 'top',
};

export interface Selection {
  mode: Mode;
  groups: Group[];
  speakers: ChannelLabel[];
}

export const EMPTY_SELECTION: Selection = { mode: 'solo', groups: [], speakers: [] };

const toggle = <T>(list: readonly T[], item: T): T[] => (list.includes(item) ? list.filter((x) => x !== item) : [...list, item]);

export function clickGroup(s: Selection, group: Group, shift: boolean): Selection {
  if (shift) return { ...s, groups: toggle(s.groups, group) };
  const only = s.speakers.length === 0 && s.groups.length === 1 && s.groups[0] === group;
  return only ? { ...s, groups: [], speakers: [] } : { ...s, groups: [group], speakers: [] };
}

export function clickSpeaker(s: Selection, speaker: ChannelLabel, shift: boolean): Selection {
  if (shift) return { ...s, speakers: toggle(s.speakers, speaker) };
  const only = s.groups.length === 0 && s.speakers.length === 1 && s.speakers[0] === speaker;
  return only ? { ...s, groups: [], speakers: [] } : { ...s, groups: [], speakers: [speaker] };
}

export function clearSelection(s: Selection): Selection {
  return { ...s, groups: [], speakers: [] };
}

export function isSelected(s: Selection, speaker: ChannelLabel): boolean {
  return s.speakers.includes(speaker) || s.groups.includes(SPEAKER_GROUP[speaker]);
}

export function hasSelection(s: Selection): boolean {
  return s.groups.length > 0 || s.speakers.length > 0;
}

// Bit i silences channel i of the fixed channel order.
export function muteMask(s: Selection): number {
  if (!hasSelection(s)) return 0;
  let mask = 0;
  CHANNELS.forEach((label, i) => {
    const selected = isSelected(s, label);
    if (s.mode === 'solo' ? !selected : selected) mask |= 1 << i;
  });
  return mask;
}

export function selectionLabel(s: Selection): string {
  if (!hasSelection(s)) return 'All';
  const parts = [...GROUPS.filter((g) => s.groups.includes(g)).map((g) => g.toUpperCase()), ...CHANNELS.filter((c) => s.speakers.includes(c))];
  return `${parts.join('+')} ${s.mode === 'solo' ? 'Solo' : 'Mute'}`;
}
