// The view of a chip's own tab: the chip host puts the chip's tab page into
// the route element.
import type { ChipTab } from '../../chips/chip_tabs';
import { ChipView } from '../../plugin/ChipView';

export function ChipTabFrame({ tab }: { tab: ChipTab }) {
  return (
    <section id="chip-tab" className="chip-inline" data-chip={tab.chipId} data-tab={tab.id} aria-label={tab.label}>
      <div id="chip-route" className="chip-route" data-route="" />
      <ChipView chipId={tab.chipId} surface="tab" />
    </section>
  );
}
