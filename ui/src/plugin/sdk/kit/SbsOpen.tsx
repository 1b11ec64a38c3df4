// Opening a Substance package in the desktop tools that edit it: the Player
// for a vault file or a team-server file, Designer for a team-server file.
import { useState } from 'react';
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';
import { failureText, kitCaps } from './kit_caps';

export type SbsFileTarget = { assetId: string } | { coll: string; fileId: string };

type Status = { state: 'idle' } | { state: 'opening'; app: string } | { state: 'opened'; app: string } | { state: 'failed'; error: string };

export function SbsOpen({ chipId, target, label = 'Open the package' }: { chipId: string; target: SbsFileTarget; label?: string }) {
  const [status, setStatus] = useState<Status>({ state: 'idle' });
  const server = 'fileId' in target;
  const open = (app: 'Player' | 'Designer') => {
    setStatus({ state: 'opening', app });
    const s = kitCaps().substance;
    const run = !server
      ? s.openAssetInPlayer(chipId, { assetId: target.assetId })
      : app === 'Player'
        ? s.openServerFileInPlayer(chipId, { coll: target.coll, fileId: target.fileId })
        : s.openServerFileInDesigner(chipId, { coll: target.coll, fileId: target.fileId });
    run.then(() => setStatus({ state: 'opened', app }), (e: unknown) => setStatus({ state: 'failed', error: failureText(e) }));
  };
  const busy = status.state === 'opening';
  return (
    <div className="kit-sbs-open" role="group" aria-label={label}>
      <Aria.Button className="btn" isDisabled={busy} onPress={() => open('Player')}><Icon name="open_in_new" />Open in Player</Aria.Button>
      {server && <Aria.Button className="btn" isDisabled={busy} onPress={() => open('Designer')}><Icon name="edit" />Open in Designer</Aria.Button>}
      <span aria-live="polite" className="kit-sbs-open-status">
        {status.state === 'opening' && <span className="kit-muted">{`Opening in ${status.app}…`}</span>}
        {status.state === 'opened' && <span className="kit-muted">{`Opened in ${status.app}.`}</span>}
      </span>
      {status.state === 'failed' && <p className="kit-error" role="alert">{`Couldn't open it: ${status.error}`}</p>}
    </div>
  );
}
