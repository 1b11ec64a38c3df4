// A strip of frames of a video: arrow keys move along it, Enter or a press
// seeks to the frame; the current one is marked.
import * as Aria from 'react-aria-components';

export interface StripFrame {
  time: number;
  src?: string;
  label?: string;
}

export function VideoFrameStrip({ frames, current, onSeek, label = 'Frames' }: {
  frames: StripFrame[];
  current?: number;
  onSeek: (time: number) => void;
  label?: string;
}) {
  const items = frames.map((f, i) => ({ ...f, id: String(i) }));
  const chosen = current === undefined ? [] : items.filter((f) => Math.abs(f.time - current) < 1e-6).map((f) => f.id);
  return (
    <Aria.ListBox aria-label={label} className="kit-frame-strip" orientation="horizontal" layout="stack" items={items}
      selectionMode="single" selectedKeys={chosen}
      onAction={(k) => onSeek(items[Number(k)]!.time)}
      onSelectionChange={(keys) => {
        const [first] = [...(keys === 'all' ? [] : keys)];
        if (first !== undefined) onSeek(items[Number(first)]!.time);
      }}>
      {(f) => (
        <Aria.ListBoxItem id={f.id} textValue={f.label ?? `${f.time.toFixed(2)} s`} className="kit-frame">
          {f.src ? <img src={f.src} alt="" draggable={false} /> : <span className="kit-frame-blank" />}
          <span className="kit-frame-label">{f.label ?? `${f.time.toFixed(2)} s`}</span>
        </Aria.ListBoxItem>
      )}
    </Aria.ListBox>
  );
}
