// A panel sliding in from the window's edge over a dimmed page: Escape or a
// press outside closes it, focus stays inside while it is open; and the
// label-and-value rows drawers are made of.
import type { ReactNode } from 'react';
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';

export function OsDrawer({ isOpen, onClose, title, children, footer }: {
  isOpen: boolean;
  onClose: () => void;
  title: string;
  children?: ReactNode;
  footer?: ReactNode;
}) {
  return (
    <Aria.ModalOverlay className="drawer-overlay" isOpen={isOpen} isDismissable onOpenChange={(open) => !open && onClose()}>
      <Aria.Modal className="drawer kit-drawer">
        <Aria.Dialog className="drawer-body" aria-label={title}>
          <div className="drawer-head">
            <Aria.Heading slot="title" className="drawer-title">{title}</Aria.Heading>
            <Aria.Button className="icon-button" aria-label="Close" onPress={onClose}><Icon name="close" /></Aria.Button>
          </div>
          <div className="kit-drawer-content">{children}</div>
          {footer && <div className="kit-drawer-footer">{footer}</div>}
        </Aria.Dialog>
      </Aria.Modal>
    </Aria.ModalOverlay>
  );
}

export function OsDrawerRow({ label, value, icon, onPress }: {
  label: string;
  value?: ReactNode;
  icon?: string;
  onPress?: () => void;
}) {
  const inner = (
    <>
      {icon && <Icon name={icon} />}
      <span className="kit-drawer-row-label">{label}</span>
      {value !== undefined && <span className="kit-drawer-row-value">{value}</span>}
      {onPress && <Icon name="chevron_right" />}
    </>
  );
  if (!onPress) return <div className="kit-drawer-row">{inner}</div>;
  return <Aria.Button className="kit-drawer-row kit-drawer-row--action" onPress={onPress}>{inner}</Aria.Button>;
}
