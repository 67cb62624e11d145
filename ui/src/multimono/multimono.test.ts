import { describe, expect, it } from 'vitest';
import { errorText, fillMultiMonoText } from './errors';
import { assignmentComplete, conflicts } from './dialogs.svelte';

describe('multi-mono error text', () => {
  it.each([
    ['{file} has {detail} channels. Six-file 5.1 needs six mono files.', { code: 'notMono', file: 'mix_L.wav', detail: '2' }, 'mix_L.wav has 2 channels. Six-file 5.1 needs six mono files.'],
    ['Could not build the 5.1 stream. {detail}', { code: 'internalError', detail: null }, 'Could not build the 5.1 stream.'],
    ['Channel {detail} is missing.', { code: 'missingChannel' }, 'Channel is missing.'],
    ['{file} is damaged or incomplete.', { code: 'corruptWav', file: null }, 'is damaged or incomplete.'],
  ])('%s', (template, err, text) => {
    expect(fillMultiMonoText(template, err)).toBe(text);
  });

  it('never fills a placeholder that arrives inside a value', () => {
    expect(fillMultiMonoText('{file} vs {detail}.', { code: 'x', file: '{detail}', detail: 'd' })).toBe('{detail} vs d.');
  });

  it('picks the dictionary text by code and passes other errors through', () => {
    const t = (k: string) => (k === 'status.mm51.duplicateChannel' ? 'Channel {detail} appears twice.' : k);
    expect(errorText({ code: 'duplicateChannel', file: null, detail: 'L', diagnostic: 'x' }, t)).toBe('Channel L appears twice.');
    expect(errorText({ code: 'somethingNew', diagnostic: 'raw diag' }, t)).toBe('raw diag');
    expect(errorText('No such file', t)).toBe('No such file');
  });
});

describe('channel assignment', () => {
  it('marks rows whose channel repeats', () => {
    expect(conflicts(['l', 'r', 'l', null, null, 'c'])).toEqual([true, false, true, false, false, false]);
  });

  it.each([
    [['l', 'r', 'c', 'lfe', 'ls', 'rs'], 'surround51', true],
    [['l', 'r', 'c', 'lfe', 'ls', null], 'surround51', false],
    [['l', 'r', 'c', 'lfe', 'ls', 'ls'], 'surround51', false],
    [['l', 'r', 'c', 'lfe', 'ls', 'lb'], 'surround51', false],
    [['l', 'r', 'c', 'lfe', 'ls', 'rs', 'lb', 'rb'], 'surround71', true],
  ] as const)('%j in %s → %s', (choice, layout, ok) => {
    expect(assignmentComplete(layout, choice)).toBe(ok);
  });
});
