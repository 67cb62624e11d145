// Timeline zoom: the steps, the ease-out animation and the anchor that stays put on screen.
import { player } from './stores/player.svelte';

export const ZOOM_STEPS = [100, 150, 200, 300, 400, 600, 800] as const;
export const ZOOM_ANIMATION_MS = 180;

// The step after `current` in direction `dir`; a value between steps snaps to the next one.
export function nextZoom(current: number, dir: 1 | -1): number {
  if (dir > 0) return ZOOM_STEPS.find((s) => s > current + 1e-9) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i] < current - 1e-9) return ZOOM_STEPS[i];
  return ZOOM_STEPS[0];
}

export const easeOutCubic = (p: number): number => 1 - Math.pow(1 - Math.min(1, Math.max(0, p)), 3);

export function zoomAt(from: number, to: number, elapsedMs: number, durationMs = ZOOM_ANIMATION_MS): number {
  if (durationMs <= 0 || elapsedMs >= durationMs) return to;
  return from + (to - from) * easeOutCubic(elapsedMs / durationMs);
}

// Scroll offset that puts `anchorTime` at `anchorX` (pixels from the view's left edge).
export function scrollForAnchor(
  anchorTime: number,
  duration: number,
  trackWidth: number,
  viewWidth: number,
  anchorX: number,
): number {
  const d = Math.max(duration, 0.1);
  const wanted = (anchorTime / d) * trackWidth - anchorX;
  return Math.min(Math.max(0, wanted), Math.max(0, trackWidth - viewWidth));
}

// The playhead when it is on screen, else the time in the middle of the view.
export function chooseAnchor(
  playhead: number,
  duration: number,
  trackWidth: number,
  viewWidth: number,
  scrollLeft: number,
): { time: number; x: number } {
  const d = Math.max(duration, 0.1);
  const playheadX = (playhead / d) * trackWidth - scrollLeft;
  if (playheadX >= 0 && playheadX <= viewWidth) return { time: playhead, x: playheadX };
  const x = viewWidth / 2;
  return { time: ((scrollLeft + x) / Math.max(trackWidth, 1)) * d, x };
}

// The scrolling element of the timeline registers itself so zoom keeps its anchor.
let viewport: HTMLElement | null = null;
export function attachZoomViewport(el: HTMLElement | null): void {
  viewport = el;
}

let frame = 0;

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function setZoom(target: number): void {
  player.zoomTarget = target;
  const from = player.zoom;
  if (typeof cancelAnimationFrame === 'function' && frame) cancelAnimationFrame(frame);
  frame = 0;
  const view = viewport;
  const viewWidth = view?.clientWidth ?? 0;
  const anchor = view
    ? chooseAnchor(player.playhead, player.duration, (viewWidth * from) / 100, viewWidth, view.scrollLeft)
    : null;
  const apply = (zoom: number) => {
    player.zoom = zoom;
    if (view && anchor) {
      const trackWidth = (viewWidth * zoom) / 100;
      // The track grows in the same frame; set its width first so the scroll is not clamped.
      const track = view.firstElementChild as HTMLElement | null;
      if (track) track.style.width = `${zoom}%`;
      view.scrollLeft = scrollForAnchor(anchor.time, player.duration, trackWidth, viewWidth, anchor.x);
    }
  };
  if (from === target || prefersReducedMotion() || typeof requestAnimationFrame !== 'function') {
    apply(target);
    return;
  }
  const start = performance.now();
  const tick = (now: number) => {
    const elapsed = now - start;
    apply(zoomAt(from, target, elapsed));
    frame = elapsed < ZOOM_ANIMATION_MS ? requestAnimationFrame(tick) : 0;
  };
  frame = requestAnimationFrame(tick);
}

export function zoomStep(dir: 1 | -1): void {
  setZoom(nextZoom(player.zoomTarget, dir));
}

export function zoomReset(): void {
  setZoom(100);
}
