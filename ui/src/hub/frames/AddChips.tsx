// "Add chips": the chips the team server offers, each switched on or off
// here. A switch that the server refuses flips back and says why.
import { useEffect, useState } from 'react';
import { Button, Dialog, Heading, Modal, ModalOverlay, Switch } from 'react-aria-components';
import { errorMessage } from '../../engine/errors';
import { loadOfferedChips, switchChip, type OfferedChip } from '../../chips/chip_catalog';
import { chipLabel, installedChips } from '../../chips/installed_chips';
import { useObservable } from '../../session/use_observable';
import { syncCatalog } from '../../plugin/catalog_sync';

type Load = { state: 'loading' } | { state: 'ready'; chips: OfferedChip[] } | { state: 'error'; message: string };

export function AddChips({ onClose }: { onClose: () => void }) {
  const installed = useObservable(installedChips);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadOfferedChips().then(
      (chips) => { if (live) setLoad({ state: 'ready', chips }); },
      (e: unknown) => { if (live) setLoad({ state: 'error', message: errorMessage(e) }); },
    );
    return () => { live = false; };
  }, []);
  const label = (id: string) => {
    const entry = installed.entries.find((e) => e.id === id);
    return entry ? chipLabel(entry) : id;
  };
  const flip = (chip: OfferedChip, enabled: boolean) => {
    setError(null);
    setBusy(chip.id);
    switchChip(chip.id, enabled).then(
      () => {
        setLoad((l) => (l.state === 'ready'
          ? { state: 'ready', chips: l.chips.map((c) => (c.id === chip.id ? { ...c, enabled } : c)) } : l));
        // The program installs or drops the chip to match.
        void syncCatalog();
      },
      (e: unknown) => setError(`Couldn't switch ${label(chip.id)}: ${errorMessage(e)}`),
    ).finally(() => setBusy(null));
  };
  return (
    <ModalOverlay className="overlay" isOpen isDismissable onOpenChange={(open) => { if (!open) onClose(); }}>
      <Modal className="modal">
        <Dialog className="card picker" aria-labelledby="add-chips-title">
          <Heading slot="title" id="add-chips-title" className="title">Add chips</Heading>
          {load.state === 'loading' && <p className="muted">Asking your server which chips it offers…</p>}
          {load.state === 'error' && <p className="error" role="alert">Couldn't reach your server: {load.message}</p>}
          {load.state === 'ready' && load.chips.length === 0 && <p className="muted">Your server offers no chips yet.</p>}
          {load.state === 'ready' && load.chips.length > 0 && (
            <ul className="company-list" aria-label="Chips your server offers">
              {load.chips.map((c) => (
                <li key={c.id} className="company-row" data-chip-id={c.id}>
                  <Switch className="switch" isSelected={c.enabled} isDisabled={busy === c.id}
                    onChange={(on) => flip(c, on)}>
                    <span className="switch-track" aria-hidden="true"><span className="switch-thumb" /></span>
                    <span className="company-name">{label(c.id)}</span>
                  </Switch>
                </li>
              ))}
            </ul>
          )}
          {error && <p className="error" role="alert">{error}</p>}
          <div className="actions">
            <Button className="btn" slot="close" onPress={onClose}>Done</Button>
          </div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
