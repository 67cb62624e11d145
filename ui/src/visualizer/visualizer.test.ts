import { describe, expect, it } from 'vitest';
import { PositionClock } from './clock';
import { labelScale, labelsShown, objectLabel } from './labels';
import { admToScene, FRONT_WALL_Z, SPEAKERS, speakerPoint } from './mapping';
import { locateKeyframes, objectPosition, parseVisualData } from './visualData';

describe('ADM to scene mapping', () => {
  it('draws an object at (-1, 1, 0) on the front-left speaker, at the screen wall', () => {
    const left = SPEAKERS.find((s) => s.label === 'L')!;
    expect(admToScene(-1, 1, 0)).toEqual(speakerPoint(left));
    expect(speakerPoint(left)).toEqual([-1, 0, FRONT_WALL_Z]);
    expect(FRONT_WALL_Z).toBe(-1);
  });

  // Render-plan slot positions (where the engine sends an object at that position).
  it.each([
    ['R', [1, 1, 0]],
    ['C', [0, 1, 0]],
    ['Ls', [-1, 0, 0]],
    ['Rrs', [1, -1, 0]],
    ['Ltf', [-1, 1, 1]],
    ['Rtr', [1, -1, 1]],
  ] as const)('an object panned to %s is drawn on it', (label, [x, y, z]) => {
    const speaker = SPEAKERS.find((s) => s.label === label)!;
    expect(admToScene(x, y, z)).toEqual(speakerPoint(speaker));
  });

  it('puts front speakers at the front wall, rear ones at the back, tops at ear height + 1', () => {
    for (const s of SPEAKERS) {
      const [, height, depth] = speakerPoint(s);
      if (s.group === 'front' || s.group === 'lfe') expect(depth).toBe(-1);
      if (s.group === 'rear') expect(depth).toBe(1);
      expect(height).toBe(s.group === 'top' ? 1 : 0);
    }
  });
});

describe('labels', () => {
  it('names an object by its name, else by "#" and its track', () => {
    expect(objectLabel({ name: 'Dialog', track_index: 3 })).toBe('Dialog');
    expect(objectLabel({ name: '  ', track_index: 11 })).toBe('#11');
  });

  it.each([
    [null, 16, true],
    [null, 17, false],
    [null, 20, false],
    [true, 128, true],
    [false, 1, false],
  ])('stored %s with %i objects shows labels: %s', (stored, count, shown) => {
    expect(labelsShown(stored, count)).toBe(shown);
  });

  it('scales with distance relative to the first view, clamped', () => {
    expect(labelScale(3.9, 3.9)).toBe(1);
    expect(labelScale(1, 4)).toBe(0.55);
    expect(labelScale(20, 4)).toBe(1.6);
    expect(labelScale(5, 4)).toBeCloseTo(1.25);
  });
});

describe('position clock', () => {
  it('snaps while paused and on a large difference, corrects small drift smoothly', () => {
    const clock = new PositionClock();
    expect(clock.sync({ position: 2, duration: 10 }, false)).toBe(true);
    expect(clock.time).toBe(2);
    clock.advance(0.05);
    expect(clock.time).toBe(2); // paused: no motion

    clock.sync({ position: 2.2, duration: 10 }, true); // 0.2 s apart: kept as correction
    expect(clock.time).toBe(2);
    expect(clock.correction).toBeCloseTo(0.2);
    clock.advance(0.016);
    expect(clock.time).toBeCloseTo(2 + 0.016 + 0.12 * 0.2);
    expect(clock.correction).toBeCloseTo(0.2 * 0.88);

    expect(clock.sync({ position: 7, duration: 10 }, true)).toBe(true); // a seek
    expect(clock.time).toBe(7);
    expect(clock.correction).toBe(0);
  });

  it('caps a long frame at 0.1 s and never runs past the end', () => {
    const clock = new PositionClock();
    clock.sync({ position: 0, duration: 1 }, true);
    clock.advance(5);
    expect(clock.time).toBeCloseTo(0.1);
    for (let i = 0; i < 30; i++) clock.advance(0.1);
    expect(clock.time).toBe(1);
  });

  it('keeps its time when the player reports nothing', () => {
    const clock = new PositionClock();
    clock.sync({ position: 3, duration: 4 }, false);
    expect(clock.sync(null, false)).toBe(false);
    expect(clock.time).toBe(3);
  });
});

describe('visual data', () => {
  const sweep = {
    objects: [
      { track_index: 1, name: 'Sweep' },
      { track_index: 2, name: '' },
    ],
    bed_channels: [],
    keyframe_times: [0, 1, 3],
    positions: [-1, 1, 0, 0, 0, 0.5, 0, 1, 0, 0, 0, 0.5, 1, 1, 0, 0, 0, 0.5],
    is_dynamic: true,
  };

  it('interpolates between the keyframes around the time, holding before and after', () => {
    const data = parseVisualData(sweep)!;
    const out = [0, 0, 0];
    const at = (t: number) => {
      objectPosition(data, locateKeyframes(data.times, t), 0, out);
      return [...out];
    };
    expect(at(-1)).toEqual([-1, 1, 0]);
    expect(at(0.5)).toEqual([-0.5, 1, 0]);
    expect(at(1)).toEqual([0, 1, 0]);
    expect(at(2)).toEqual([0.5, 1, 0]);
    expect(at(99)).toEqual([1, 1, 0]);
    objectPosition(data, locateKeyframes(data.times, 2), 1, out);
    expect(out).toEqual([0, 0, 0.5]);
  });

  it('holds a single keyframe for the whole file', () => {
    const data = parseVisualData({ objects: [{ track_index: 4, name: 'x' }], keyframe_times: [0], positions: [0.3, -0.2, 0.7] })!;
    const out = [0, 0, 0];
    for (const t of [0, 5, 1e6]) {
      objectPosition(data, locateKeyframes(data.times, t), 0, out);
      expect(out[0]).toBeCloseTo(0.3);
      expect(out[2]).toBeCloseTo(0.7);
    }
  });

  it('finds the right span among many keyframes', () => {
    const times = Float64Array.from({ length: 1001 }, (_, i) => i * 0.05);
    expect(locateKeyframes(times, 12.34)).toMatchObject({ from: 246, to: 247 });
    expect(locateKeyframes(times, 12.34).fraction).toBeCloseTo(0.8);
  });

  it.each([
    ['null', null],
    ['no objects', { objects: [], keyframe_times: [0], positions: [] }],
    ['not a record', [1, 2, 3]],
  ])('has nothing to draw for %s', (_, raw) => {
    expect(parseVisualData(raw)).toBeNull();
  });

  it('trims keyframes that fall back in time or lack positions, and zeroes bad numbers', () => {
    const data = parseVisualData({
      objects: [{ track_index: 1, name: 'a' }],
      keyframe_times: [0, 1, 0.5, 2],
      positions: [0, 'x', 0, 1, 1, 1],
    })!;
    expect([...data.times]).toEqual([0, 1]);
    expect([...data.positions]).toEqual([0, 0, 0, 1, 1, 1]);
    const short = parseVisualData({ objects: [{ track_index: 1, name: 'a' }], keyframe_times: [0, 1], positions: [] })!;
    expect([...short.times]).toEqual([0]);
    expect([...short.positions]).toEqual([0, 0, 0]);
  });
});
