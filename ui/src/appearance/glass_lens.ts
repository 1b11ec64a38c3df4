// The lens of Liquid Glass in Chromium-based web views: an SVG filter that
// displaces what lies behind a panel by the rim map (and fractal noise),
// which the style sheet's backdrop filter refers to. Other engines keep the
// plain frosted glass.
import { lensMap, LENS_SIZE, type GlassTuning } from './glass';

export const LENS_ID = 'novra-glass-lens';
const SVG = 'http://www.w3.org/2000/svg';

export function isChromium(nav: Pick<Navigator, 'userAgent'> & { userAgentData?: { brands?: { brand: string }[] } } = navigator): boolean {
  if (nav.userAgentData?.brands?.some((b) => b.brand === 'Chromium')) return true;
  return /\bChrom(e|ium)\//.test(nav.userAgent) && !/\bEdge\//.test(nav.userAgent);
}

type RimKey = Pick<GlassTuning, 'rimStart' | 'rimPower' | 'rimDirection'>;

// The map as a PNG address; null where no canvas can draw it.
export function lensMapUrl(t: RimKey, doc: Document = document): string | null {
  const canvas = doc.createElement('canvas');
  canvas.width = LENS_SIZE;
  canvas.height = LENS_SIZE;
  const ctx = canvas.getContext?.('2d');
  if (!ctx) return null;
  const image = ctx.createImageData(LENS_SIZE, LENS_SIZE);
  image.data.set(lensMap(t));
  ctx.putImageData(image, 0, 0);
  return canvas.toDataURL('image/png');
}

// The lens is put in place by `later` (the page does it once it is idle: only
// the settings cards show it, and building the filter and drawing its map is
// not worth holding the first screen for). Only the last tuning asked for is
// applied; a removal takes effect at once.
export class GlassLens {
  private wanted: GlassTuning | null = null;
  private pending = false;
  private madeFor: string | null = null;
  mapsMade = 0;
  constructor(
    private readonly doc: Document = document,
    private readonly makeMap: (t: RimKey) => string | null = (t) => lensMapUrl(t, doc),
    private readonly later: (job: () => void) => void = (job) => job(),
  ) {}

  apply(t: GlassTuning): void {
    this.wanted = t;
    if (this.pending) return;
    this.pending = true;
    this.later(() => {
      this.pending = false;
      if (this.wanted) this.applyNow(this.wanted);
    });
  }

  remove(): void {
    this.wanted = null;
    this.doc.getElementById(`${LENS_ID}-svg`)?.remove();
    this.doc.documentElement.style.removeProperty('--glass-lens');
    this.madeFor = null;
  }

  private applyNow(t: GlassTuning): void {
    let svg: Element | null = this.doc.getElementById(`${LENS_ID}-svg`);
    if (!svg) {
      svg = this.doc.createElementNS(SVG, 'svg');
      svg.id = `${LENS_ID}-svg`;
      svg.setAttribute('aria-hidden', 'true');
      svg.setAttribute('style', 'position:absolute;width:0;height:0;overflow:hidden');
      svg.innerHTML = `<filter id="${LENS_ID}" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">`
        + '<feImage result="lens" preserveAspectRatio="none"/>'
        + '<feTurbulence result="noise"/>'
        + '<feComposite in="lens" in2="noise" operator="arithmetic" result="map"/>'
        + '<feGaussianBlur in="map" result="soft"/>'
        + '<feDisplacementMap in="SourceGraphic" in2="soft" xChannelSelector="R" yChannelSelector="G"/></filter>';
      this.doc.body.appendChild(svg);
    }
    // The map depends on the rim only; the rest of the tuning is cheap to set.
    const key = `${t.rimStart}|${t.rimPower}|${t.rimDirection}`;
    if (key !== this.madeFor) {
      const url = this.makeMap(t);
      if (url) svg.querySelector('feImage')!.setAttribute('href', url);
      this.madeFor = key;
      this.mapsMade++;
    }
    const noise = svg.querySelector('feTurbulence')!;
    noise.setAttribute('type', t.noiseType === 'turbulence' ? 'turbulence' : 'fractalNoise');
    noise.setAttribute('baseFrequency', `${t.noiseFreqX} ${t.noiseFreqY}`);
    noise.setAttribute('numOctaves', String(t.noiseOctaves));
    noise.setAttribute('seed', String(t.noiseSeed));
    const mix = t.map === 'lens' ? [1, 0] : t.map === 'noise' ? [0, 1] : [1 - t.noiseMix, t.noiseMix];
    const comp = svg.querySelector('feComposite')!;
    comp.setAttribute('k1', '0');
    comp.setAttribute('k2', String(mix[0]));
    comp.setAttribute('k3', String(mix[1]));
    comp.setAttribute('k4', '0');
    svg.querySelector('feGaussianBlur')!.setAttribute('stdDeviation', String(t.mapSoften));
    svg.querySelector('feDisplacementMap')!.setAttribute('scale', String(t.scale));
    this.doc.documentElement.style.setProperty('--glass-lens', `url(#${LENS_ID})`);
  }
}
