// The room: outline, faint walls, a tinted upper half, floor grids and the screen on the front wall.
import {
  AdditiveBlending,
  BoxGeometry,
  BufferGeometry,
  CanvasTexture,
  Color,
  EdgesGeometry,
  Float32BufferAttribute,
  GridHelper,
  Group,
  LineBasicMaterial,
  LineLoop,
  LineSegments,
  Mesh,
  MeshBasicMaterial,
  PlaneGeometry,
  type Material,
} from 'three';
import { FRONT_WALL_Z, ROOM } from '../mapping';

export const SCREEN = { width: 1.2, height: 0.605 } as const;
const SCREEN_BOTTOM = 0.45 * (ROOM.height - SCREEN.height);
const ACCENT = 0x35d0e0;

function floorGrid(divisions: number, opacity: number): GridHelper {
  const grid = new GridHelper(ROOM.width, divisions, 0x8fa3ad, 0x8fa3ad);
  const material = grid.material as Material;
  material.transparent = true;
  material.opacity = opacity;
  material.depthWrite = false;
  grid.position.y = 0.001;
  return grid;
}

function rectangle(width: number, height: number, color: number, opacity: number): LineLoop {
  const w = width / 2;
  const h = height / 2;
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new Float32BufferAttribute([-w, -h, 0, w, -h, 0, w, h, 0, -w, h, 0], 3));
  return new LineLoop(geometry, new LineBasicMaterial({ color, transparent: opacity < 1, opacity }));
}

// A soft halo: a radial-ish falloff drawn once on a small canvas.
function glowTexture(): CanvasTexture {
  const canvas = document.createElement('canvas');
  canvas.width = 128;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  if (ctx) {
    const gradient = ctx.createRadialGradient(64, 32, 8, 64, 32, 64);
    gradient.addColorStop(0, 'rgba(53, 208, 224, 0.55)');
    gradient.addColorStop(0.6, 'rgba(53, 208, 224, 0.16)');
    gradient.addColorStop(1, 'rgba(53, 208, 224, 0)');
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, 128, 64);
  }
  return new CanvasTexture(canvas);
}

function screen(): Group {
  const group = new Group();
  const centreY = SCREEN_BOTTOM + SCREEN.height / 2;
  const surface = new Mesh(new PlaneGeometry(SCREEN.width, SCREEN.height), new MeshBasicMaterial({ color: 0xf4f7f9 }));
  const frame = rectangle(SCREEN.width + 0.02, SCREEN.height + 0.02, ACCENT, 1);
  const glow = new Mesh(
    new PlaneGeometry(SCREEN.width * 1.5, SCREEN.height * 1.7),
    new MeshBasicMaterial({ map: glowTexture(), transparent: true, blending: AdditiveBlending, depthWrite: false }),
  );
  glow.position.z = -0.002;
  frame.position.z = 0.002;
  group.add(glow, surface, frame);
  group.position.set(0, centreY, FRONT_WALL_Z + 0.004);
  return group;
}

// The screen-top line carried round all four walls.
function screenLine(): LineSegments {
  const w = ROOM.width / 2;
  const d = ROOM.depth / 2;
  const y = SCREEN.height;
  const corners = [
    [-w, y, -d],
    [w, y, -d],
    [w, y, d],
    [-w, y, d],
  ];
  const points: number[] = [];
  for (let i = 0; i < 4; i++) points.push(...corners[i], ...corners[(i + 1) % 4]);
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new Float32BufferAttribute(points, 3));
  return new LineSegments(geometry, new LineBasicMaterial({ color: ACCENT, transparent: true, opacity: 0.6 }));
}

// The inside faces of the walls and floor, and the tinted upper half, are pre-blended over the
// background and drawn opaque: the same look as see-through faces without blending most of
// the window's pixels every frame, which software WebGL cannot afford at 60 frames per second.
const BACKGROUND = new Color(0x24292c);
const WALL = BACKGROUND.clone().lerp(new Color(0x8fa3ad), 0.1);
const UPPER_WALL = WALL.clone().lerp(new Color(0xa4b6bf), 0.06);

function quad(points: number[][], color: Color, into: { positions: number[]; colors: number[] }): void {
  const [a, b, c, d] = points;
  for (const p of [a, b, c, a, c, d]) {
    into.positions.push(...p);
    into.colors.push(color.r, color.g, color.b);
  }
}

// Faces wound to face into the room: from outside one sees through the near walls to the far ones.
function shell(): Mesh {
  const w = ROOM.width / 2;
  const d = ROOM.depth / 2;
  const mid = ROOM.height / 2;
  const top = ROOM.height;
  const faces = { positions: [] as number[], colors: [] as number[] };
  quad([[-w, 0, -d], [-w, 0, d], [w, 0, d], [w, 0, -d]], WALL, faces); // floor
  quad([[-w, top, -d], [w, top, -d], [w, top, d], [-w, top, d]], UPPER_WALL, faces); // ceiling
  for (const [y0, y1, color] of [
    [0, mid, WALL],
    [mid, top, UPPER_WALL],
  ] as const) {
    quad([[-w, y0, -d], [w, y0, -d], [w, y1, -d], [-w, y1, -d]], color, faces); // front
    quad([[w, y0, d], [-w, y0, d], [-w, y1, d], [w, y1, d]], color, faces); // back
    quad([[-w, y0, d], [-w, y0, -d], [-w, y1, -d], [-w, y1, d]], color, faces); // left
    quad([[w, y0, -d], [w, y0, d], [w, y1, d], [w, y1, -d]], color, faces); // right
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new Float32BufferAttribute(faces.positions, 3));
  geometry.setAttribute('color', new Float32BufferAttribute(faces.colors, 3));
  // Pushed back a little in depth so the outline and lines lying on the walls stay in front.
  const material = new MeshBasicMaterial({ vertexColors: true, polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1 });
  return new Mesh(geometry, material);
}

export function buildRoom(): Group {
  const room = new Group();
  room.name = 'room';
  const outline = new LineSegments(
    new EdgesGeometry(new BoxGeometry(ROOM.width, ROOM.height, ROOM.depth)),
    new LineBasicMaterial({ color: 0xa0b4c3, transparent: true, opacity: 0.4 }),
  );
  outline.position.y = ROOM.height / 2;
  room.add(shell(), outline, floorGrid(4, 0.28), floorGrid(20, 0.12), screen(), screenLine());
  return room;
}
