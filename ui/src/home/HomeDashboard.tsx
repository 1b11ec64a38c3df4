// Home as a dashboard: the greeting with quick actions and the grid of
// widgets, which the user customises (move, resize, remove, add) and keeps.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Button, Switch } from 'react-aria-components';
import { errorMessage } from '../engine/errors';
import { installedChips } from '../chips/installed_chips';
import { useObservable } from '../session/use_observable';
import { emitWindowEvent } from '../shell/window_events';
import { addBack, finish, moveBy, moveTo, remove, resetTo, resize, startCustomising, type Working } from './customise';
import { dateLine, firstName, greeting } from './greeting';
import { effectiveItems, readLayout, standardLayout, withOptions, type Layout, type OptValue } from './layout';
import { server } from '../server/team_client';
import { useHrRecords } from './hr_load';
import { HrContext, type HrContextValue } from './HrWidgets';
import { QuickActions } from './QuickActions';
import {
  companyDefault, ownDocument, readLocalLayout, saveCompanyDefault, saveOwnLayout, teamServerData, DEFAULT_COLLECTION, OWN_COLLECTION,
  CORE_CHIP, type ChipDataClient, type LayoutDoc,
} from './layout_store';
import { WidgetBody } from './HomeWidgets';
import { columnsFor, rankOf, SIZE_LABELS, spanOf, widgetOf, WIDGETS, type Audience, type WidgetSize } from './widgets';

export interface HomeUser {
  id: string;
  name: string | null;
  audience: Audience;
  admin: boolean;
  // Whose leave and WFH requests the user decides: HR managers everyone's, team leads their teams'.
  decides?: { hr: boolean; teams: string[] };
}

function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(1280);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    const o = new ResizeObserver(() => setWidth(el.clientWidth));
    o.observe(el);
    return () => o.disconnect();
  }, [ref]);
  return width;
}

export function HomeDashboard({ user, client = teamServerData, directory = server.directory.list }:
  { user: HomeUser; client?: ChipDataClient; directory?: () => Promise<unknown> }) {
  const chips = useObservable(installedChips);
  const [ownDocs, setOwnDocs] = useState<LayoutDoc[] | null>(null);
  const [defaultDocs, setDefaultDocs] = useState<LayoutDoc[]>([]);
  const [local, setLocal] = useState(() => readLocalLayout(user.id));
  const [working, setWorking] = useState<Working | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [say, setSay] = useState('');
  const [saveError, setSaveError] = useState<string | null>(null);
  const [panelError, setPanelError] = useState<string | null>(null);
  const [now, setNow] = useState(() => new Date());
  const grid = useRef<HTMLDivElement>(null);
  const width = useWidth(grid);
  const hr = useHrRecords(client, user.id, directory);

  const loadDefaults = useCallback(() => {
    client.list(CORE_CHIP, DEFAULT_COLLECTION).then(setDefaultDocs, () => {});
  }, [client]);
  useEffect(() => {
    let live = true;
    client.list(CORE_CHIP, OWN_COLLECTION).then((d) => live && setOwnDocs(d), () => {});
    loadDefaults();
    const tick = setInterval(() => setNow(new Date()), 30_000);
    return () => {
      live = false;
      clearInterval(tick);
    };
  }, [client, loadDefaults, user.id]);

  const ownDoc = ownDocs ? ownDocument(ownDocs, user.id) : null;
  // Until the list has loaded, the local copy stands for the user's own.
  const own: Layout | null = ownDocs === null ? (local ?? null) : (ownDoc ? (readLayoutBody(ownDoc) ?? null) : (local ?? null));
  const admins = useMemo(() => new Set(user.admin ? [user.id] : []), [user]);
  const company = companyDefault(defaultDocs, admins);
  const fallback = company ?? standardLayout(user.audience);
  const applying = own ?? fallback;
  const shownLayout = working ? working.copy : applying;
  let cells = effectiveItems(shownLayout, user.audience);
  const { columns, gap } = columnsFor(width);
  if (columns === 1 && !own && !working) cells = [...cells].sort((a, b) => rankOf(a.id) - rankOf(b.id));

  const announce = (text: string) => setSay(text);
  const step = (s: { working: Working; say: string }) => {
    setWorking(s.working);
    announce(s.say);
  };

  const save = (layout: Layout | null) => {
    setLocal(layout);
    setSaveError(null);
    saveOwnLayout(client, user.id, layout, ownDoc?.id ?? null).then(() => client.list(CORE_CHIP, OWN_COLLECTION).then(setOwnDocs, () => {}),
      (e: unknown) => setSaveError(`Your layout is saved on this device only — ${errorMessage(e)}`));
  };

  const hrActive = chips.entries.some((c) => c.id === 'hr' && c.status === 'ok');
  const hrContext: HrContextValue = {
    data: hr.data, user: user.id, now, client,
    approver: { user: user.id, hr: user.decides?.hr ?? false, teams: user.decides?.teams ?? [] },
    reload: () => void hr.reload(),
    acknowledge: hr.acknowledge,
    // Options changed outside customising are written at once.
    setOptions: (id, opts) => save(withOptions(applying, effectiveItems(applying, user.audience), id, opts)),
  };
  const name = firstName(user.name ?? user.id);

  return (
    <HrContext.Provider value={hrContext}>
    <section className="frame home" aria-label="Home" data-customising={working ? 'true' : 'false'}>
      <header className="home-head">
        {working ? (
          <div className="home-greeting">
            <h2 className="home-title">Customize your Home</h2>
            <p className="muted">drag widgets where you want them</p>
          </div>
        ) : (
          <div className="home-greeting">
            <h2 className="home-title">{greeting(now, name)}</h2>
            <p className="muted">{dateLine(now)}</p>
          </div>
        )}
        <div className="home-actions">
          {working ? (
            <>
              <Button className="btn" onPress={() => setPanelOpen((o) => !o)} aria-expanded={panelOpen}>Add widgets</Button>
              <Button className="btn" onPress={() => {
                setWorking(null);
                setPanelOpen(false);
                announce('Changes discarded.');
              }}>Cancel</Button>
              <Button className="btn primary" onPress={() => {
                const r = finish(working, fallback, own !== null);
                setWorking(null);
                setPanelOpen(false);
                announce(r.say);
                if (r.write) save(r.layout);
              }}>Done</Button>
            </>
          ) : (
            <>
              <QuickActions hrActive={hrActive} say={announce} />
              {user.audience.hrOrLead && (
                <Button className="btn" onPress={() => emitWindowEvent('novra:open-chip-plugin', { pluginId: 'hr' })}>Post announcement</Button>
              )}
              <Button className="btn" onPress={() => {
                setWorking(startCustomising(applying, user.audience));
                setSaveError(null);
              }}>Customize</Button>
            </>
          )}
        </div>
        {!hrActive && !working && <p className="muted small" id="hr-missing">The HR chip isn't available to you yet</p>}
        {saveError && <p className="error" role="alert">{saveError}</p>}
      </header>

      {working && panelOpen && (
        <aside className="widget-panel" aria-label="Widgets">
          <h3 className="setting-title">On your Home</h3>
          <ul className="widget-panel-list">
            {effectiveItems(working.copy, user.audience).map((c, i, all) => (
              <li key={c.id} className="setting-row">
                <span className="setting-row-label">{widgetOf(c.id)?.title}</span>
                <Button className="btn icon-btn" aria-label={`Move ${widgetOf(c.id)?.title} up`} isDisabled={i === 0}
                  onPress={() => step(moveBy(working, user.audience, c.id, -1))}>↑</Button>
                <Button className="btn icon-btn" aria-label={`Move ${widgetOf(c.id)?.title} down`} isDisabled={i === all.length - 1}
                  onPress={() => step(moveBy(working, user.audience, c.id, 1))}>↓</Button>
              </li>
            ))}
          </ul>
          <h3 className="setting-title">Not on your Home</h3>
          {!WIDGETS.some((w) => w.shownTo(user.audience) && working.copy.hidden.includes(w.id)) && (
            <p className="muted small">Every widget is on your Home.</p>
          )}
          <ul className="widget-panel-list">
            {WIDGETS.filter((w) => w.shownTo(user.audience) && working.copy.hidden.includes(w.id)).map((w) => (
              <li key={w.id} className="setting-row">
                <Switch className="switch" isSelected={false} onChange={() => step(addBack(working, w.id))}>
                  <span className="switch-track"><span className="switch-thumb" /></span>
                  {w.title}
                </Switch>
              </li>
            ))}
          </ul>
          <div className="actions">
            <Button className="btn" onPress={() => step(resetTo(working, fallback, company !== null))}>Reset to default</Button>
            {user.admin && (
              <Button className="btn" onPress={() => {
                setPanelError(null);
                saveCompanyDefault(client, user.id, working.copy).then(() => {
                  loadDefaults();
                  announce('Saved — everyone who hasn\'t customised Home now starts from this layout.');
                }, (e: unknown) => setPanelError(errorMessage(e)));
              }}>Save as company default</Button>
            )}
          </div>
          {panelError && <p className="error" role="alert">{panelError}</p>}
        </aside>
      )}

      <div className="widget-grid" ref={grid} style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: `${gap}px` }}>
        {cells.map((c) => (
          <WidgetCell key={c.id} id={c.id} size={c.size} span={spanOf(c.size, columns)} working={working}
            position={cells.findIndex((x) => x.id === c.id) + 1}
            onMove={(to) => working && step(moveTo(working, user.audience, c.id, to))}
            onMoveBy={(d) => working && step(moveBy(working, user.audience, c.id, d))}
            onResize={(s) => working && step(resize(working, c.id, s))}
            onRemove={() => working && step(remove(working, c.id))}
            opts={c.opts} onCancelMove={() => announce('Move cancelled.')} />
        ))}
      </div>
      <p className="sr-only" role="status" aria-live="polite" id="home-announce">{say}</p>
    </section>
    </HrContext.Provider>
  );
}

function readLayoutBody(d: LayoutDoc): Layout | null {
  return readLayout((d.body as { layout?: unknown } | null)?.layout);
}

interface CellProps {
  id: string;
  size: WidgetSize;
  span: number;
  position: number;
  working: Working | null;
  onMove: (position: number) => void;
  onMoveBy: (delta: number) => void;
  onResize: (size: WidgetSize) => void;
  onRemove: () => void;
  onCancelMove: () => void;
  opts?: Record<string, OptValue> | undefined;
}

function WidgetCell(p: CellProps) {
  const w = widgetOf(p.id)!;
  const [dragging, setDragging] = useState<{ dx: number; dy: number } | null>(null);
  const origin = useRef<{ x: number; y: number } | null>(null);
  const endDrag = () => {
    origin.current = null;
    setDragging(null);
  };
  return (
    <article className={`widget size-${p.size}${dragging ? ' dragging' : ''}`} data-widget={p.id} data-size={p.size}
      style={{ gridColumn: `span ${p.span}`, transform: dragging ? `translate(${dragging.dx}px, ${dragging.dy}px)` : undefined }}
      aria-label={w.title}>
      <header className="widget-head">
        {p.working && (
          <button type="button" className="widget-handle" aria-label={`Move ${w.title}, position ${p.position}`}
            onKeyDown={(e) => {
              if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') p.onMoveBy(-1);
              else if (e.key === 'ArrowDown' || e.key === 'ArrowRight') p.onMoveBy(1);
              else if (e.key === 'Escape' && origin.current) {
                endDrag();
                p.onCancelMove();
              } else return;
              e.preventDefault();
            }}
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              e.currentTarget.setPointerCapture?.(e.pointerId);
              origin.current = { x: e.clientX, y: e.clientY };
            }}
            onPointerMove={(e) => {
              if (origin.current) setDragging({ dx: e.clientX - origin.current.x, dy: e.clientY - origin.current.y });
            }}
            onPointerCancel={() => {
              if (!origin.current) return;
              endDrag();
              p.onCancelMove();
            }}
            onPointerUp={(e) => {
              if (!origin.current) return;
              const moved = dragging !== null && Math.hypot(dragging.dx, dragging.dy) > 4;
              endDrag();
              if (!moved) return;
              const target = document.elementsFromPoint(e.clientX, e.clientY)
                .map((el) => el.closest<HTMLElement>('[data-widget]'))
                .find((el) => el && el.dataset.widget !== p.id);
              const cells = Array.from(document.querySelectorAll<HTMLElement>('.widget-grid [data-widget]'));
              if (target) p.onMove(cells.indexOf(target) + 1);
              else p.onCancelMove();
            }}>⠿</button>
        )}
        <h3 className="widget-title">{w.title}</h3>
        {p.working && (
          <div className="widget-tools">
            {w.sizes.map((s) => (
              <Button key={s} className={`btn icon-btn${s === p.size ? ' chosen' : ''}`} aria-pressed={s === p.size}
                aria-label={`${SIZE_LABELS[s]}`} onPress={() => p.onResize(s)}>{s.toUpperCase()}</Button>
            ))}
            <Button className="btn icon-btn" aria-label={`Remove ${w.title}`} onPress={p.onRemove}>−</Button>
          </div>
        )}
      </header>
      <div className="widget-body" inert={p.working ? true : undefined}>
        <WidgetBody id={p.id} opts={p.opts} />
      </div>
    </article>
  );
}
