// An image to look at and review: fit or zoom (buttons, "+", "-" and "0",
// Ctrl with the wheel), pins and markup over it when the caller takes
// review changes, and a before-and-after split with a second image.
import { useState, type KeyboardEvent, type WheelEvent } from 'react';
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';
import { ReviewLayer } from '../../../viewer/ReviewLayer';
import type { ReviewItem } from '../../../viewer/viewer_props';

const ZOOMS = [0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 8];

export function nextZoom(zoom: number, step: 1 | -1): number {
  if (step > 0) return ZOOMS.find((z) => z > zoom + 1e-9) ?? ZOOMS[ZOOMS.length - 1]!;
  return [...ZOOMS].reverse().find((z) => z < zoom - 1e-9) ?? ZOOMS[0]!;
}

export function ImageStage({ src, alt, review = [], onReviewChange, compareSrc }: {
  src: string;
  alt: string;
  review?: ReviewItem[];
  onReviewChange?: (items: ReviewItem[]) => void;
  compareSrc?: string;
}) {
  const [zoom, setZoom] = useState<number | null>(null); // null: fit
  const [tool, setTool] = useState<'none' | 'annotate' | 'markup'>('none');
  const [split, setSplit] = useState(50);
  const zoomBy = (step: 1 | -1) => setZoom((z) => nextZoom(z ?? 1, step));
  const keys = (e: KeyboardEvent) => {
    if (e.key === '+' || e.key === '=') zoomBy(1);
    else if (e.key === '-') zoomBy(-1);
    else if (e.key === '0') setZoom(null);
    else return;
    e.preventDefault();
  };
  const wheel = (e: WheelEvent) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    zoomBy(e.deltaY < 0 ? 1 : -1);
  };
  const scale = zoom === null ? undefined : { width: `${zoom * 100}%` };
  return (
    <figure className="kit-image-stage" aria-label={alt}>
      <div className="kit-stage-tools" role="toolbar" aria-label="Image tools">
        <Aria.Button className="btn icon-btn" aria-label="Zoom out" onPress={() => zoomBy(-1)}><Icon name="zoom_out" /></Aria.Button>
        <span className="kit-muted kit-zoom" aria-live="polite">{zoom === null ? 'Fit' : `${Math.round(zoom * 100)}%`}</span>
        <Aria.Button className="btn icon-btn" aria-label="Zoom in" onPress={() => zoomBy(1)}><Icon name="zoom_in" /></Aria.Button>
        <Aria.Button className="btn icon-btn" aria-label="Fit" onPress={() => setZoom(null)}><Icon name="fit_screen" /></Aria.Button>
        {onReviewChange && (
          <Aria.ToggleButtonGroup aria-label="Review tool" className="segmented small" selectionMode="single"
            selectedKeys={tool === 'none' ? [] : [tool]}
            onSelectionChange={(k) => setTool(([...k][0] as 'annotate' | 'markup' | undefined) ?? 'none')}>
            <Aria.ToggleButton id="annotate" className="segment">Pin</Aria.ToggleButton>
            <Aria.ToggleButton id="markup" className="segment">Draw</Aria.ToggleButton>
          </Aria.ToggleButtonGroup>
        )}
        {compareSrc && (
          <Aria.Slider className="kit-split" aria-label="Before and after" value={split} onChange={setSplit} minValue={0} maxValue={100}>
            <Aria.SliderTrack className="kit-split-track"><Aria.SliderThumb className="kit-split-thumb" /></Aria.SliderTrack>
          </Aria.Slider>
        )}
      </div>
      <div className="kit-stage-view" tabIndex={0} onKeyDown={keys} onWheel={wheel} aria-label={`${alt}, + and - zoom, 0 fits`}>
        <div className={zoom === null ? 'kit-stage-frame kit-stage-fit' : 'kit-stage-frame'} style={scale}>
          <img src={src} alt={alt} draggable={false} />
          {compareSrc && (
            <img src={compareSrc} alt={`${alt}, before`} draggable={false} className="kit-stage-compare"
              style={{ clipPath: `inset(0 ${100 - split}% 0 0)` }} />
          )}
          <ReviewLayer tool={onReviewChange ? tool : 'none'} review={review} onChange={(items) => onReviewChange?.(items)} />
        </div>
      </div>
    </figure>
  );
}
