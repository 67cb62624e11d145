// Key handling shared by the note editor and the general note: Shift+Enter continues a list,
// nothing happens while an input method is composing.
import { continueList } from './listContinuation';

export function continueListIn(area: HTMLTextAreaElement, apply: (value: string) => void): void {
  const edit = continueList(area.value, area.selectionStart, area.selectionEnd);
  apply(edit.value);
  area.value = edit.value;
  area.setSelectionRange(edit.caret, edit.caret);
}

export const composing = (e: KeyboardEvent): boolean => e.isComposing || e.keyCode === 229;
