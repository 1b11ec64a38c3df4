import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { Button, Checkbox, FileTrigger, Form, Input, Label, TextArea, TextField } from 'react-aria-components';
import { errorMessage } from '../../engine/errors';
import {
  attachmentRefusal, ticketIdOf, unreadCount,
  type DeskInfo, type HelpEntry, type HelpPage, type TicketSummary, type TicketThread,
} from '../../cloud/support';
import { supportClient } from '../../cloud/support_service';
import { cloudSession } from '../../session/cloud_session';
import { useObservable } from '../../session/use_observable';
import { Icon } from '../../ui/Icon';
import { CompanyRequestsPage } from './CompanyRequestsPage';

const PAGES = ['Get help', 'My requests', 'Company requests', 'Service status', 'Help articles', 'Contact'];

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

// One request with its messages, and the user's reply.
function RequestThread({ id, onBack }: { id: string; onBack: () => void }) {
  const [thread, setThread] = useState<TicketThread | null | 'loading'>('loading');
  const [error, setError] = useState<string | null>(null);
  const [reply, setReply] = useState('');
  const [busy, setBusy] = useState(false);
  const load = useCallback(() => supportClient.ticket(id).then(setThread, (e: unknown) => { setThread(null); setError(errorMessage(e)); }), [id]);
  useEffect(() => { void load(); }, [load]);
  const send = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await supportClient.reply(id, reply);
      setReply('');
      await load();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  if (thread === 'loading') return <p className="muted">Loading the request…</p>;
  return (
    <div className="panel support-thread">
      <Button className="btn link" onPress={onBack}>All requests</Button>
      {thread === null ? <p className="error" role="alert">{error ?? 'This request no longer exists.'}</p> : (
        <>
          <h2 className="form-title">{thread.subject}</h2>
          <p className="muted">Status: {thread.status}</p>
          <ol className="support-messages">
            {thread.messages.map((m, i) => (
              <li key={i} className={m.staff ? 'staff' : 'own'}>
                <strong>{m.from}</strong>{m.at && <span className="muted"> · {m.at}</span>}
                <p>{m.body}</p>
              </li>
            ))}
          </ol>
          <Form onSubmit={(e) => void send(e)} aria-label="Reply">
            <TextField className="field" value={reply} onChange={setReply}>
              <Label>Reply</Label>
              <TextArea name="reply" rows={3} />
            </TextField>
            {error && <p className="error" role="alert">{error}</p>}
            <Button type="submit" className="btn primary" isDisabled={busy}>{busy ? 'Sending…' : 'Send reply'}</Button>
          </Form>
        </>
      )}
    </div>
  );
}

function MyRequests({ tickets, failed, onRetry }: { tickets: TicketSummary[] | null; failed: string | null; onRetry: () => void }) {
  const [open, setOpen] = useState<string | null>(null);
  if (open !== null) return <RequestThread id={open} onBack={() => { setOpen(null); onRetry(); }} />;
  if (failed) return <div className="panel"><p className="error" role="alert">{failed}</p><Button className="btn" onPress={onRetry}>Try again</Button></div>;
  if (tickets === null) return <p className="muted">Loading your requests…</p>;
  if (tickets.length === 0) return <p className="empty">No requests yet. Ask for help under Get help.</p>;
  return (
    <ul className="panel support-requests" aria-label="My requests">
      {tickets.map((t) => (
        <li key={t.id}>
          <Button className="btn link" onPress={() => setOpen(t.id)}>{t.subject}</Button>
          <span className="muted"> · {t.status}{t.updatedAt ? ` · ${t.updatedAt}` : ''}</span>
          {t.unread > 0 && <span className="support-badge" aria-label={`${t.unread} unread`}>{t.unread}</span>}
        </li>
      ))}
    </ul>
  );
}

function useAnswer<T>(ask: () => Promise<T>, deps: readonly unknown[]): { value: T | null; failed: string | null; again: () => void } {
  const [value, setValue] = useState<T | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    ask().then((v) => { if (live) { setValue(v); setFailed(null); } }, (e: unknown) => { if (live) setFailed(errorMessage(e)); });
    return () => { live = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [round, ...deps]);
  return { value, failed, again: () => setRound((r) => r + 1) };
}

function HelpArticles() {
  const books = useAnswer(() => supportClient.helpBooks(), []);
  const [query, setQuery] = useState('');
  const [found, setFound] = useState<HelpEntry[] | null>(null);
  const [page, setPage] = useState<HelpPage | null>(null);
  const [error, setError] = useState<string | null>(null);
  const search = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    try { setFound(await supportClient.helpSearch(query)); } catch (failure) { setError(errorMessage(failure)); }
  };
  const open = async (id: string) => {
    setError(null);
    try { setPage(await supportClient.helpPage(id)); } catch (failure) { setError(errorMessage(failure)); }
  };
  if (page) {
    return (
      <article className="panel help-page">
        <Button className="btn link" onPress={() => setPage(null)}>All articles</Button>
        <h2 className="form-title">{page.title}</h2>
        <div className="help-body">{page.body.split(/\n{2,}/).map((p, i) => <p key={i}>{p}</p>)}</div>
      </article>
    );
  }
  const entries = found ?? books.value ?? [];
  return (
    <div className="panel help-articles">
      <Form onSubmit={(e) => void search(e)} aria-label="Search help">
        <TextField className="field" value={query} onChange={(v) => { setQuery(v); if (v.trim() === '') setFound(null); }}>
          <Label>Search the help articles</Label>
          <Input name="q" />
        </TextField>
      </Form>
      {(error ?? books.failed) && <p className="error" role="alert">{error ?? books.failed}</p>}
      {books.failed && <Button className="btn" onPress={books.again}>Try again</Button>}
      {books.value === null && !books.failed && <p className="muted">Loading the help articles…</p>}
      {(books.value !== null || found !== null) && entries.length === 0 && <p className="empty">{found ? 'Nothing matches.' : 'No help articles yet.'}</p>}
      <ul aria-label="Help articles">
        {entries.map((h) => (
          <li key={h.id}>
            <Button className="btn link" onPress={() => void open(h.id)}>{h.title}</Button>
            {h.summary && <span className="muted"> · {h.summary}</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}

function DeskPage({ desk, part }: { desk: ReturnType<typeof useAnswer<DeskInfo>>; part: 'status' | 'contact' }) {
  if (desk.failed) return <div className="panel"><p className="error" role="alert">{desk.failed}</p><Button className="btn" onPress={desk.again}>Try again</Button></div>;
  if (desk.value === null) return <p className="muted">Loading…</p>;
  const d = desk.value;
  if (part === 'status') {
    return (
      <div className="panel service-status">
        {d.notice ? <p role="status" className="notice">{d.notice}</p> : <p>All services are running normally.</p>}
        {d.status && <p className="muted">{d.status}</p>}
      </div>
    );
  }
  return (
    <dl className="panel support-contact profile-facts">
      {d.email && <><dt>E-mail</dt><dd><a href={`mailto:${d.email}`}>{d.email}</a></dd></>}
      {d.whatsapp && <><dt>WhatsApp</dt><dd>{d.whatsapp}</dd></>}
      {d.hours && <><dt>Hours</dt><dd>{d.hours}</dd></>}
      {!d.email && !d.whatsapp && !d.hours && <><dt>Support</dt><dd>Send a request under Get help.</dd></>}
    </dl>
  );
}

const PAGE_IDS = ['get-help', 'my-requests', 'company-requests', 'service-status', 'help-articles', 'contact'] as const;
type PageId = (typeof PAGE_IDS)[number];
const pageOf = (target: string | null): PageId => (PAGE_IDS as readonly string[]).includes(target ?? '') ? target as PageId : 'get-help';

function SupportPages({ initial, manages }: { initial: PageId; manages: boolean }) {
  const [page, setPage] = useState<PageId>(initial === 'company-requests' && !manages ? 'get-help' : initial);
  const tickets = useAnswer(() => supportClient.myTickets(), []);
  const desk = useAnswer(() => supportClient.deskInfo(), []);
  const unread = tickets.value ? unreadCount(tickets.value) : 0;
  const badge = (id: PageId): string | null => {
    if (id === 'my-requests' && tickets.value) return unread > 0 ? `${tickets.value.length} · ${unread} new` : String(tickets.value.length);
    if (id === 'service-status' && desk.value?.notice) return '!';
    return null;
  };
  return (
    <>
      <ul className="support-pages" role="tablist" aria-label="Help & support pages">
        {PAGE_IDS.map((id, i) => (id === 'company-requests' && !manages ? null :
          <li key={id} className="panel" role="presentation">
            <button type="button" role="tab" aria-selected={page === id} className={page === id ? 'btn selected' : 'btn'} onClick={() => setPage(id)}>
              {PAGES[i]}{badge(id) && <span className="support-badge">{badge(id)}</span>}
            </button>
          </li>
        ))}
      </ul>
      {page === 'get-help' && <GetHelp />}
      {page === 'my-requests' && <MyRequests tickets={tickets.value} failed={tickets.failed} onRetry={tickets.again} />}
      {page === 'company-requests' && manages && <CompanyRequestsPage />}
      {page === 'service-status' && <DeskPage desk={desk} part="status" />}
      {page === 'help-articles' && <HelpArticles />}
      {page === 'contact' && <DeskPage desk={desk} part="contact" />}
    </>
  );
}

export function SupportFrame({ target }: { target: string | null }) {
  const cloud = useObservable(cloudSession.state);
  const signedIn = cloud.status === 'signedIn';
  // Company requests are for the active company's owners and administrators.
  const role = cloud.companies?.find((c) => c.org_id === cloud.activeOrgId)?.role;
  const manages = role === 'owner' || role === 'admin';
  return (
    <section className="frame support" aria-label="Help & support" data-target={target ?? ''}>
      {!signedIn && (
        <>
          <ul className="support-pages">
            {PAGES.filter((p) => p !== 'Company requests').map((p) => <li key={p} className="panel">{p}</li>)}
          </ul>
          <p className="empty">Sign in to reach support.</p>
        </>
      )}
      {signedIn && <SupportPages key={target ?? ''} initial={pageOf(target)} manages={manages} />}
    </section>
  );
}
