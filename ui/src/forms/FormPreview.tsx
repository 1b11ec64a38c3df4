// Preview pages of a government form, drawn from its map: each page at its
// size, headed by the form's title, a preview note and the page number, with
// a box labelled by the item's id wherever a value goes.
import { useEffect, useState } from 'react';
import './form_preview.css';
import { itemBoxes, type FormMap } from './form_map';
import { formInfo, loadFormMap } from './form_registry';

export function FormPages({ title, map }: { title: string; map: FormMap }) {
  const boxes = itemBoxes(map.items);
  return (
    <div className="form-preview">
      {map.pages.map((page, i) => (
        <section key={i} className="form-page" data-page={i + 1} aria-label={`${title}, page ${i + 1}`}
          style={{ width: page.w, height: page.h }}>
          <header className="form-page-head">
            <strong>{title}</strong>
            <span>Preview — not for filing</span>
            <span>{`Page ${i + 1} of ${map.pages.length}`}</span>
          </header>
          {boxes.filter((b) => b.page === i + 1).map((b) => (
            <div key={b.id} className="form-box" data-item={b.id} title={b.id}
              style={{ left: b.left, top: b.top, width: b.width, height: b.height }}>
              <span>{b.id}</span>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

export function FormPreview({ formId }: { formId: string }) {
  const [map, setMap] = useState<FormMap | null>(null);
  useEffect(() => {
    let live = true;
    void loadFormMap(formId).then((m) => { if (live) setMap(m); });
    return () => { live = false; };
  }, [formId]);
  const info = formInfo(formId);
  if (!map) return <p className="empty">Loading the form…</p>;
  return <FormPages title={info ? `${info.title} (${info.agency}, ${info.edition})` : formId} map={map} />;
}
