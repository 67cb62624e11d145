// The ADM objects: one instanced sphere each, a fading trail of recent positions and a label.
import {
  BufferAttribute,
  BufferGeometry,
  Color,
  DynamicDrawUsage,
  Group,
  InstancedMesh,
  LineBasicMaterial,
  LineSegments,
  Matrix4,
  MeshStandardMaterial,
  SphereGeometry,
  type Sprite,
} from 'three';
import { objectLabel } from '../labels';
import { admToScene } from '../mapping';
import { locateKeyframes, objectPosition, type VisualData } from '../visualData';
import { textSprite } from './textSprite';

export const TRAIL_POINTS = 128;
const SEGMENTS = TRAIL_POINTS - 1;
const FLOATS_PER_TRAIL = SEGMENTS * 6; // two points per segment
const OBJECT_COLOR = new Color(0x33cc33);
const LABEL_LIFT = 0.16;

export class ObjectLayer {
  readonly group = new Group();
  readonly labels: Sprite[] = [];
  private readonly spheres: InstancedMesh;
  private readonly trailPositions: Float32Array;
  private readonly trailAttribute: BufferAttribute;
  private readonly matrix = new Matrix4();
  private readonly adm = new Float32Array(3);

  constructor(private readonly data: VisualData) {
    const count = data.objects.length;
    this.group.name = 'objects';
    this.spheres = new InstancedMesh(
      new SphereGeometry(0.0315, 12, 8),
      new MeshStandardMaterial({ color: OBJECT_COLOR, emissive: OBJECT_COLOR, emissiveIntensity: 0.35, roughness: 0.5 }),
      count,
    );
    this.spheres.instanceMatrix.setUsage(DynamicDrawUsage);
    this.spheres.frustumCulled = false;

    this.trailPositions = new Float32Array(count * FLOATS_PER_TRAIL);
    this.trailAttribute = new BufferAttribute(this.trailPositions, 3).setUsage(DynamicDrawUsage);
    const geometry = new BufferGeometry();
    geometry.setAttribute('position', this.trailAttribute);
    geometry.setAttribute('color', new BufferAttribute(trailColors(count), 3));
    const trails = new LineSegments(geometry, new LineBasicMaterial({ vertexColors: true, transparent: true, opacity: 0.425, depthWrite: false }));
    trails.frustumCulled = false;

    this.group.add(trails, this.spheres);
    for (const object of data.objects) {
      const label = textSprite(objectLabel(object), { color: '#ffffff', worldHeight: 0.075, shadow: true });
      this.labels.push(label);
      this.group.add(label);
    }
  }

  get count(): number {
    return this.data.objects.length;
  }

  setLabelsVisible(visible: boolean): void {
    for (const label of this.labels) label.visible = visible;
  }

  // Moves every object to its place at `time`; the trail takes one step (or restarts).
  update(time: number, restartTrails: boolean): void {
    const span = locateKeyframes(this.data.times, time);
    const positions = this.trailPositions;
    for (let j = 0; j < this.count; j++) {
      objectPosition(this.data, span, j, this.adm);
      const [x, y, z] = admToScene(this.adm[0], this.adm[1], this.adm[2]);
      this.matrix.makeTranslation(x, y, z);
      this.spheres.setMatrixAt(j, this.matrix);
      this.labels[j].position.set(x, y + LABEL_LIFT, z);

      const base = j * FLOATS_PER_TRAIL;
      if (restartTrails) {
        for (let i = 0; i < SEGMENTS * 2; i++) positions.set([x, y, z], base + i * 3);
        continue;
      }
      // Drop the oldest segment; the newest runs from the last point to the new one.
      positions.copyWithin(base, base + 6, base + FLOATS_PER_TRAIL);
      const last = base + FLOATS_PER_TRAIL - 6;
      positions[last] = positions[last - 3];
      positions[last + 1] = positions[last - 2];
      positions[last + 2] = positions[last - 1];
      positions[last + 3] = x;
      positions[last + 4] = y;
      positions[last + 5] = z;
    }
    this.spheres.instanceMatrix.needsUpdate = true;
    this.trailAttribute.needsUpdate = true;
  }
}

// Black at the oldest end, the object colour at the newest.
function trailColors(count: number): Float32Array {
  const one = new Float32Array(FLOATS_PER_TRAIL);
  for (let s = 0; s < SEGMENTS; s++) {
    for (let end = 0; end < 2; end++) {
      const f = (s + end) / SEGMENTS;
      one.set([OBJECT_COLOR.r * f, OBJECT_COLOR.g * f, OBJECT_COLOR.b * f], (s * 2 + end) * 3);
    }
  }
  const colors = new Float32Array(count * FLOATS_PER_TRAIL);
  for (let j = 0; j < count; j++) colors.set(one, j * FLOATS_PER_TRAIL);
  return colors;
}
