// "Beauty": the live scene path-traced with three-gpu-pathtracer, loaded
// only when it is first switched on. Until the minimum number of samples is
// reached the rasterised picture stays on screen.
import type * as THREE from 'three';
import { FullScreenQuad } from 'three/examples/jsm/postprocessing/Pass.js';
import type { DenoiseMaterial, WebGLPathTracer } from 'three-gpu-pathtracer';

export interface BeautyOptions {
  minSamples: number;
  maxSamples: number;
  bounces: number;
  denoise: boolean;
  denoiseAmount: number;
}

// The path tracer needs float render targets that can be drawn into.
export function beautyCanRun(renderer: THREE.WebGLRenderer): boolean {
  const gl = renderer.getContext();
  return renderer.capabilities.isWebGL2 !== false && !!gl.getExtension('EXT_color_buffer_float');
}

export class Beauty {
  private denoiser: FullScreenQuad;

  private constructor(private tracer: WebGLPathTracer, private opts: BeautyOptions, private denoise: DenoiseMaterial) {
    this.denoiser = new FullScreenQuad(denoise);
    // With denoise on, each presented frame passes through the filter.
    tracer.renderToCanvasCallback = (target, renderer, quad) => {
      const autoClear = renderer.autoClear;
      renderer.autoClear = false;
      if (this.opts.denoise) {
        this.denoise.map = target.texture;
        this.denoise.opacity = quad.material.opacity;
        this.denoiser.render(renderer);
      } else {
        quad.render(renderer);
      }
      renderer.autoClear = autoClear;
    };
  }

  static async start(renderer: THREE.WebGLRenderer, scene: THREE.Scene, camera: THREE.PerspectiveCamera, opts: BeautyOptions): Promise<Beauty> {
    const { WebGLPathTracer, DenoiseMaterial } = await import('three-gpu-pathtracer');
    const tracer = new WebGLPathTracer(renderer);
    tracer.textureSize.set(2048, 2048);
    tracer.tiles.set(1, 1);
    tracer.renderToCanvas = true;
    tracer.fadeDuration = 0;
    const beauty = new Beauty(tracer, opts, new DenoiseMaterial({ transparent: true, premultipliedAlpha: renderer.getContextAttributes()?.premultipliedAlpha ?? true }));
    beauty.apply(opts);
    tracer.setScene(scene, camera);
    return beauty;
  }

  apply(opts: BeautyOptions): void {
    this.opts = opts;
    this.tracer.bounces = opts.bounces;
    this.tracer.minSamples = opts.minSamples;
    this.tracer.renderDelay = 0;
    this.tracer.dynamicLowRes = false;
    this.denoise.sigma = opts.denoiseAmount;
  }

  get samples(): number {
    return Math.floor(this.tracer.samples);
  }

  // True while there is more to draw: the view changed or fewer samples than the maximum.
  frame(viewChanged: boolean): boolean {
    if (viewChanged) this.tracer.updateCamera();
    if (!viewChanged && this.samples >= this.opts.maxSamples) return false;
    this.tracer.renderSample();
    return true;
  }

  // Materials or the environment changed: everything starts again.
  refresh(): void {
    this.tracer.updateMaterials();
    this.tracer.updateEnvironment();
    this.tracer.updateLights();
    this.tracer.reset();
  }

  sceneChanged(scene: THREE.Scene, camera: THREE.PerspectiveCamera): void {
    this.tracer.setScene(scene, camera);
  }

  dispose(): void {
    this.tracer.dispose();
    this.denoiser.dispose();
    this.denoise.dispose();
  }
}
