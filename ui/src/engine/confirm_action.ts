// The question put to the user before an AI agent runs a destructive chip
// action. Built without React so that it works whatever the page shows; any
// failure to ask counts as a refusal.

const STYLE_ID = 'novra-confirm-action-style';
const STYLE = `
.novra-confirm-backdrop { position: fixed; inset: 0; z-index: 2147483000; display: flex; align-items: center;
  justify-content: center; background: rgba(0, 0, 0, 0.45); backdrop-filter: blur(3px); }
.novra-confirm-card { max-width: 420px; padding: 20px 24px; border-radius: 12px; background: var(--surface, #1b1e22);
  color: var(--ink, #f2f1ef); border: 1px solid var(--line, #2c3036); box-shadow: 0 12px 40px rgba(0, 0, 0, 0.4);
  font: 14px/1.5 var(--font-ui, "Segoe UI", system-ui, sans-serif); }
.novra-confirm-card h2 { margin: 0 0 8px; font-size: 16px; font-weight: 600; }
.novra-confirm-card p { margin: 0 0 20px; color: var(--muted, #a7abb2); }
.novra-confirm-actions { display: flex; justify-content: flex-end; gap: 8px; }
.novra-confirm-actions button { padding: 6px 14px; border-radius: 6px; border: 1px solid var(--line, #2c3036);
  background: transparent; color: inherit; font: inherit; cursor: pointer; }
.novra-confirm-actions button.primary { background: var(--accent, #ff805e); border-color: transparent; color: #111315; }
.novra-confirm-actions button:focus-visible { outline: 2px solid var(--accent, #ff805e); outline-offset: 2px; }
`;

function ensureStyle(doc: Document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement('style');
  style.id = STYLE_ID;
  style.textContent = STYLE;
  doc.head.append(style);
}

function bold(doc: Document, text: string): HTMLElement {
  const b = doc.createElement('strong');
  b.textContent = text;
  return b;
}

export function confirmDestructiveAction(action: string, chipId: string, doc: Document = document): Promise<boolean> {
  try {
    ensureStyle(doc);
    const backdrop = doc.createElement('div');
    backdrop.className = 'novra-confirm-backdrop';
    const card = doc.createElement('div');
    card.className = 'novra-confirm-card';
    card.setAttribute('role', 'alertdialog');
    card.setAttribute('aria-modal', 'true');
    card.setAttribute('aria-labelledby', 'novra-confirm-title');
    const title = doc.createElement('h2');
    title.id = 'novra-confirm-title';
    title.textContent = 'Allow this action?';
    const body = doc.createElement('p');
    body.append('An AI agent wants to run ', bold(doc, action), ' in ', bold(doc, chipId),
      '. This can make changes that are hard to undo.');
    const actions = doc.createElement('div');
    actions.className = 'novra-confirm-actions';
    const decline = doc.createElement('button');
    decline.type = 'button';
    decline.textContent = 'Not now';
    const allow = doc.createElement('button');
    allow.type = 'button';
    allow.className = 'primary';
    allow.textContent = 'Allow';
    actions.append(decline, allow);
    card.append(title, body, actions);
    backdrop.append(card);
    return new Promise<boolean>((resolve) => {
      const finish = (answer: boolean) => {
        backdrop.remove();
        resolve(answer);
      };
      allow.addEventListener('click', () => finish(true));
      decline.addEventListener('click', () => finish(false));
      backdrop.addEventListener('click', (e) => {
        if (e.target === backdrop) finish(false);
      });
      card.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') finish(false);
      });
      doc.body.append(backdrop);
      allow.focus();
    }).catch(() => false);
  } catch {
    return Promise.resolve(false);
  }
}
