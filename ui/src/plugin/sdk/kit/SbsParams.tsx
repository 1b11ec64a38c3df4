// The parameters of a Substance package as its description gives them: one
// control per input of the chosen graph (a slider and number for a value in
// a range, a field per part of a vector, a colour, a switch, a choice), its
// presets, and a reset to the defaults. What the person sets goes to
// `onChange` as the values a cook takes.
import { useEffect, useState } from 'react';
import * as Aria from 'react-aria-components';
import { failureText, kitCaps } from './kit_caps';
import type { SbsFileTarget } from './SbsOpen';

export interface SbsInput {
  id: string;
  label: string;
  group: string;
  type: string;
  widget?: string;
  default: unknown;
  min?: number | null;
  max?: number | null;
  step?: number | null;
  enumItems?: { value: number; label: string }[];
}

export interface SbsGraph {
  url: string;
  label: string;
  inputs: SbsInput[];
  presets: { label: string; values: Record<string, unknown> }[];
}

export type SbsValues = Record<string, unknown>;

type Reading = { state: 'loading' } | { state: 'ready'; graphs: SbsGraph[] } | { state: 'failed'; error: string };

const COUNTS: Record<string, number> = { float2: 2, float3: 3, float4: 4, int2: 2, int3: 3, int4: 4 };

export function readGraphs(answer: unknown): SbsGraph[] {
  const graphs = (answer as { graphs?: unknown } | null)?.graphs;
  if (!Array.isArray(graphs)) return [];
  return graphs.filter((g): g is SbsGraph => g !== null && typeof g === 'object' && Array.isArray((g as SbsGraph).inputs))
    .map((g) => ({ ...g, presets: Array.isArray(g.presets) ? g.presets : [] }));
}

const hex = (n: unknown) => Math.round(Math.max(0, Math.min(1, Number(n) || 0)) * 255).toString(16).padStart(2, '0');
export const colourHex = (v: unknown) => (Array.isArray(v) ? `#${hex(v[0])}${hex(v[1])}${hex(v[2])}` : '#000000');
export function hexColour(text: string, alpha: unknown): number[] {
  const n = (i: number) => Number((parseInt(text.slice(1 + i * 2, 3 + i * 2), 16) / 255).toFixed(4));
  return alpha === undefined ? [n(0), n(1), n(2)] : [n(0), n(1), n(2), Number(alpha)];
}

function NumberInput({ input, value, onChange }: { input: SbsInput; value: unknown; onChange: (v: unknown) => void }) {
  const integer = input.type.startsWith('int');
  const count = COUNTS[input.type];
  const bounds = {
    ...(typeof input.min === 'number' ? { minValue: input.min } : {}),
    ...(typeof input.max === 'number' ? { maxValue: input.max } : {}),
    step: typeof input.step === 'number' && input.step > 0 ? input.step : integer ? 1 : 0.01,
  };
  if (count) {
    const parts = Array.isArray(value) ? value : new Array(count).fill(0);
    return (
      <div className="kit-sbs-vector" role="group" aria-label={input.label}>
        {parts.slice(0, count).map((p, i) => (
          <Aria.NumberField key={i} className="kit-sbs-number" aria-label={`${input.label} ${'xyzw'[i]}`} value={Number(p)} {...bounds}
            onChange={(n) => onChange(parts.map((q, j) => (j === i ? (Number.isNaN(n) ? q : n) : q)))}>
            <Aria.Input />
          </Aria.NumberField>
        ))}
      </div>
    );
  }
  const n = Number(value) || 0;
  const ranged = typeof input.min === 'number' && typeof input.max === 'number' && input.max > input.min;
  return (
    <div className="kit-sbs-scalar">
      {ranged && (
        <Aria.Slider className="kit-sbs-slider" aria-label={input.label} value={n} {...bounds} onChange={(v) => onChange(v)}>
          <Aria.SliderTrack className="kit-split-track"><Aria.SliderThumb className="kit-split-thumb" /></Aria.SliderTrack>
        </Aria.Slider>
      )}
      <Aria.NumberField className="kit-sbs-number" aria-label={ranged ? `${input.label}, value` : input.label} value={n} {...bounds}
        onChange={(v) => { if (!Number.isNaN(v)) onChange(v); }}>
        <Aria.Input />
      </Aria.NumberField>
    </div>
  );
}

function Control({ input, value, onChange }: { input: SbsInput; value: unknown; onChange: (v: unknown) => void }) {
  if (input.type === 'bool') {
    return (
      <Aria.Switch className="switch" isSelected={value === true || value === 1} onChange={(on) => onChange(on)}>
        <span className="switch-track"><span className="switch-thumb" /></span>{input.label}
      </Aria.Switch>
    );
  }
  if (input.type === 'enum' || (input.enumItems && input.enumItems.length > 0)) {
    return (
      <select className="kit-sbs-select" aria-label={input.label} value={String(value)} onChange={(e) => onChange(Number(e.target.value))}>
        {(input.enumItems ?? []).map((e) => <option key={e.value} value={e.value}>{e.label}</option>)}
      </select>
    );
  }
  if (input.type === 'color' || (input.widget === 'color' && Array.isArray(value))) {
    const alpha = Array.isArray(value) && value.length > 3 ? value[3] : undefined;
    return <input type="color" className="kit-sbs-colour" aria-label={input.label} value={colourHex(value)}
      onChange={(e) => onChange(hexColour(e.target.value, alpha))} />;
  }
  if (input.type === 'string') {
    return <input className="kit-sbs-text" aria-label={input.label} value={String(value ?? '')} onChange={(e) => onChange(e.target.value)} />;
  }
  if (input.type === 'image') return <span className="kit-muted">An image input, set by the chip</span>;
  return <NumberInput input={input} value={value} onChange={onChange} />;
}

export function SbsParams({ chipId, target, graph: chosenGraph, onChange, label = 'Parameters' }: {
  chipId: string;
  target: SbsFileTarget;
  graph?: string;
  onChange?: (values: SbsValues, graph: string) => void;
  label?: string;
}) {
  const [answer, setAnswer] = useState<{ key: string; reading: Reading }>({ key: '', reading: { state: 'loading' } });
  const [graphUrl, setGraphUrl] = useState<string | null>(chosenGraph ?? null);
  const [values, setValues] = useState<SbsValues>({});
  const targetText = JSON.stringify(target);
  const key = `${chipId}\n${targetText}`;
  useEffect(() => {
    let live = true;
    const at = `${chipId}\n${targetText}`;
    Promise.resolve().then(() => kitCaps().substance.describe(chipId, { target: JSON.parse(targetText) })).then(
      (a) => live && setAnswer({ key: at, reading: { state: 'ready', graphs: readGraphs(a) } }),
      (e: unknown) => live && setAnswer({ key: at, reading: { state: 'failed', error: failureText(e) } }));
    return () => {
      live = false;
    };
  }, [chipId, targetText]);
  const reading: Reading = answer.key === key ? answer.reading : { state: 'loading' };
  if (reading.state === 'loading') return <p className="kit-muted">Reading the package…</p>;
  if (reading.state === 'failed') return <p className="kit-error" role="alert">{`Couldn't read the package: ${reading.error}`}</p>;
  const graph = reading.graphs.find((g) => g.url === graphUrl) ?? reading.graphs[0];
  if (!graph) return <p className="kit-muted">This package has no graphs.</p>;
  const set = (next: SbsValues) => {
    setValues(next);
    onChange?.(next, graph.url);
  };
  const groups = [...new Set(graph.inputs.filter((i) => !i.id.startsWith('$')).map((i) => i.group))];
  return (
    <section className="kit-sbs-params" aria-label={label}>
      <div className="kit-stage-tools">
        {reading.graphs.length > 1 && (
          <select className="kit-sbs-select" aria-label="Graph" value={graph.url} onChange={(e) => { setGraphUrl(e.target.value); set({}); }}>
            {reading.graphs.map((g) => <option key={g.url} value={g.url}>{g.label || g.url}</option>)}
          </select>
        )}
        {graph.presets.length > 0 && (
          <select className="kit-sbs-select" aria-label="Preset" value=""
            onChange={(e) => { const p = graph.presets[Number(e.target.value)]; if (p) set({ ...p.values }); }}>
            <option value="" disabled>Preset…</option>
            {graph.presets.map((p, i) => <option key={p.label} value={i}>{p.label}</option>)}
          </select>
        )}
        <Aria.Button className="btn" isDisabled={Object.keys(values).length === 0} onPress={() => set({})}>Reset</Aria.Button>
      </div>
      {groups.map((group) => (
        <fieldset key={group || '-'} className="kit-sbs-group">
          {group && <legend>{group}</legend>}
          {graph.inputs.filter((i) => i.group === group && !i.id.startsWith('$')).map((input) => (
            <div key={input.id} className="kit-sbs-row" data-input={input.id}>
              {input.type !== 'bool' && <span className="kit-sbs-label">{input.label || input.id}</span>}
              <Control input={{ ...input, label: input.label || input.id }} value={input.id in values ? values[input.id] : input.default}
                onChange={(v) => set({ ...values, [input.id]: v })} />
            </div>
          ))}
        </fieldset>
      ))}
    </section>
  );
}
