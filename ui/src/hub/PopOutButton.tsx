// "Open in new window" in the header of a chip open in the Chips view: the
// chip moves to a window of its own and the view goes back to its tiles; a
// window that cannot open leaves the chip where it is.
import { Button } from 'react-aria-components';
import type { InstalledChip } from '../chips/installed_chips';
import { openChipWindow } from './frames/ChipsFrame';

export function PopOutButton({ entry, onOut, onInline }: {
  entry: InstalledChip; onOut: () => void; onInline: (id: string) => void;
}) {
  return (
    <Button className="btn" data-pop-out={entry.id} onPress={() => {
      let stayed = false;
      void openChipWindow(entry, (id) => { stayed = true; onInline(id); }).then(() => { if (!stayed) onOut(); });
    }}>
      Open in new window
    </Button>
  );
}
