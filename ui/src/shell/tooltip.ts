// A hover/focus bubble for any element: one shared bubble in the body, text set as text (never
// markup). The root's .no-tooltips class hides it (Settings → Show tooltips).
let bubble: HTMLDivElement | null = null;
let owner: HTMLElement | null = null;

function show(node: HTMLElement, text: string): void {
  if (!text) return;
  if (!bubble) {
    bubble = document.createElement('div');
    bubble.className = 'tooltip-bubble';
    bubble.setAttribute('role', 'tooltip');
    document.body.appendChild(bubble);
  }
  owner = node;
  bubble.textContent = text;
  bubble.style.visibility = 'hidden';
  bubble.style.display = '';
  const r = node.getBoundingClientRect();
  const b = bubble.getBoundingClientRect();
  const margin = 8;
  let left = r.left + r.width / 2 - b.width / 2;
  left = Math.max(margin, Math.min(left, window.innerWidth - b.width - margin));
  let top = r.bottom + 6;
  if (top + b.height > window.innerHeight - margin) top = r.top - b.height - 6;
  bubble.style.left = `${Math.round(left)}px`;
  bubble.style.top = `${Math.round(top)}px`;
  bubble.style.visibility = '';
}

function hide(node: HTMLElement): void {
  if (owner !== node || !bubble) return;
  bubble.style.display = 'none';
  owner = null;
}

export function tooltip(node: HTMLElement, text: string | null | undefined) {
  let current = text ?? '';
  const enter = () => show(node, current);
  const leave = () => hide(node);
  node.addEventListener('mouseenter', enter);
  node.addEventListener('mouseleave', leave);
  node.addEventListener('focusin', enter);
  node.addEventListener('focusout', leave);
  node.addEventListener('mousedown', leave);
  return {
    update(next: string | null | undefined) {
      current = next ?? '';
      if (owner === node && bubble) {
        if (current) bubble.textContent = current;
        else hide(node);
      }
    },
    destroy() {
      hide(node);
      node.removeEventListener('mouseenter', enter);
      node.removeEventListener('mouseleave', leave);
      node.removeEventListener('focusin', enter);
      node.removeEventListener('focusout', leave);
      node.removeEventListener('mousedown', leave);
    },
  };
}
