// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyFocus, decideKey, type FocusState, type KeyInput } from './keyboard';

function key(k: string, mods: Partial<KeyInput> = {}): KeyInput {
  const code = mods.code ?? (k.length === 1 && /[a-z]/i.test(k) ? `Key${k.toUpperCase()}` : k === ' ' ? 'Space' : k);
  return { key: k, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods };
}
const idle: FocusState = { typing: false, controlFocused: false };
const onButton: FocusState = { typing: false, controlFocused: true };
const typing: FocusState = { typing: true, controlFocused: true };

describe('decideKey', () => {
  it.each([
    ['Ctrl+Z while typing', key('z', { ctrlKey: true }), typing, { kind: 'undo' }],
    ['Ctrl+Shift+Z while typing', key('Z', { ctrlKey: true, shiftKey: true }), typing, { kind: 'redo' }],
    ['Meta+Z', key('z', { metaKey: true }), idle, { kind: 'undo' }],
    ['Ctrl+=', key('=', { ctrlKey: true, code: 'Equal' }), idle, { kind: 'zoomIn' }],
    ['Ctrl+Alt+=', key('=', { ctrlKey: true, altKey: true, code: 'Equal' }), idle, null],
    ['keypad +', key('+', { code: 'NumpadAdd' }), idle, { kind: 'zoomIn' }],
    ['keypad + while typing', key('+', { code: 'NumpadAdd' }), typing, null],
    ['Ctrl+-', key('-', { ctrlKey: true, code: 'Minus' }), onButton, { kind: 'zoomOut' }],
    ['Ctrl+0', key('0', { ctrlKey: true, code: 'Digit0' }), idle, { kind: 'zoomReset' }],
    ['keypad 0', key('0', { code: 'Numpad0' }), idle, { kind: 'zoomReset' }],
    ['plain 0 is nothing', key('0', { code: 'Digit0' }), idle, null],
    ['N', key('n'), onButton, { kind: 'pointNote' }],
    ['Shift+N', key('N', { shiftKey: true }), idle, { kind: 'pointNote' }],
    ['N while typing', key('n'), typing, null],
    ['backslash', key('\\', { code: 'Backslash' }), onButton, { kind: 'abToggle' }],
    ['Ctrl+backslash', key('\\', { ctrlKey: true, code: 'Backslash' }), idle, null],
    ['Space', key(' '), idle, { kind: 'togglePlay' }],
    ['Space on a button', key(' '), onButton, null],
    ['Left', key('ArrowLeft'), idle, { kind: 'seek', seconds: -1 }],
    ['Shift+Right', key('ArrowRight', { shiftKey: true }), idle, { kind: 'seek', seconds: 5 }],
    ['Right on a drop-down', key('ArrowRight'), onButton, null],
    ['Delete', key('Delete'), onButton, { kind: 'deleteNote' }],
    ['Backspace while typing', key('Backspace'), typing, null],
    ['Enter', key('Enter'), idle, { kind: 'rangeNote' }],
    ['Enter on a button', key('Enter'), onButton, null],
    ['other keys', key('q'), idle, null],
  ])('%s', (_name, input, focus, expected) => {
    expect(decideKey(input, focus)).toEqual(expected);
  });
});

describe('classifyFocus', () => {
  const el = (tagName: string, attrs: Record<string, string> = {}, editable = false) => ({
    tagName,
    isContentEditable: editable,
    getAttribute: (n: string) => attrs[n] ?? null,
  });
  it.each([
    ['nothing', null, idle],
    ['body', el('BODY'), idle],
    ['text input', el('INPUT'), typing],
    ['search input', el('INPUT', { type: 'search' }), typing],
    ['checkbox', el('INPUT', { type: 'checkbox' }), onButton],
    ['range slider', el('INPUT', { type: 'range' }), onButton],
    ['textarea', el('TEXTAREA'), typing],
    ['editable div', el('DIV', {}, true), typing],
    ['button', el('BUTTON'), onButton],
    ['select', el('SELECT'), onButton],
    ['role=slider', el('DIV', { role: 'slider' }), onButton],
  ])('%s', (_name, target, expected) => {
    expect(classifyFocus(target)).toEqual(expected);
  });
});
