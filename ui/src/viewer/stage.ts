// The viewer's 3D stage: renderer, camera and controls, key light and
// image-based light, floor, grid and turntable, post effects, display modes
// and channel views, material slots, the mirror floor, animation, captures
// and the path-traced Beauty mode.
// It draws on demand (after a change, while something moves) from one
// animation-frame loop that it owns and stops in `dispose`.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js';
import { RenderPass } from 'three/examples/jsm/postprocessing/RenderPass.js';
import { GTAOPass } from 'three/examples/jsm/postprocessing/GTAOPass.js';
import { UnrealBloomPass } from 'three/examples/jsm/postprocessing/UnrealBloomPass.js';
import { BokehPass } from 'three/examples/jsm/postprocessing/BokehPass.js';
import { SMAAPass } from 'three/examples/jsm/postprocessing/SMAAPass.js';
import { OutputPass } from 'three/examples/jsm/postprocessing/OutputPass.js';
import { RectAreaLightUniformsLib } from 'three/examples/jsm/lights/RectAreaLightUniformsLib.js';
import type { Reflector } from 'three/examples/jsm/objects/Reflector.js';
import { Beauty, beautyCanRun } from './beauty';
import { applyChannel } from './channel_view';
import { applyDisplayMode, clearLines, resizeLines } from './display_modes';
import { environment, releaseEnvironments } from './environment';
import { frameModel } from './framing';
import { loadFloorProp } from './loaders';
import { ModelSlots, SlotTextures } from './material_slots';
import { makeMirrorFloor } from './mirror_floor';
import type { SlotPlan } from './slot_config';
import {
  captureSize, RADIAL_BACKDROP, stagePixelRatio, toneCurve, type Chrome, type DisplayMode, type ViewChannel,
} from './stage_rules';
import type { ViewerSettings } from './viewer_settings';

export interface StageEvents {
  onContextLost?: () => void;
  onSamples?: (samples: number | null) => void;
  onPlayhead?: (seconds: number) => void;
  onEnvError?: (message: string | null) => void;
}

const KEY_LIGHT = new THREE.Vector3(1, 1, 1).normalize().multiplyScalar(5);

function radialBackdrop(): THREE.CanvasTexture {
  const canvas = document.createElement('canvas');
  canvas.width = 512;
  canvas.height = 512;
  const g = canvas.getContext('2d')!;
  const { centreX, centreY, stops } = RADIAL_BACKDROP;
  const grad = g.createRadialGradient(512 * centreX, 512 * centreY, 0, 512 * centreX, 512 * centreY, 512 * Math.hypot(0.5, 0.62));
  for (const [at, colour] of stops) grad.addColorStop(at, colour);
  g.fillStyle = grad;
  g.fillRect(0, 0, 512, 512);
  const t = new THREE.CanvasTexture(canvas);
  t.colorSpace = THREE.SRGBColorSpace;
  return t;
}

export class ViewerStage {
  readonly renderer: THREE.WebGLRenderer;
  readonly scene = new THREE.Scene();
  readonly camera = new THREE.PerspectiveCamera(35, 1, 0.01, 100);
  readonly controls: OrbitControls;
  private composer: EffectComposer;
  private passes: { ao: GTAOPass; bloom: UnrealBloomPass; dof: BokehPass; aa: SMAAPass };
  private key = new THREE.DirectionalLight(0xffffff, 1.4);
  private softbox: THREE.RectAreaLight;
  private grid: THREE.GridHelper;
  private shadowFloor: THREE.Mesh<THREE.CircleGeometry, THREE.ShadowMaterial>;
  private prop: THREE.Object3D | null = null;
  private mirror: Reflector | null = null;
  private slots: ModelSlots | null = null;
  private slotTextures: SlotTextures | null = null;
  private propName = '';
  private model: THREE.Object3D | null = null;
  private radius = 1;
  private bottom = 0;
  private mixer: THREE.AnimationMixer | null = null;
  private clips: THREE.AnimationClip[] = [];
  private action: THREE.AnimationAction | null = null;
  private clock = new THREE.Clock();
  private frame = 0;
  private dirty = true;
  private disposed = false;
  private beauty: Beauty | null = null;
  private beautyStarting = false;
  private viewChanged = false;
  private radial: THREE.CanvasTexture | null = null;
  private envId = '';
  private envGain = 1;
  private resize: ResizeObserver;
  private lastPlayhead = 0;
  private mode: DisplayMode = 'shaded';
  private channel: ViewChannel = 'none';
  accent = '#6aa7ff';

  constructor(private host: HTMLElement, private settings: ViewerSettings, private chrome: Chrome, private events: StageEvents = {}) {
    this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true, powerPreference: 'high-performance', alpha: false });
    const r = this.renderer;
    r.setPixelRatio(stagePixelRatio(window.devicePixelRatio));
    r.outputColorSpace = THREE.SRGBColorSpace;
    r.shadowMap.enabled = true;
    r.shadowMap.type = THREE.VSMShadowMap;
    r.domElement.className = 'viewer-canvas';
    host.appendChild(r.domElement);
    r.domElement.addEventListener('webglcontextlost', this.contextLost);

    this.controls = new OrbitControls(this.camera, r.domElement);
    this.controls.enableDamping = true;
    this.controls.addEventListener('change', () => {
      this.viewChanged = true;
      this.dirty = true;
    });
    r.domElement.addEventListener('pointerdown', this.envDragStart);

    this.key.position.copy(KEY_LIGHT);
    this.key.castShadow = true;
    this.key.shadow.mapSize.set(2048, 2048);
    this.key.shadow.radius = 4;
    this.key.shadow.blurSamples = 12;
    this.scene.add(this.key, this.key.target);
    RectAreaLightUniformsLib.init();
    this.softbox = new THREE.RectAreaLight(0xffffff, 3, 4, 4);
    this.scene.add(this.softbox);

    this.grid = new THREE.GridHelper(2, 20, 0x59606a, 0x363b42);
    (this.grid.material as THREE.Material).transparent = true;
    (this.grid.material as THREE.Material).opacity = 0.6;
    this.shadowFloor = new THREE.Mesh(new THREE.CircleGeometry(1, 64), new THREE.ShadowMaterial({ opacity: 0.35 }));
    this.shadowFloor.rotation.x = -Math.PI / 2;
    this.shadowFloor.receiveShadow = true;
    this.scene.add(this.grid, this.shadowFloor);

    this.composer = new EffectComposer(r);
    this.composer.addPass(new RenderPass(this.scene, this.camera));
    this.passes = {
      ao: new GTAOPass(this.scene, this.camera, 512, 512),
      bloom: new UnrealBloomPass(new THREE.Vector2(512, 512), 0.18, 0.4, 0.85),
      dof: new BokehPass(this.scene, this.camera, { focus: 1, aperture: 0.002, maxblur: 0.006 }),
      aa: new SMAAPass(),
    };
    this.composer.addPass(this.passes.ao);
    this.composer.addPass(this.passes.bloom);
    this.composer.addPass(this.passes.dof);
    this.composer.addPass(new OutputPass());
    this.composer.addPass(this.passes.aa);

    this.resize = new ResizeObserver(() => this.fit());
    this.resize.observe(host);
    this.fit();
    this.applySettings(settings);
    this.loop();
  }

  private contextLost = (e: Event) => {
    e.preventDefault();
    this.events.onContextLost?.();
  };

  // Shift + right-drag turns the environment about the vertical axis.
  private envDragStart = (e: PointerEvent) => {
    if (e.button !== 2 || !e.shiftKey) return;
    e.preventDefault();
    e.stopPropagation();
    const start = e.clientX;
    const from = this.settings.envRotation;
    const move = (m: PointerEvent) => {
      const turned = (((from + ((m.clientX - start) / Math.max(1, this.host.clientWidth)) * 360) % 360) + 360) % 360;
      this.settings = { ...this.settings, envRotation: turned };
      this.applyEnvRotation();
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      this.host.dispatchEvent(new CustomEvent('viewer-envrot', { detail: this.settings.envRotation }));
    };
    this.controls.enabled = false;
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', () => { this.controls.enabled = true; }, { once: true });
    window.addEventListener('pointerup', up);
  };

  private fit(): void {
    const w = Math.max(1, this.host.clientWidth);
    const h = Math.max(1, this.host.clientHeight);
    this.renderer.setSize(w, h, false);
    this.composer.setSize(w, h);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    if (this.model) resizeLines(this.model, new THREE.Vector2(w, h));
    this.viewChanged = true;
    this.dirty = true;
  }

  private loop = () => {
    if (this.disposed) return;
    this.frame = requestAnimationFrame(this.loop);
    const delta = this.clock.getDelta();
    const moved = this.controls.update(delta);
    if (this.mixer && this.action && !this.action.paused && !this.beauty) {
      this.mixer.update(delta);
      this.dirty = true;
      const now = performance.now();
      if (now - this.lastPlayhead >= 66) {
        this.lastPlayhead = now;
        this.events.onPlayhead?.(this.action.time);
      }
    }
    if (this.beauty) {
      const more = this.beauty.frame(this.viewChanged || moved);
      this.viewChanged = false;
      if (more) this.events.onSamples?.(this.beauty.samples);
      return;
    }
    if (!this.dirty && !moved) return;
    this.dirty = false;
    this.viewChanged = false;
    this.draw();
  };

  private draw(): void {
    if (this.settings.fx) this.composer.render();
    else this.renderer.render(this.scene, this.camera);
  }

  applySettings(s: ViewerSettings): void {
    this.settings = s;
    const r = this.renderer;
    const curve = toneCurve(s.tonemap);
    r.toneMapping = curve === 'aces' ? THREE.ACESFilmicToneMapping : curve === 'neutral' ? THREE.NeutralToneMapping : THREE.AgXToneMapping;
    r.toneMappingExposure = s.exposure;
    this.softbox.visible = s.softbox;
    const bare = this.chrome === 'bare';
    this.grid.visible = s.grid && !bare;
    // The shadow catcher is a rasteriser's trick; the path tracer casts its own shadows on the turntable.
    this.shadowFloor.visible = s.floor && !bare && !this.beauty && !this.beautyStarting;
    if (this.prop) this.prop.visible = s.floor && !bare;
    this.showMirror(s.floor && s.floorReflect && !bare && !this.beauty && !this.beautyStarting);
    if (s.floorProp !== this.propName) void this.loadProp(s.floorProp);
    this.placeFloor();
    // Their depth and normal passes would draw the lines' own quads, so
    // occlusion and depth of field rest while lines are shown.
    const lines = this.mode !== 'shaded';
    this.passes.ao.enabled = s.fx && s.aoOn && !lines;
    this.passes.ao.blendIntensity = s.ao;
    this.passes.bloom.enabled = s.fx && s.bloomOn;
    this.passes.bloom.strength = s.bloom;
    this.passes.dof.enabled = s.fx && s.dofOn && !lines;
    this.passes.aa.enabled = s.fx && s.aa;
    this.setDof();
    this.applyBackdrop();
    if (s.env !== this.envId) void this.loadEnv(s.env);
    else this.scene.environmentIntensity = s.envIntensity * this.envGain;
    this.applyEnvRotation();
    if (this.model && this.mode !== 'shaded') this.drawLines();
    this.beauty?.apply(this.beautyOptions());
    this.beauty?.refresh();
    this.dirty = true;
  }

  private setDof(): void {
    const u = this.passes.dof.uniforms as Record<string, { value: number }>;
    u.focus!.value = this.camera.position.length();
    u.aperture!.value = 0.0004 * this.settings.dof / Math.max(0.0001, this.radius);
    u.maxblur!.value = 0.01 * this.settings.dof;
  }

  private applyEnvRotation(): void {
    const turn = (this.settings.envRotation * Math.PI) / 180;
    this.scene.environmentRotation.set(0, turn, 0);
    this.scene.backgroundRotation.set(0, turn, 0);
    this.beauty?.refresh();
    this.dirty = true;
  }

  private applyBackdrop(): void {
    const s = this.settings;
    const tracing = !!this.beauty || this.beautyStarting;
    if (s.envBackdrop && this.scene.environment) {
      this.scene.background = (tracing ? this.envEquirect : this.envBackdrop) ?? this.scene.environment;
      return;
    }
    const colour = this.chrome === 'metro' ? s.backdropMetro : s.backdrop;
    // The path tracer takes a colour or an equirectangular picture, not the gradient card.
    if (colour === 'radial' && tracing) {
      this.scene.background = new THREE.Color(RADIAL_BACKDROP.stops[1]![1]);
      return;
    }
    if (colour === 'radial') {
      this.radial ??= radialBackdrop();
      this.scene.background = this.radial;
      return;
    }
    this.scene.background = new THREE.Color(colour);
  }

  private envBackdrop: THREE.Texture | null = null;
  private envLighting: THREE.Texture | null = null;
  private envEquirect: THREE.Texture | null = null;

  // The rasteriser lights with the prefiltered map, the path tracer samples the picture.
  private useEnvironment(): void {
    const tracing = !!this.beauty || this.beautyStarting;
    this.scene.environment = (tracing ? this.envEquirect : this.envLighting) ?? this.envLighting;
    this.applyBackdrop();
  }

  private async loadEnv(id: string): Promise<void> {
    this.envId = id;
    let env;
    try {
      env = await environment(this.renderer, id);
    } catch (e) {
      if (!this.disposed && this.envId === id) this.events.onEnvError?.(e instanceof Error ? e.message : String(e));
      return;
    }
    if (this.disposed || this.envId !== id) return;
    this.events.onEnvError?.(null);
    this.envGain = env.gain;
    this.envLighting = env.lighting;
    this.envEquirect = env.equirect;
    this.useEnvironment();
    this.envBackdrop = env.backdrop;
    this.scene.environmentIntensity = this.settings.envIntensity * env.gain;
    this.applyBackdrop();
    this.beauty?.refresh();
    this.dirty = true;
  }

  private async loadProp(name: string): Promise<void> {
    this.propName = name;
    let prop: THREE.Object3D | null = null;
    try {
      prop = await loadFloorProp(name);
    } catch {
      // A build without the floor models keeps the plain shadow disc.
    }
    if (this.disposed || this.propName !== name) return;
    if (this.prop) this.scene.remove(this.prop);
    this.prop = prop;
    if (prop) {
      prop.traverse((o) => { if ((o as THREE.Mesh).isMesh) o.receiveShadow = true; });
      this.scene.add(prop);
    }
    this.applySettings(this.settings);
  }

  // The path tracer takes no render-to-texture trick either: while it runs
  // the mirror leaves the scene.
  private showMirror(on: boolean): void {
    if (on && !this.mirror) this.mirror = makeMirrorFloor();
    if (!this.mirror) return;
    if (on) this.scene.add(this.mirror);
    else this.scene.remove(this.mirror);
  }

  get mirrorShown(): boolean {
    return !!this.mirror?.parent;
  }

  // The floor, grid and turntable sit under the model, sized to it.
  private placeFloor(): void {
    const r = this.radius;
    const y = this.bottom + this.settings.floorHeight * r;
    this.grid.scale.setScalar(r * 4);
    this.grid.position.y = this.bottom;
    this.shadowFloor.scale.setScalar(r * 3);
    this.shadowFloor.position.y = (this.prop?.visible ? y : this.bottom) + r * 0.001;
    if (this.mirror) {
      // On the turntable the mirror is its top face (1.3 r across the radius); else the shadow disc's size.
      this.mirror.scale.setScalar(this.prop?.visible ? r * 1.29 : r * 3);
      this.mirror.position.y = (this.prop?.visible ? y : this.bottom) + r * 0.0005;
    }
    if (this.prop) {
      this.prop.scale.setScalar(r * 2.6);
      this.prop.position.set(0, y, 0);
    }
    const cam = this.key.shadow.camera;
    cam.left = cam.bottom = -r * 2;
    cam.right = cam.top = r * 2;
    cam.near = 0.01;
    cam.far = 5 + r * 6;
    this.key.position.copy(KEY_LIGHT).multiplyScalar(Math.max(1, r));
    // Offsets in the model's own scale keep its faces from shadowing themselves.
    this.key.shadow.bias = -0.0005;
    this.key.shadow.normalBias = 0.02 * r;
    cam.updateProjectionMatrix();
    this.softbox.position.set(0, r * 3, r * 1.5);
    this.softbox.width = this.softbox.height = r * 3;
    this.softbox.lookAt(0, 0, 0);
  }

  setModel(object: THREE.Object3D, animations: THREE.AnimationClip[] = [], textureFlipY = true): void {
    if (this.model) this.scene.remove(this.model);
    this.slots?.dispose();
    this.slotTextures?.dispose();
    this.model = object;
    this.slotTextures = new SlotTextures(textureFlipY);
    this.slots = new ModelSlots(object, this.slotTextures);
    object.traverse((o) => {
      if ((o as THREE.Mesh).isMesh) {
        o.castShadow = true;
        o.receiveShadow = true;
      }
    });
    this.scene.add(object);
    this.clips = animations;
    this.mixer = animations.length ? new THREE.AnimationMixer(object) : null;
    this.action = null;
    this.recenter();
    const limits = object.userData.procedural?.limits;
    this.controls.minAzimuthAngle = limits?.minAzimuth ?? -Infinity;
    this.controls.maxAzimuthAngle = limits?.maxAzimuth ?? Infinity;
    this.controls.minPolarAngle = limits?.minPolar ?? 0;
    this.controls.maxPolarAngle = limits?.maxPolar ?? Math.PI;
    if (this.mode !== 'shaded') this.drawLines();
    if (this.channel !== 'none') applyChannel(object, this.channel);
    this.beauty?.sceneChanged(this.scene, this.camera);
    this.dirty = true;
  }

  // Centres the model's box at the origin and stands the camera back.
  recenter(): void {
    const model = this.model;
    if (!model) return;
    model.position.set(0, 0, 0);
    model.updateMatrixWorld(true);
    const box = new THREE.Box3().setFromObject(model);
    const centre = box.isEmpty() ? new THREE.Vector3() : box.getCenter(new THREE.Vector3());
    model.position.sub(centre);
    const sphere = box.isEmpty() ? new THREE.Sphere(new THREE.Vector3(), 0) : box.getBoundingSphere(new THREE.Sphere());
    this.radius = Math.max(0.0001, sphere.radius);
    this.bottom = box.isEmpty() ? 0 : box.min.y - centre.y;
    const f = frameModel(sphere.radius, this.chrome === 'bare');
    this.camera.position.set(...f.position);
    this.camera.near = f.near;
    this.camera.far = f.far;
    this.camera.updateProjectionMatrix();
    this.controls.target.set(0, this.settings.eyeHeight * this.radius, 0);
    this.controls.update();
    this.placeFloor();
    this.setDof();
    this.viewChanged = true;
    this.dirty = true;
  }

  setDisplayMode(mode: DisplayMode): void {
    const changed = mode !== this.mode;
    this.mode = mode;
    if (changed) this.applySettings(this.settings);
    this.drawLines();
  }

  private drawLines(): void {
    if (!this.model) return;
    const mode = this.mode;
    const size = this.renderer.getDrawingBufferSize(new THREE.Vector2());
    applyDisplayMode(this.model, mode, { chrome: this.chrome, accent: this.accent, quadMerge: this.settings.quadMerge, size });
    this.beauty?.refresh();
    this.dirty = true;
  }

  get slotNames(): string[] {
    return this.slots?.names ?? [];
  }

  // Dresses every slot as its plan says (a slot without one wears its own
  // material), then puts the channel view and the lines back over it.
  async applySlots(plans: Map<string, SlotPlan>): Promise<void> {
    const slots = this.slots;
    if (!slots) return;
    await slots.apply(plans);
    if (this.disposed || slots !== this.slots || !this.model) return;
    if (this.channel !== 'none') applyChannel(this.model, this.channel);
    if (this.mode !== 'shaded') this.drawLines();
    this.beauty?.sceneChanged(this.scene, this.camera);
    this.dirty = true;
  }

  setChannel(channel: ViewChannel): void {
    this.channel = channel;
    if (this.model) {
      clearLines(this.model);
      applyChannel(this.model, channel);
      if (this.mode !== 'shaded') this.drawLines();
    }
    this.beauty?.refresh();
    this.dirty = true;
  }

  setSpin(on: boolean): void {
    this.controls.autoRotate = on;
    this.controls.autoRotateSpeed = 1.5;
  }

  // Animation: one clip at a time, looping forever or played once.
  playClip(index: number, opts: { loop: boolean; speed: number; playing: boolean }): number {
    if (!this.mixer || !this.model) return 0;
    const clip = this.clips[index];
    if (!clip) return 0;
    this.mixer.stopAllAction();
    this.action = this.mixer.clipAction(clip);
    this.action.setLoop(opts.loop ? THREE.LoopRepeat : THREE.LoopOnce, opts.loop ? Infinity : 1);
    this.action.clampWhenFinished = !opts.loop;
    this.action.timeScale = opts.speed;
    this.action.play();
    this.action.paused = !opts.playing;
    this.dirty = true;
    return clip.duration;
  }

  setPlaying(playing: boolean): void {
    if (this.action) this.action.paused = !playing;
  }

  seek(seconds: number): void {
    if (!this.action || !this.mixer) return;
    this.action.time = seconds;
    this.mixer.update(0);
    this.dirty = true;
  }

  get beautyAvailable(): boolean {
    return beautyCanRun(this.renderer);
  }

  private beautyOptions() {
    const s = this.settings;
    return { minSamples: s.beautyMin, maxSamples: Math.max(s.beautyMax, s.beautyMin), bounces: s.beautyBounces, denoise: s.beautyDenoise, denoiseAmount: s.beautyDenoiseAmount };
  }

  // Switching Beauty on: false when the path tracer cannot run here; a
  // failure to build it is thrown.
  async setBeauty(on: boolean): Promise<boolean> {
    if (!on) {
      this.beauty?.dispose();
      this.beauty = null;
      this.useEnvironment();
      this.applySettings(this.settings);
      this.events.onSamples?.(null);
      this.dirty = true;
      return false;
    }
    if (this.beauty || this.beautyStarting) return true;
    if (!this.beautyAvailable) return false;
    this.beautyStarting = true;
    this.useEnvironment();
    this.applySettings(this.settings);
    try {
      const beauty = await Beauty.start(this.renderer, this.scene, this.camera, this.beautyOptions());
      if (this.disposed) {
        beauty.dispose();
        return false;
      }
      this.beauty = beauty;
      this.viewChanged = true;
      return true;
    } finally {
      this.beautyStarting = false;
      this.useEnvironment();
      this.applySettings(this.settings);
    }
  }

  // A render of `long` pixels on its long edge, as a PNG data address.
  capture(long: number): { dataUrl: string; width: number; height: number } {
    const w = Math.max(1, this.host.clientWidth);
    const h = Math.max(1, this.host.clientHeight);
    const size = captureSize(w, h, long);
    const ratio = this.renderer.getPixelRatio();
    this.renderer.setPixelRatio(1);
    this.renderer.setSize(size.width, size.height, false);
    this.composer.setPixelRatio(1);
    this.composer.setSize(size.width, size.height);
    // Crisp stills: no depth-of-field blur in a capture.
    const dof = this.passes.dof.enabled;
    if (this.settings.crisp) this.passes.dof.enabled = false;
    this.draw();
    const dataUrl = this.renderer.domElement.toDataURL('image/png');
    this.passes.dof.enabled = dof;
    this.renderer.setPixelRatio(ratio);
    this.composer.setPixelRatio(ratio);
    this.fit();
    this.draw();
    return { dataUrl, ...size };
  }

  // The canvas as it is now (for thumbnails).
  snapshot(): string {
    this.draw();
    return this.renderer.domElement.toDataURL('image/png');
  }

  dispose(): void {
    this.disposed = true;
    cancelAnimationFrame(this.frame);
    this.resize.disconnect();
    this.beauty?.dispose();
    this.slots?.dispose();
    this.slotTextures?.dispose();
    this.mirror?.dispose();
    this.controls.dispose();
    this.renderer.domElement.removeEventListener('webglcontextlost', this.contextLost);
    this.renderer.domElement.removeEventListener('pointerdown', this.envDragStart);
    releaseEnvironments(this.renderer);
    this.composer.dispose();
    this.radial?.dispose();
    this.renderer.dispose();
    this.renderer.domElement.remove();
  }
}
