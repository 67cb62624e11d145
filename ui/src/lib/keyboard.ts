// The window-level keyboard map as a pure decision: which action a key press means, given where
// focus is. Ctrl stands for the original ⌘; the Meta key is accepted the same way.
export type KeyAction =
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'zoomIn' }
  | { kind: 'zoomOut' }
  | { kind: 'zoomReset' }
  | { kind: 'pointNote' }
  | { kind: 'abToggle' }
  | { kind: 'togglePlay' }
  | { kind: 'seek'; seconds: number }
  | { kind: 'deleteNote' }
  | { kind: 'rangeNote' };

export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface FocusState {
  typing: boolean; // a text field or editable element
  controlFocused: boolean; // a button, drop-down or text field
}

export interface FocusTarget {
  tagName: string;
  isContentEditable?: boolean;
  getAttribute(name: string): string | null;
}

const NON_TEXT_INPUTS = new Set([
  'button',
  'checkbox',
  'radio',
  'range',
  'color',
  'file',
  'submit',
  'reset',
  'image',
]);
const CONTROL_ROLES = new Set(['button', 'slider', 'switch', 'menuitem', 'tab', 'option', 'combobox', 'checkbox']);

export function classifyFocus(el: FocusTarget | null): FocusState {
  if (!el) return { typing: false, controlFocused: false };
  const tag = el.tagName.toLowerCase();
  const type = (el.getAttribute('type') ?? 'text').toLowerCase();
  const typing = tag === 'textarea' || (tag === 'input' && !NON_TEXT_INPUTS.has(type)) || el.isContentEditable === true;
  const control =
    typing ||
    tag === 'button' ||
    tag === 'select' ||
    tag === 'input' ||
    CONTROL_ROLES.has((el.getAttribute('role') ?? '').toLowerCase());
  return { typing, controlFocused: control };
}

export function decideKey(e: KeyInput, focus: FocusState): KeyAction | null {
  const command = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;

  // Undo/redo of note edits work everywhere, also while typing.
  if (command && !e.altKey && (key === 'z' || e.code === 'KeyZ')) {
    return e.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
  }

  if (!e.altKey) {
    const numpad = !command && !focus.typing;
    if ((command && (key === '=' || key === '+')) || (numpad && e.code === 'NumpadAdd')) return { kind: 'zoomIn' };
    if ((command && (key === '-' || key === '_')) || (numpad && e.code === 'NumpadSubtract')) return { kind: 'zoomOut' };
    if ((command && (key === '0' || e.code === 'Digit0')) || (numpad && e.code === 'Numpad0')) return { kind: 'zoomReset' };
  }

  if (key === 'n' || e.code === 'KeyN') return focus.typing ? null : { kind: 'pointNote' };

  if (key === '\\') return focus.typing || command || e.altKey ? null : { kind: 'abToggle' };

  if (key === ' ' || e.code === 'Space') return focus.controlFocused ? null : { kind: 'togglePlay' };

  if (key === 'ArrowLeft' || key === 'ArrowRight') {
    if (focus.controlFocused || command || e.altKey) return null;
    const step = e.shiftKey ? 5 : 1;
    return { kind: 'seek', seconds: key === 'ArrowLeft' ? -step : step };
  }

  if (key === 'Backspace' || key === 'Delete') return focus.typing ? null : { kind: 'deleteNote' };

  if (key === 'Enter') return focus.controlFocused ? null : { kind: 'rangeNote' };

  return null;
}
