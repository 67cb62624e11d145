import { describe, expect, it } from 'vitest';
import { chooseAnchor, easeOutCubic, nextZoom, scrollForAnchor, zoomAt, ZOOM_STEPS } from './zoom';

describe('zoom steps', () => {
  it('walks the steps both ways and stops at the ends', () => {
    const up: number[] = [];
    let z = 100;
    for (let i = 0; i < 8; i++) up.push((z = nextZoom(z, 1)));
    expect(up).toEqual([150, 200, 300, 400, 600, 800, 800, 800]);
    expect(nextZoom(150, -1)).toBe(100);
    expect(nextZoom(100, -1)).toBe(100);
  });

  it('snaps a value between steps to the neighbouring step', () => {
    expect(nextZoom(250, 1)).toBe(300);
    expect(nextZoom(250, -1)).toBe(200);
    expect(ZOOM_STEPS).toContain(nextZoom(123.4, 1));
  });
});

describe('zoom easing', () => {
  it('is an ease-out cubic over 180 ms', () => {
    expect(easeOutCubic(0)).toBe(0);
    expect(easeOutCubic(0.5)).toBeCloseTo(0.875, 12);
    expect(easeOutCubic(1)).toBe(1);
    expect(zoomAt(100, 200, 0)).toBe(100);
    expect(zoomAt(100, 200, 90)).toBeCloseTo(187.5, 9);
    expect(zoomAt(100, 200, 180)).toBe(200);
    expect(zoomAt(100, 200, 500)).toBe(200);
  });
});

describe('zoom anchor', () => {
  it('keeps the anchored time at the same screen position', () => {
    // 60 s file, view 1000 px; anchor 30 s at x = 500 → track 2000 px scrolls by 500
    expect(scrollForAnchor(30, 60, 2000, 1000, 500)).toBe(500);
    // clamped at both ends
    expect(scrollForAnchor(0, 60, 2000, 1000, 500)).toBe(0);
    expect(scrollForAnchor(60, 60, 2000, 1000, 0)).toBe(1000);
  });

  it('anchors on a visible playhead, else the middle of the view', () => {
    expect(chooseAnchor(10, 60, 2000, 1000, 0)).toEqual({ time: 10, x: (10 / 60) * 2000 });
    const a = chooseAnchor(50, 60, 2000, 1000, 0); // playhead off screen at 1666 px
    expect(a.x).toBe(500);
    expect(a.time).toBeCloseTo(15, 9);
  });
});
