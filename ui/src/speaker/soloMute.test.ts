import { describe, expect, it } from 'vitest';
import { clickGroup, clickSpeaker, EMPTY_SELECTION, muteMask, selectionLabel, type Selection } from './soloMute';

const solo: Selection = EMPTY_SELECTION;
const mute: Selection = { ...EMPTY_SELECTION, mode: 'mute' };

describe('solo and mute masks', () => {
  it.each([
    ['nothing selected', solo, 0],
    ['Top solo silences the eight ear-level channels', clickGroup(solo, 'top', false), 255],
    ['C muted', clickSpeaker(mute, 'C', false), 4],
    ['LFE solo silences all but bit 3', clickGroup(solo, 'lfe', false), 0xfff & ~8],
    ['front + Ltf solo', clickSpeaker(clickGroup(solo, 'front', false), 'Ltf', true), 0xfff & ~(1 | 2 | 4 | 256)],
    ['rear mute', clickGroup(mute, 'rear', false), 64 | 128],
  ])('%s', (_name, sel, mask) => {
    expect(muteMask(sel)).toBe(mask);
  });
});

describe('click rules', () => {
  it('clicking the only selection again clears it', () => {
    const one = clickSpeaker(mute, 'C', false);
    expect(muteMask(clickSpeaker(one, 'C', false))).toBe(0);
    const group = clickGroup(solo, 'side', false);
    expect(clickGroup(group, 'side', false)).toEqual({ ...solo, groups: [], speakers: [] });
  });

  it('a plain click replaces, Shift adds and removes', () => {
    let s = clickGroup(solo, 'front', false);
    s = clickSpeaker(s, 'Ltf', true);
    expect(s).toMatchObject({ groups: ['front'], speakers: ['Ltf'] });
    s = clickSpeaker(s, 'Ltf', false); // not the only selection: selects just it
    expect(s).toMatchObject({ groups: [], speakers: ['Ltf'] });
    s = clickGroup(s, 'top', true);
    s = clickGroup(s, 'top', true);
    expect(s).toMatchObject({ groups: [], speakers: ['Ltf'] });
  });

  it('labels the selection', () => {
    expect(selectionLabel(solo)).toBe('All');
    expect(selectionLabel(clickSpeaker(clickGroup(solo, 'front', false), 'Ltf', true))).toBe('FRONT+Ltf Solo');
    expect(selectionLabel(clickSpeaker(mute, 'C', false))).toBe('C Mute');
  });
});
