// The 3D view: renderer, camera, orbit controls, the fixed scene and the moving objects,
// driven by the playback clock on every animation frame.
import {
  Color,
  DirectionalLight,
  HemisphereLight,
  PerspectiveCamera,
  Scene,
  Timer,
  Vector3,
  WebGLRenderer,
  type Group,
  type Sprite,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { PositionClock } from '../clock';
import { labelScale } from '../labels';
import type { VisualData } from '../visualData';
import { disposeTree } from './dispose';
import { loadHead, type HeadKind } from './head';
import { ObjectLayer } from './objects';
import { isSoftwareRenderer } from './renderQuality';
import { buildRoom } from './room';
import { buildSpeakers } from './speakers';
import { scaleSprite } from './textSprite';

const CAMERA_START = new Vector3(-2.3, 2.2, 2.3);
const CAMERA_TARGET = new Vector3(0, 0.35, 0);

export class VisualizerScene {
  readonly clock = new PositionClock();
  private readonly renderer: WebGLRenderer;
  private readonly scene = new Scene();
  private readonly camera = new PerspectiveCamera(42, 1, 0.1, 100);
  private readonly controls: OrbitControls;
  private readonly timer = new Timer();
  private readonly fixedLabels: Sprite[] = [];
  private readonly initialDistance = CAMERA_START.distanceTo(CAMERA_TARGET);
  private readonly resizeObserver: ResizeObserver;
  private objects: ObjectLayer | null = null;
  private head: Group | null = null;
  private labelsVisible = false;
  private restartTrails = true;
  private frameId = 0;
  private disposed = false;
  headKind: HeadKind | null = null;
  frames = 0; // rendered frames, for the frame-rate readout

  constructor(private readonly host: HTMLElement) {
    this.renderer = new WebGLRenderer({ antialias: !isSoftwareRenderer(), preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    this.renderer.domElement.setAttribute('aria-hidden', 'true');
    host.appendChild(this.renderer.domElement);

    this.scene.background = new Color(0x24292c);
    this.camera.position.copy(CAMERA_START);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.target.copy(CAMERA_TARGET);
    this.controls.enableDamping = true;
    this.controls.dampingFactor = 0.08;
    this.controls.update();

    const sun = new DirectionalLight(0xffffff, 0.8);
    sun.position.set(2.4, 3.4, 2);
    this.scene.add(new HemisphereLight(0xbcd4ec, 0x3a3530, 0.7), sun, buildRoom());
    const speakers = buildSpeakers();
    this.scene.add(speakers);
    speakers.traverse((node) => {
      if ((node as Sprite).isSprite) this.fixedLabels.push(node as Sprite);
    });

    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(host);
    this.resize();
    this.timer.connect(document);
    this.frameId = requestAnimationFrame(this.frame);
  }

  async loadHead(url?: string): Promise<HeadKind> {
    const { head, kind } = await loadHead(url);
    if (this.disposed) {
      disposeTree(head);
      return kind;
    }
    this.head = head;
    this.headKind = kind;
    this.scene.add(head);
    return kind;
  }

  setData(data: VisualData | null): void {
    if (this.objects) disposeTree(this.objects.group);
    this.objects = data ? new ObjectLayer(data) : null;
    if (!this.objects) return;
    this.objects.setLabelsVisible(this.labelsVisible);
    this.scene.add(this.objects.group);
    this.restartTrails = true;
  }

  setLabelsVisible(visible: boolean): void {
    this.labelsVisible = visible;
    this.objects?.setLabelsVisible(visible);
  }

  restartTrailsNextFrame(): void {
    this.restartTrails = true;
  }

  dispose(): void {
    this.disposed = true;
    cancelAnimationFrame(this.frameId);
    this.resizeObserver.disconnect();
    this.timer.dispose();
    this.controls.dispose();
    for (const child of [...this.scene.children]) disposeTree(child);
    this.objects = null;
    this.head = null;
    this.renderer.dispose();
    this.renderer.forceContextLoss();
    this.renderer.domElement.remove();
  }

  private resize(): void {
    const width = Math.max(1, this.host.clientWidth);
    const height = Math.max(1, this.host.clientHeight);
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
  }

  private readonly frame = (timestamp: number): void => {
    if (this.disposed) return;
    this.frameId = requestAnimationFrame(this.frame);
    this.timer.update(timestamp);
    const elapsed = this.timer.getDelta();
    if (document.hidden) return;
    this.clock.advance(elapsed);
    this.controls.update();
    if (this.objects) {
      this.objects.update(this.clock.time, this.restartTrails);
      this.restartTrails = false;
      if (this.labelsVisible) this.scaleLabels(this.objects.labels);
    }
    this.scaleLabels(this.fixedLabels);
    this.renderer.render(this.scene, this.camera);
    this.frames++;
  };

  private scaleLabels(labels: readonly Sprite[]): void {
    for (const label of labels) {
      scaleSprite(label, labelScale(label.position.distanceTo(this.camera.position), this.initialDistance));
    }
  }
}
