import { useState, type FormEvent } from 'react';
import { Button, Checkbox, FileTrigger, Form, Input, Label, TextArea, TextField } from 'react-aria-components';
import { errorMessage } from '../../engine/errors';
import { attachmentRefusal, ticketIdOf } from '../../cloud/support';
import { supportClient } from '../../cloud/support_service';
import { cloudSession } from '../../session/cloud_session';
import { useObservable } from '../../session/use_observable';
import { Icon } from '../../ui/Icon';

const PAGES = ['Get help', 'My requests', 'Service status', 'Help articles', 'Contact'];

// "Get help": a request to support, with the app's diagnostics when the
// user leaves them in.
function GetHelp() {
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const [withDiagnostics, setWithDiagnostics] = useState(true);
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [files, setFiles] = useState<File[]>([]);

  const pick = (list: FileList | null) => {
    const next = [...files, ...Array.from(list ?? [])];
    const refused = attachmentRefusal(next);
    setError(refused);
    if (!refused) setFiles(next);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const answer = await supportClient.createTicket({ subject, body }, withDiagnostics);
      const id = ticketIdOf(answer);
      const unattached: string[] = [];
      for (const f of files) {
        try {
          if (id === null) throw new Error('no ticket id');
          await supportClient.attach(id, { name: f.name, type: f.type, bytes: new Uint8Array(await f.arrayBuffer()) });
        } catch {
          unattached.push(f.name);
        }
      }
      setSent(true);
      setSubject('');
      setBody('');
      setFiles([]);
      if (unattached.length > 0) setError(`The request was sent, but ${unattached.join(', ')} could not be attached.`);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Form className="panel support-form" aria-label="Get help" onSubmit={(e) => void submit(e)}>
      <h2 className="form-title">Get help</h2>
      <TextField className="field" value={subject} onChange={(v) => { setSubject(v); setSent(false); }} isRequired>
        <Label>Subject</Label>
        <Input name="subject" />
      </TextField>
      <TextField className="field" value={body} onChange={(v) => { setBody(v); setSent(false); }} isRequired>
        <Label>What happened?</Label>
        <TextArea name="body" rows={5} />
      </TextField>
      <div className="support-files">
        <FileTrigger allowsMultiple onSelect={pick}>
          <Button className="btn">Attach files</Button>
        </FileTrigger>
        {files.length > 0 && (
          <ul className="support-file-list" aria-label="Attached files">
            {files.map((f, i) => (
              <li key={`${f.name}-${i}`}>
                {f.name}
                <Button className="btn link" aria-label={`Remove ${f.name}`}
                  onPress={() => setFiles(files.filter((_, j) => j !== i))}>Remove</Button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <Checkbox className="checkbox" isSelected={withDiagnostics} onChange={setWithDiagnostics}>
        <span className="checkbox-box" aria-hidden="true"><Icon name="check" /></span>
        Include diagnostics (app version, chips, recent errors and console lines, with sign-in secrets removed)
      </Checkbox>
      {error && <p className="error" role="alert">{error}</p>}
      {sent && <p className="muted" role="status">Request sent. Support will answer in My requests.</p>}
      <Button type="submit" className="btn primary" isDisabled={busy}>{busy ? 'Sending…' : 'Send request'}</Button>
    </Form>
  );
}

export function SupportFrame({ target }: { target: string | null }) {
  const cloud = useObservable(cloudSession.state);
  const signedIn = cloud.status === 'signedIn';
  return (
    <section className="frame support" aria-label="Help & support" data-target={target ?? ''}>
      <ul className="support-pages">
        {PAGES.map((p) => <li key={p} className="panel">{p}</li>)}
      </ul>
      {!signedIn && <p className="empty">Sign in to reach support.</p>}
      {signedIn && (target === null || target === '' || target === 'get-help') && <GetHelp />}
    </section>
  );
}
