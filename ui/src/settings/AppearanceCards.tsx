// The cards of Settings › Appearance.
import { useState } from 'react';
import { Button, Radio, RadioGroup, Slider, SliderOutput, SliderThumb, SliderTrack, Switch } from 'react-aria-components';
import { ACCENT_PRESETS, DEFAULT_ACCENT } from '../appearance/accent';
import {
  appearance, restoreDefaultLook, setAccent, setCanvas, setFont, setGlass, setPhoto, setTheme, setTuning, type ThemeChoice,
} from '../appearance/appearance';
import { CANVASES } from '../appearance/canvas';
import { FONTS } from '../appearance/fonts';
import { GLASS_DEFAULTS, type GlassTuning } from '../appearance/glass';
import { readCompanyAppearance, type PhotoChoice } from '../appearance/photo';
import { DEFAULT_SCALE, SCALE_MAX, SCALE_MIN, SCALE_STEP, setScale, uiScale } from '../appearance/ui_scale';
import { useObservable } from '../session/use_observable';
import { readJson } from '../storage/local_store';
import { SettingCard } from './SettingCard';
import type { SettingsEnvironment } from './catalog';

const THEMES: { id: ThemeChoice; label: string }[] = [
  { id: 'light', label: 'Light' }, { id: 'dark', label: 'Dark' }, { id: 'system', label: 'Follow system' },
];

function ThemeCard() {
  const a = useObservable(appearance);
  return (
    <SettingCard id="theme">
      <RadioGroup aria-label="Theme" className="segmented" orientation="horizontal" value={a.theme}
        onChange={(v) => setTheme(v as ThemeChoice)}>
        {THEMES.map((t) => <Radio key={t.id} value={t.id} className="segment">{t.label}</Radio>)}
      </RadioGroup>
      <p className="setting-help">
        {a.theme === 'system'
          ? `Matches your device’s light or dark setting — ${a.effectiveTheme} right now.`
          : 'Pick Follow system to match your device’s light or dark setting.'}
      </p>
    </SettingCard>
  );
}

function AccentCard() {
  const a = useObservable(appearance);
  const chosen = a.accent ?? DEFAULT_ACCENT;
  const preset = ACCENT_PRESETS.find((p) => p.hex === chosen);
  return (
    <SettingCard id="accent">
      <div className="swatch-row">
        <RadioGroup aria-label="Accent colour" className="swatches" orientation="horizontal" value={preset?.id ?? 'custom'}
          onChange={(v) => {
            const p = ACCENT_PRESETS.find((x) => x.id === v);
            if (p) setAccent(p.hex);
          }}>
          {ACCENT_PRESETS.map((p) => (
            <Radio key={p.id} value={p.id} className="swatch" aria-label={p.label}>
              <span className="swatch-dot" style={{ background: p.hex }} />
              <span className="swatch-label">{p.label}</span>
            </Radio>
          ))}
        </RadioGroup>
        <label className={`swatch custom${preset ? '' : ' chosen'}`}>
          <input type="color" aria-label="Custom colour" value={chosen}
            onChange={(e) => setAccent(e.currentTarget.value)} />
          <span className="swatch-label">Custom colour</span>
        </label>
      </div>
    </SettingCard>
  );
}

function CanvasCard() {
  const a = useObservable(appearance);
  return (
    <SettingCard id="background">
      <RadioGroup aria-label="Background" className="tiles" orientation="horizontal" value={a.canvas} onChange={setCanvas}>
        {CANVASES.map((c) => (
          <Radio key={c.id} value={c.id} className="tile">
            <span className="tile-picture" style={{ background: `linear-gradient(135deg, ${c.dark[0]} 50%, ${c.light[0]} 50%)` }} />
            <span className="swatch-label">{c.label}</span>
          </Radio>
        ))}
      </RadioGroup>
    </SettingCard>
  );
}

function PhotoCard() {
  const a = useObservable(appearance);
  const company = readCompanyAppearance(readJson('novra.metro.bgAppearance', null));
  const colour = company?.company?.mode === 'colour';
  const choices: { id: PhotoChoice; label: string }[] = [
    { id: 'default', label: colour ? 'Company colour' : 'Default' },
    ...(company?.backgrounds ?? []).map((b) => ({ id: `bg:${b.id}` as PhotoChoice, label: b.label })),
    { id: 'lamp', label: 'Lamp' },
    { id: 'none', label: 'None' },
  ];
  return (
    <SettingCard id="photo">
      <RadioGroup aria-label="Background photo" className="tiles" orientation="horizontal" value={a.photo}
        onChange={(v) => setPhoto(v as PhotoChoice)}>
        {choices.map((c) => <Radio key={c.id} value={c.id} className="tile"><span className="swatch-label">{c.label}</span></Radio>)}
      </RadioGroup>
    </SettingCard>
  );
}

const TUNER_FIELDS: { key: keyof GlassTuning; label: string; min: number; max: number; step: number }[] = [
  { key: 'blur', label: 'Blur', min: 0, max: 20, step: 0.5 },
  { key: 'panelBlur', label: 'Panel blur', min: 0, max: 20, step: 0.5 },
  { key: 'saturate', label: 'Saturation', min: 0, max: 4, step: 0.05 },
  { key: 'brightness', label: 'Brightness', min: 0.5, max: 1.5, step: 0.01 },
  { key: 'tintDark', label: 'Dark tint', min: 0, max: 100, step: 1 },
  { key: 'tintLight', label: 'Light tint', min: 0, max: 100, step: 1 },
  { key: 'rim', label: 'Rim', min: 0, max: 100, step: 1 },
  { key: 'photoDimDark', label: 'Photo dim (dark)', min: 0, max: 100, step: 1 },
];

function GlassCard() {
  const a = useObservable(appearance);
  const [tuning, setTuningOpen] = useState(false);
  return (
    <SettingCard id="glass">
      <div className="setting-row">
        <Switch className="switch" isSelected={a.glass} onChange={setGlass}>
          <span className="switch-track"><span className="switch-thumb" /></span>
          See-through panels
        </Switch>
        <Button className="btn" onPress={() => setTuningOpen((o) => !o)} aria-expanded={tuning}>Tune the glass</Button>
      </div>
      {tuning && (
        <div className="tuner" aria-label="Glass tuner" role="group">
          {TUNER_FIELDS.map((f) => (
            <label key={f.key} className="tuner-field">
              <span>{f.label}</span>
              <input type="range" min={f.min} max={f.max} step={f.step} value={Number(a.tuning[f.key])}
                onChange={(e) => setTuning({ ...a.tuning, [f.key]: Number(e.currentTarget.value) })} />
              <output>{String(a.tuning[f.key])}</output>
            </label>
          ))}
          <Button className="btn link" onPress={() => setTuning({ ...GLASS_DEFAULTS })}>Reset the tuning</Button>
        </div>
      )}
    </SettingCard>
  );
}

function FontCard() {
  const a = useObservable(appearance);
  return (
    <SettingCard id="font">
      <RadioGroup aria-label="Font" className="tiles" orientation="horizontal" value={a.font} onChange={setFont}>
        {FONTS.map((f) => (
          <Radio key={f.id} value={f.id} className="tile font-tile" style={{ fontFamily: f.stack }}>
            <span className="font-sample">Aa</span><span className="swatch-label">{f.label}</span>
          </Radio>
        ))}
      </RadioGroup>
    </SettingCard>
  );
}

const percent = (s: number) => `${Math.round(s * 100)}%`;

function ScaleCard() {
  const scale = useObservable(uiScale);
  const [dragging, setDragging] = useState<number | null>(null);
  return (
    <SettingCard id="scale" title="Text and size">
      <div className="scale-block">
        <span className="setting-label">Display scale</span>
        <div className="setting-row">
          <Button className="btn icon-btn" aria-label="Decrease scale" isDisabled={scale <= SCALE_MIN}
            onPress={() => setScale(scale - SCALE_STEP)}><span title="Smaller">−</span></Button>
          <Slider aria-label="Display scale" className="slider" minValue={SCALE_MIN} maxValue={SCALE_MAX} step={SCALE_STEP}
            value={dragging ?? scale} formatOptions={{ style: 'percent' }}
            onChange={(v) => setDragging(v as number)} onChangeEnd={(v) => { setDragging(null); setScale(v as number); }}>
            <SliderTrack className="slider-track"><SliderThumb className="slider-thumb" /></SliderTrack>
            <SliderOutput className="sr-only" />
          </Slider>
          <Button className="btn icon-btn" aria-label="Increase scale" isDisabled={scale >= SCALE_MAX}
            onPress={() => setScale(scale + SCALE_STEP)}><span title="Larger">+</span></Button>
          <span className="scale-value" id="scale-value">{percent(scale)}</span>
        </div>
        <p className="setting-help">
          Zoom the whole interface in or out. Also adjustable with Ctrl + / Ctrl − / Ctrl 0.
          {scale !== DEFAULT_SCALE && (
            <> <Button className="btn link" onPress={() => setScale(DEFAULT_SCALE)}>Reset to default ({percent(DEFAULT_SCALE)})</Button></>
          )}
        </p>
      </div>
    </SettingCard>
  );
}

function ResetLookCard({ env }: { env: SettingsEnvironment }) {
  return (
    <SettingCard id="resetlook">
      <p className="setting-help">Theme, accent, background, photo, glass and font{env.web ? '' : ', and the display scale'}.</p>
      <Button className="btn" onPress={() => {
        restoreDefaultLook();
        if (!env.web) setScale(DEFAULT_SCALE);
      }}>Restore default appearance</Button>
    </SettingCard>
  );
}

export const APPEARANCE_CARDS: Record<string, (p: { env: SettingsEnvironment }) => React.ReactNode> = {
  theme: ThemeCard, accent: AccentCard, background: CanvasCard, photo: PhotoCard, glass: GlassCard, font: FontCard,
  scale: ScaleCard, resetlook: ResetLookCard,
};
