// The viewer's toolbar: display mode, channel, the view toggles, renders and
// thumbnails, the review tools and the two panels' buttons.
import { DISPLAY_MODES, REBAKE_LOCAL_ONLY, RENDER_SIZES, renderSizeHint, VIEW_CHANNELS, type DisplayMode, type ViewChannel } from './stage_rules';
import type { Beauty } from './use_viewer_stage';

export type Tool = 'none' | 'annotate' | 'markup';
export type Panel = 'none' | 'render' | 'slots';

export interface ViewerToolbarProps {
  mode: DisplayMode;
  setMode: (mode: DisplayMode) => void;
  channel: ViewChannel;
  chooseChannel: (channel: ViewChannel) => void;
  grey: boolean;
  setGrey: (on: boolean) => void;
  beautyAvailable: boolean;
  beauty: Beauty;
  toggleBeauty: () => void;
  spin: boolean;
  setSpin: (on: boolean) => void;
  safeFrame: boolean;
  setSafeFrame: (on: boolean) => void;
  grid: boolean;
  setGrid: (on: boolean) => void;
  recenter: () => void;
  take: (px: number) => void;
  canRebake: boolean;
  local: boolean;
  rebake: () => void;
  tool: Tool;
  setTool: (tool: Tool) => void;
  panel: Panel;
  setPanel: (panel: Panel) => void;
}

export function ViewerToolbar(p: ViewerToolbarProps) {
  const { mode, channel, beauty, tool, panel } = p;
  return (
    <div className="viewer-toolbar" role="toolbar" aria-label="Viewer">
      <div className="viewer-seg" role="radiogroup" aria-label="Display mode">
        {DISPLAY_MODES.map((d) => (
          <button key={d.mode} type="button" role="radio" aria-checked={mode === d.mode} onClick={() => p.setMode(d.mode)}>{d.label}</button>
        ))}
      </div>
      <label className="viewer-select">
        <span className="sr-only">Channel</span>
        <select aria-label="Channel" value={channel} onChange={(e) => p.chooseChannel(e.target.value as ViewChannel)}>
          {VIEW_CHANNELS.map((c) => <option key={c.channel} value={c.channel}>{c.label}</option>)}
        </select>
      </label>
      <button type="button" aria-pressed={p.grey} onClick={() => p.setGrey(!p.grey)}>Greyscale</button>
      {p.beautyAvailable && (
        <button type="button" aria-pressed={beauty !== 'off'} onClick={p.toggleBeauty}>
          {beauty === 'building' ? 'Building…' : 'Beauty'}
        </button>
      )}
      <button type="button" aria-pressed={p.spin} onClick={() => p.setSpin(!p.spin)}>Turntable spin</button>
      <button type="button" aria-pressed={p.safeFrame} onClick={() => p.setSafeFrame(!p.safeFrame)}>Safe frame</button>
      <button type="button" aria-pressed={p.grid} onClick={() => p.setGrid(!p.grid)}>Grid</button>
      <button type="button" onClick={p.recenter}>Recenter camera</button>
      <span className="viewer-group" aria-label="Take render">
        <span className="viewer-group-label">Take render</span>
        {RENDER_SIZES.map((r) => (
          <button key={r.label} type="button" title={renderSizeHint(r.label, r.px)} onClick={() => p.take(r.px)}>{r.label}</button>
        ))}
      </span>
      <button type="button" disabled={!p.canRebake} title={p.local ? 'Re-bake thumbnail' : REBAKE_LOCAL_ONLY} onClick={p.rebake}>
        Re-bake thumbnail
      </button>
      <button type="button" aria-pressed={tool === 'annotate'} onClick={() => p.setTool(tool === 'annotate' ? 'none' : 'annotate')}>Annotate</button>
      <button type="button" aria-pressed={tool === 'markup'} onClick={() => p.setTool(tool === 'markup' ? 'none' : 'markup')}>Markup</button>
      <button type="button" aria-expanded={panel === 'slots'} onClick={() => p.setPanel(panel === 'slots' ? 'none' : 'slots')}>Materials</button>
      <button type="button" aria-expanded={panel === 'render'} onClick={() => p.setPanel(panel === 'render' ? 'none' : 'render')}>Render settings</button>
    </div>
  );
}
