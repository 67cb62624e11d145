// Shift+Enter inside a list line: continue the list ("1." → "2.", "-" and "*" repeat), or end it
// when the current item is empty. Any other line gets a plain line break.
export interface Edit {
  value: string;
  caret: number;
}

const MARKER = /^(\s*)(?:(\d+)\.|([-*])) (.*)$/;

export function continueList(value: string, selStart: number, selEnd: number = selStart): Edit {
  const lineStart = value.lastIndexOf('\n', selStart - 1) + 1;
  const before = value.slice(lineStart, selStart);
  const after = value.slice(selEnd);
  const m = MARKER.exec(before);
  if (m) {
    const [, indent, num, bullet, rest] = m;
    if (rest.trim() === '') {
      const head = value.slice(0, lineStart) + '\n';
      return { value: head + after, caret: head.length };
    }
    const marker = num !== undefined ? `${Number(num) + 1}.` : bullet;
    const head = `${value.slice(0, selStart)}\n${indent}${marker} `;
    return { value: head + after, caret: head.length };
  }
  const head = `${value.slice(0, selStart)}\n`;
  return { value: head + after, caret: head.length };
}
