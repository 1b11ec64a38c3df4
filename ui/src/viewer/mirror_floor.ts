// The floor's reflection: a real planar mirror (the scene drawn again from
// the camera mirrored in the floor into a texture, three.js's Reflector),
// laid as a disc under the model, slightly softened and fading towards its
// rim so that it reads as a polished studio floor rather than a hole.
import * as THREE from 'three';
import { Reflector } from 'three/examples/jsm/objects/Reflector.js';

// How much of the reflection shows at the centre, and how far (in texels of
// the reflection) its softening reaches.
export const MIRROR = { strength: 0.55, blur: 1.5, size: 1024, fadeFrom: 0.55 } as const;

const shader = {
  name: 'NovraMirrorFloor',
  uniforms: {
    color: { value: null },
    tDiffuse: { value: null },
    textureMatrix: { value: null },
    strength: { value: MIRROR.strength },
    texel: { value: MIRROR.blur / MIRROR.size },
    fadeFrom: { value: MIRROR.fadeFrom },
  },
  vertexShader: /* glsl */ `
    uniform mat4 textureMatrix;
    varying vec4 vUv;
    varying vec2 vLocal;
    #include <common>
    #include <logdepthbuf_pars_vertex>
    void main() {
      vUv = textureMatrix * vec4(position, 1.0);
      vLocal = position.xy;
      gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
      #include <logdepthbuf_vertex>
    }`,
  fragmentShader: /* glsl */ `
    uniform vec3 color;
    uniform sampler2D tDiffuse;
    uniform float strength;
    uniform float texel;
    uniform float fadeFrom;
    varying vec4 vUv;
    varying vec2 vLocal;
    #include <logdepthbuf_pars_fragment>
    void main() {
      #include <logdepthbuf_fragment>
      vec2 uv = vUv.xy / vUv.w;
      vec3 c = texture2D(tDiffuse, uv).rgb * 0.4;
      c += texture2D(tDiffuse, uv + vec2(texel, 0.0)).rgb * 0.15;
      c += texture2D(tDiffuse, uv - vec2(texel, 0.0)).rgb * 0.15;
      c += texture2D(tDiffuse, uv + vec2(0.0, texel)).rgb * 0.15;
      c += texture2D(tDiffuse, uv - vec2(0.0, texel)).rgb * 0.15;
      float fade = 1.0 - smoothstep(fadeFrom, 1.0, length(vLocal));
      gl_FragColor = vec4(c * color, strength * fade);
      #include <tonemapping_fragment>
      #include <colorspace_fragment>
    }`,
};

export function makeMirrorFloor(): Reflector {
  const mirror = new Reflector(new THREE.CircleGeometry(1, 96), {
    shader, color: 0xffffff, textureWidth: MIRROR.size, textureHeight: MIRROR.size, clipBias: 0.0005, multisample: 4,
  });
  mirror.name = 'novra-mirror-floor';
  mirror.rotation.x = -Math.PI / 2;
  const material = mirror.material as THREE.ShaderMaterial;
  material.transparent = true;
  material.depthWrite = false;
  // Under the shadow catcher, which darkens both.
  mirror.renderOrder = -1;
  // The occlusion and depth passes draw the scene with one material of
  // their own: the reflection of the frame is already made by then.
  const reflect = mirror.onBeforeRender.bind(mirror);
  mirror.onBeforeRender = (renderer, scene, camera, geometry, mat, group) => {
    if (scene.overrideMaterial) return;
    reflect(renderer, scene, camera, geometry, mat, group);
  };
  return mirror;
}
