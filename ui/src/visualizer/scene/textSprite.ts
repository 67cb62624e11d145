// Text labels as camera-facing sprites drawn from a canvas.
import { CanvasTexture, LinearFilter, Sprite, SpriteMaterial, SRGBColorSpace } from 'three';

const PIXELS = 48; // canvas text size; the sprite's world height sets the drawn size
const LABEL_RENDER_ORDER = 10;

function fontStack(): string {
  const stack = getComputedStyle(document.documentElement).getPropertyValue('--font-ui').trim();
  return stack || 'system-ui, "Noto Sans", "Noto Sans CJK SC", sans-serif';
}

export interface TextSpriteOptions {
  color: string;
  worldHeight: number;
  weight?: number;
  shadow?: boolean;
}

export function textSprite(text: string, options: TextSpriteOptions): Sprite {
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  const font = `${options.weight ?? 600} ${PIXELS}px ${fontStack()}`;
  const pad = PIXELS * 0.3;
  let width = PIXELS * 2;
  if (ctx) {
    ctx.font = font;
    width = Math.ceil(ctx.measureText(text).width + pad * 2);
  }
  canvas.width = Math.max(8, Math.min(width, 1024));
  canvas.height = Math.ceil(PIXELS * 1.5);
  if (ctx) {
    ctx.font = font;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    if (options.shadow) {
      ctx.shadowColor = 'rgba(0, 0, 0, 0.75)';
      ctx.shadowBlur = PIXELS * 0.2;
    }
    ctx.fillStyle = options.color;
    ctx.fillText(text, canvas.width / 2, canvas.height / 2, canvas.width - pad);
  }
  const texture = new CanvasTexture(canvas);
  texture.colorSpace = SRGBColorSpace;
  texture.minFilter = LinearFilter;
  texture.generateMipmaps = false;
  // Drawn last and over everything: a label half hidden by the screen or the head reads as garbage.
  const sprite = new Sprite(new SpriteMaterial({ map: texture, transparent: true, depthWrite: false, depthTest: false }));
  sprite.renderOrder = LABEL_RENDER_ORDER;
  const baseScale: [number, number] = [(options.worldHeight * canvas.width) / canvas.height, options.worldHeight];
  sprite.scale.set(baseScale[0], baseScale[1], 1);
  sprite.userData.baseScale = baseScale;
  return sprite;
}

// Keeps the on-screen size steady: `factor` from labelScale().
export function scaleSprite(sprite: Sprite, factor: number): void {
  const [w, h] = sprite.userData.baseScale as [number, number];
  sprite.scale.set(w * factor, h * factor, 1);
}
