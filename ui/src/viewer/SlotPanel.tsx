// The material slots panel: the model's slots, and for the chosen one its
// texture set, single maps over the set, its render settings and a reset.
import { useState } from 'react';
import { assignMap, changeSlot, resetSlot, type SlotBindings, type SlotConfig } from './slot_config';
import { CHANNELS, suggestedSet, type Channel, type TextureSet } from './texture_sets';

interface Props {
  slots: readonly string[];
  sets: readonly TextureSet[];
  textures: readonly string[];
  bindings: SlotBindings;
  onChange: (next: SlotBindings) => void;
}

const MASKS = [
  { value: '', label: 'Automatic' }, { value: 'baseColorAlpha', label: 'Base colour alpha' },
  { value: 'texture', label: 'Opacity texture' }, { value: 'none', label: 'None' },
];

function Number_({ label, value, fallback, min, max, step, onChange }: {
  label: string; value: number | undefined; fallback: number; min: number; max: number; step: number; onChange: (v: number | undefined) => void;
}) {
  return (
    <label className={`viewer-row viewer-slot-number${value === undefined ? ' viewer-slot-number--unset' : ''}`}>
      <span>{label}</span>
      <input type="range" aria-label={label} min={min} max={max} step={step} value={value ?? fallback} onChange={(e) => onChange(Number(e.target.value))} />
      <output>{value === undefined ? 'model' : value.toFixed(2)}</output>
    </label>
  );
}

function Flag({ label, value, onChange }: { label: string; value: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="viewer-row viewer-row--toggle">
      <span>{label}</span>
      <input type="checkbox" checked={value} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

export function SlotPanel({ slots, sets, textures, bindings, onChange }: Props) {
  const [picked, setPicked] = useState(slots[0] ?? '');
  const slot = slots.includes(picked) ? picked : slots[0] ?? '';
  if (!slot) {
    return (
      <div className="viewer-panel viewer-slots" role="dialog" aria-label="Material slots">
        <p className="muted">This model has no material slots.</p>
      </div>
    );
  }
  const config: SlotConfig = bindings[slot] ?? { set: '', transparent: false, emissive: false };
  const set = (change: Partial<SlotConfig>) => onChange(changeSlot(bindings, slot, change));
  const suggested = suggestedSet(slot, sets);
  const ordered = suggested ? [suggested, ...sets.filter((s) => s !== suggested)] : sets;
  const chosen = sets.find((s) => s.id === config.set);
  return (
    <div className="viewer-panel viewer-slots" role="dialog" aria-label="Material slots">
      <ul className="viewer-slot-list" aria-label="Slots">
        {slots.map((name) => (
          <li key={name}>
            <button type="button" aria-pressed={name === slot} onClick={() => setPicked(name)}>
              <span>{name}</span>
              <span className="muted">{bindings[name] ? (sets.find((s) => s.id === bindings[name]!.set)?.name ?? (bindings[name]!.set ? bindings[name]!.set : 'edited')) : 'own material'}</span>
            </button>
          </li>
        ))}
      </ul>
      <label className="viewer-row">
        <span>Texture set</span>
        <select aria-label="Texture set" value={config.set} onChange={(e) => set({ set: e.target.value })}>
          <option value="">None (model's own)</option>
          {ordered.map((s) => <option key={s.id} value={s.id}>{s.name}{s === suggested ? ' (matches slot)' : ''}</option>)}
          {config.set && !chosen && <option value={config.set}>{config.set} (not found)</option>}
        </select>
      </label>
      {chosen && (
        <ul className="viewer-slot-maps" aria-label="Set maps">
          {CHANNELS.filter((c) => chosen.maps[c.channel]).map((c) => (
            <li key={c.channel}><span>{c.label}</span><span className="muted">{chosen.maps[c.channel]!.name}{chosen.maps[c.channel]!.component !== 'rgb' ? ` (${chosen.maps[c.channel]!.component})` : ''}</span></li>
          ))}
        </ul>
      )}
      <details className="viewer-slot-singles">
        <summary>Single maps</summary>
        {CHANNELS.map((c) => (
          <label key={c.channel} className="viewer-row">
            <span>{c.label}</span>
            <select aria-label={`${c.label} map`} value={config.maps?.[c.channel] ?? ''} onChange={(e) => onChange(assignMap(bindings, slot, c.channel as Channel, e.target.value))}>
              <option value="">{chosen?.maps[c.channel] ? 'From set' : 'None'}</option>
              {textures.map((t) => <option key={t} value={t}>{t}</option>)}
            </select>
          </label>
        ))}
      </details>
      <Number_ label="Roughness" value={config.roughness} fallback={0.5} min={0} max={1} step={0.01} onChange={(v) => set({ roughness: v })} />
      <Number_ label="Metalness" value={config.metalness} fallback={0} min={0} max={1} step={0.01} onChange={(v) => set({ metalness: v })} />
      <Number_ label="Normal strength" value={config.normalScale} fallback={1} min={0} max={3} step={0.05} onChange={(v) => set({ normalScale: v })} />
      <Flag label="Flip normal green (DirectX)" value={config.flipNormalY === true} onChange={(v) => set({ flipNormalY: v })} />
      <Number_ label="Occlusion strength" value={config.aoIntensity} fallback={1} min={0} max={2} step={0.05} onChange={(v) => set({ aoIntensity: v })} />
      <Number_ label="UV tiling" value={config.uvTiling} fallback={1} min={0.25} max={16} step={0.25} onChange={(v) => set({ uvTiling: v })} />
      <label className="viewer-row">
        <span>Tint</span>
        <input type="color" aria-label="Tint" value={config.tint ?? '#ffffff'} onChange={(e) => set({ tint: e.target.value })} />
        <button type="button" disabled={config.tint === undefined} onClick={() => set({ tint: undefined })}>Clear</button>
      </label>
      <Flag label="Emissive" value={config.emissive} onChange={(v) => set({ emissive: v })} />
      {config.emissive && <Number_ label="Emission strength" value={config.emissiveStrength} fallback={1} min={0} max={20} step={0.1} onChange={(v) => set({ emissiveStrength: v })} />}
      <Flag label="Transparent" value={config.transparent} onChange={(v) => set({ transparent: v })} />
      <Number_ label="Opacity" value={config.opacity} fallback={1} min={0} max={1} step={0.01} onChange={(v) => set({ opacity: v })} />
      <label className="viewer-row">
        <span>Mask</span>
        <select aria-label="Mask" value={config.maskSource ?? ''} onChange={(e) => set({ maskSource: e.target.value || undefined })}>
          {MASKS.map((m) => <option key={m.value} value={m.value}>{m.label}</option>)}
        </select>
      </label>
      <Flag label="Alpha clip" value={config.alphaClip === true} onChange={(v) => set({ alphaClip: v })} />
      {config.alphaClip && <Number_ label="Alpha cutoff" value={config.alphaCutoff} fallback={0.5} min={0} max={1} step={0.01} onChange={(v) => set({ alphaCutoff: v })} />}
      <button type="button" className="viewer-slot-reset" disabled={!bindings[slot]} onClick={() => onChange(resetSlot(bindings, slot))}>Reset slot</button>
    </div>
  );
}
