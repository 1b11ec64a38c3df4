// A short urgent message for the studio's help line: what is wrong, how
// urgent it is; Ctrl+Enter (or the button) sends it once it says something.
import { useState } from 'react';
import * as Aria from 'react-aria-components';
import { OsSegmented } from './OsSegmented';

export const SOS_LEVELS = [
  { id: 'normal', label: 'Normal' },
  { id: 'urgent', label: 'Urgent' },
  { id: 'blocking', label: 'Blocking my work' },
];

export function SosComposer({ onSend, maxLength = 500, label = 'What do you need help with?' }: {
  onSend: (message: { text: string; level: string }) => Promise<unknown> | void;
  maxLength?: number;
  label?: string;
}) {
  const [text, setText] = useState('');
  const [level, setLevel] = useState('normal');
  const [state, setState] = useState<{ busy: boolean; error: string | null; sent: boolean }>({ busy: false, error: null, sent: false });
  const ready = text.trim() !== '' && text.length <= maxLength && !state.busy;
  const send = async () => {
    if (!ready) return;
    setState({ busy: true, error: null, sent: false });
    try {
      await onSend({ text: text.trim(), level });
      setText('');
      setState({ busy: false, error: null, sent: true });
    } catch (e) {
      setState({ busy: false, error: e instanceof Error ? e.message : String(e), sent: false });
    }
  };
  return (
    <form className="kit-sos" aria-label="Ask for help" onSubmit={(e) => {
      e.preventDefault();
      void send();
    }}>
      <Aria.TextField className="field" value={text} onChange={setText}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void send();
          }
        }}>
        <Aria.Label>{label}</Aria.Label>
        <Aria.TextArea rows={3} maxLength={maxLength} />
        <Aria.Text slot="description" className="kit-muted">{`${text.length} / ${maxLength}`}</Aria.Text>
      </Aria.TextField>
      <div className="kit-sos-row">
        <OsSegmented label="How urgent" options={SOS_LEVELS} value={level} onChange={setLevel} small />
        <Aria.Button type="submit" className="btn primary" isDisabled={!ready}>{state.busy ? 'Sending…' : 'Send'}</Aria.Button>
      </div>
      {state.error && <p className="kit-error" role="alert">{state.error}</p>}
      {state.sent && <p className="kit-muted" role="status">Sent. Someone will get back to you.</p>}
    </form>
  );
}
