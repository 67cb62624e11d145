// The player's object data for the 3D view, checked, and the object positions at a time.
export interface VisualObject {
  track_index: number;
  name: string;
}

export interface VisualData {
  objects: VisualObject[];
  times: Float64Array; // keyframe times, seconds, ascending
  positions: Float32Array; // ADM x, y, z of object j at keyframe k at (k × count + j) × 3
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

// Null when there is nothing to draw. Damaged parts are trimmed rather than trusted: keyframes
// must rise and every kept keyframe needs a full set of positions.
export function parseVisualData(raw: unknown): VisualData | null {
  if (!isRecord(raw) || !Array.isArray(raw.objects) || raw.objects.length === 0) return null;
  const objects: VisualObject[] = raw.objects.map((o, i) => {
    const record = isRecord(o) ? o : {};
    return {
      track_index: Math.trunc(finiteOr(record.track_index, i + 1)),
      name: typeof record.name === 'string' ? record.name : '',
    };
  });
  const rawTimes = Array.isArray(raw.keyframe_times) ? raw.keyframe_times : [];
  const rawPositions = Array.isArray(raw.positions) ? raw.positions : [];
  const stride = objects.length * 3;
  const times: number[] = [];
  for (const t of rawTimes) {
    if (typeof t !== 'number' || !Number.isFinite(t)) break;
    if (times.length > 0 && t <= times[times.length - 1]) break;
    if ((times.length + 1) * stride > rawPositions.length) break;
    times.push(t);
  }
  if (times.length === 0) times.push(0);
  const positions = new Float32Array(times.length * stride);
  for (let i = 0; i < positions.length; i++) positions[i] = finiteOr(rawPositions[i], 0);
  return { objects, times: Float64Array.from(times), positions };
}

export interface KeyframeSpan {
  from: number; // keyframe index
  to: number;
  fraction: number; // 0 … 1 from `from` to `to`
}

// The two keyframes around `time` (the first before it starts, the last after it ends).
export function locateKeyframes(times: Float64Array, time: number): KeyframeSpan {
  const last = times.length - 1;
  if (last <= 0 || !(time > times[0])) return { from: 0, to: 0, fraction: 0 };
  if (time >= times[last]) return { from: last, to: last, fraction: 0 };
  let lo = 0;
  let hi = last; // times[lo] < time < times[hi] after the loop
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (times[mid] <= time) lo = mid;
    else hi = mid;
  }
  return { from: lo, to: hi, fraction: (time - times[lo]) / (times[hi] - times[lo]) };
}

// Writes the ADM position of object `index` within `span` into out[0..2].
export function objectPosition(data: VisualData, span: KeyframeSpan, index: number, out: Float32Array | number[]): void {
  const stride = data.objects.length * 3;
  const a = span.from * stride + index * 3;
  const b = span.to * stride + index * 3;
  const f = span.fraction;
  for (let axis = 0; axis < 3; axis++) {
    const pa = data.positions[a + axis];
    out[axis] = pa + (data.positions[b + axis] - pa) * f;
  }
}
