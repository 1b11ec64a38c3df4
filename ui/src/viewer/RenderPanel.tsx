// The viewer's render settings panel: environment, tone, floor, post effects
// and, behind "Advanced", the effects' and the beauty render's own settings.
import { ENVIRONMENTS } from './environment';
import { FLOOR_PROPS } from './loaders';
import type { ChangeSetting } from './use_viewer_stage';
import type { ViewerSettings } from './viewer_settings';

function Slider({ label, value, min, max, step, onChange }: { label: string; value: number; min: number; max: number; step: number; onChange: (v: number) => void }) {
  return (
    <label className="viewer-row">
      <span>{label}</span>
      <input type="range" min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} />
      <output>{Number.isInteger(step) ? value : value.toFixed(2)}</output>
    </label>
  );
}

function Toggle({ label, value, onChange }: { label: string; value: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="viewer-row viewer-row--toggle">
      <span>{label}</span>
      <input type="checkbox" checked={value} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

export function RenderPanel({ settings: s, env, packEnvs, change, advanced, setAdvanced }: {
  settings: ViewerSettings; env: string; packEnvs: { id: string; label: string }[]; change: ChangeSetting; advanced: boolean; setAdvanced: (open: boolean) => void;
}) {
  return (
    <div className="viewer-panel" role="dialog" aria-label="Render settings">
      <label className="viewer-row">
        <span>Environment</span>
        <select value={env} onChange={(e) => change('env', e.target.value)}>
          {ENVIRONMENTS.map((e) => <option key={e.id} value={e.id}>{e.label}</option>)}
          {packEnvs.length > 0 && (
            <optgroup label="Lighting pack">
              {packEnvs.map((e) => <option key={e.id} value={e.id}>{e.label}</option>)}
            </optgroup>
          )}
          {env.startsWith('hdri:') && !packEnvs.some((e) => e.id === env) && <option value={env}>{env.slice(5)}</option>}
        </select>
      </label>
      <Slider label="Environment intensity" value={s.envIntensity} min={0} max={3} step={0.05} onChange={(v) => v > 0 && change('envIntensity', v)} />
      <Slider label="Environment rotation" value={s.envRotation} min={0} max={360} step={1} onChange={(v) => change('envRotation', v)} />
      <Toggle label="Environment as backdrop" value={s.envBackdrop} onChange={(v) => change('envBackdrop', v)} />
      <label className="viewer-row">
        <span>Tone</span>
        <select value={s.tonemap} onChange={(e) => change('tonemap', e.target.value)}>
          <option value="filmic">Filmic</option><option value="punchy">Punchy</option><option value="neutral">Neutral</option>
        </select>
      </label>
      <Slider label="Exposure" value={s.exposure} min={0} max={3} step={0.05} onChange={(v) => change('exposure', v)} />
      <Toggle label="Soft light box" value={s.softbox} onChange={(v) => change('softbox', v)} />
      <Slider label="Eye height" value={s.eyeHeight} min={-0.35} max={0.35} step={0.01} onChange={(v) => change('eyeHeight', v)} />
      <Toggle label="Floor" value={s.floor} onChange={(v) => change('floor', v)} />
      <Toggle label="Floor reflection" value={s.floorReflect} onChange={(v) => change('floorReflect', v)} />
      <label className="viewer-row">
        <span>Turntable</span>
        <select value={s.floorProp} onChange={(e) => change('floorProp', e.target.value)}>
          {FLOOR_PROPS.map((p) => <option key={p.name} value={p.name}>{p.label}</option>)}
        </select>
      </label>
      <Slider label="Turntable height" value={s.floorHeight} min={-1} max={1} step={0.01} onChange={(v) => change('floorHeight', v)} />
      <Toggle label="Post effects" value={s.fx} onChange={(v) => change('fx', v)} />
      <button type="button" className="viewer-advanced" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>Advanced</button>
      {advanced && (
        <>
          <Toggle label="Ambient occlusion" value={s.aoOn} onChange={(v) => change('aoOn', v)} />
          <Slider label="Occlusion strength" value={s.ao} min={0} max={2} step={0.05} onChange={(v) => change('ao', v)} />
          <Toggle label="Bloom" value={s.bloomOn} onChange={(v) => change('bloomOn', v)} />
          <Slider label="Bloom amount" value={s.bloom} min={0.02} max={1} step={0.01} onChange={(v) => change('bloom', v)} />
          <Toggle label="Depth of field" value={s.dofOn} onChange={(v) => change('dofOn', v)} />
          <Slider label="Depth of field strength" value={s.dof} min={0} max={1} step={0.05} onChange={(v) => v > 0 && change('dof', v)} />
          <Toggle label="Anti-aliasing" value={s.aa} onChange={(v) => change('aa', v)} />
          <Toggle label="Crisp stills" value={s.crisp} onChange={(v) => change('crisp', v)} />
          <Slider label="Quad-merge angle" value={s.quadMerge} min={1} max={90} step={1} onChange={(v) => change('quadMerge', v)} />
          <Slider label="Beauty minimum samples" value={s.beautyMin} min={1} max={32} step={1} onChange={(v) => change('beautyMin', v)} />
          <Slider label="Beauty maximum samples" value={s.beautyMax} min={16} max={1024} step={16} onChange={(v) => change('beautyMax', v)} />
          <Slider label="Beauty light bounces" value={s.beautyBounces} min={1} max={12} step={1} onChange={(v) => change('beautyBounces', v)} />
          <Toggle label="Beauty denoise" value={s.beautyDenoise} onChange={(v) => change('beautyDenoise', v)} />
          <Slider label="Denoise amount" value={s.beautyDenoiseAmount} min={0.25} max={4} step={0.25} onChange={(v) => change('beautyDenoiseAmount', v)} />
        </>
      )}
    </div>
  );
}
